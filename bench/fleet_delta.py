#!/usr/bin/env python3
"""A fleet updated from one HTTP server, with the full package and with a delta to it, for
fleets of a growing number of devices: bench/fleet_update.sh for each size (as root; it makes
its own network namespace), its wall time per device and the bytes the server sent, printed
side by side and drawn as the fleet's time per device against the number of devices
(docs/img/fleet_time.png by default; matplotlib from Debian, python3-matplotlib).

Usage: bench/fleet_delta.py [--build DIR] [--sizes 1,5,10,20,40] [--plot FILE]
"""
import argparse
import os
import re
import subprocess
import sys

from figures import pyplot, save

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINE = re.compile(r"^http(?P<delta> delta)?: fleet of (?P<count>\d+): (?P<seconds>[0-9.]+)s, (?P<verified>\d+) "
                  r"verified, peak (?P<peak>\d+) KiB per device, (?P<served>\d+) bytes served$")


def fleet(build, count):
    result = subprocess.run([f"{ROOT}/bench/fleet_update.sh", build, str(count), "http", "full delta"],
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"fleet of {count} failed:\n{result.stdout}{result.stderr}")
    found = {}
    for line in result.stdout.splitlines():
        match = LINE.match(line)
        if match:
            found["delta" if match["delta"] else "full"] = match
    if set(found) != {"full", "delta"}:
        sys.exit(f"fleet of {count}: no figures in\n{result.stdout}")
    return found


def plot(rows, path):
    plotting = pyplot()
    if plotting is None:
        return
    figure, axes = plotting.subplots(figsize=(6, 4))
    counts = [count for count, _ in rows]
    for kind, label in (("full", "full package"), ("delta", "delta")):
        axes.plot(counts, [float(found[kind]["seconds"]) / count * 1000 for count, found in rows], "o-", label=label)
    axes.set_xlabel("devices updated at once")
    axes.set_ylabel("wall time per device (ms)")
    axes.set_title("A fleet from one HTTP server")
    axes.set_ylim(bottom=0)
    save(figure, axes, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=f"{ROOT}/build-release")
    parser.add_argument("--sizes", default="1,5,10,20,40")
    parser.add_argument("--plot", default=f"{ROOT}/docs/img/fleet_time.png")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    for name in ("update", "devsim", "fwpack"):
        if not os.access(f"{build}/{name}", os.X_OK):
            sys.exit(f"no {name} in {build}: cmake --preset release && cmake --build --preset release")
    rows = []
    print("| devices | full: wall | per device | bytes served | delta: wall | per device | bytes served |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for count in (int(size) for size in args.sizes.split(",")):
        found = fleet(build, count)
        rows.append((count, found))
        cells = []
        for kind in ("full", "delta"):
            seconds = float(found[kind]["seconds"])
            cells += [f"{seconds:.2f} s", f"{seconds / count * 1000:.0f} ms", found[kind]["served"]]
        print(f"| {count} | " + " | ".join(cells) + " |", flush=True)
    plot(rows, args.plot)


if __name__ == "__main__":
    main()
