#!/usr/bin/env python3
"""Whole-update benchmark: an "all" update of a package of about 100 MB on the simulated
device, side by side with the raw byte work that it implies, done with cp, cat and dd on the
same files (the copy into RAM, one read of the package per checksum pass, then per partition
an erase to 0xFF of the whole partition and a write of its image).

Each run lays out a fresh device (not timed), times the update, checks the partitions with
devsim verify, then times the raw work on a second fresh device. While the update runs, every
process below devsim is sampled from /proc: its peak resident size (VmHWM) and the bytes it
read and wrote (rchar, wchar), so the report shows where the time and the bytes go.

Usage: bench/whole_update.py [--build DIR] [--runs N] [--size-mb M] [--passes P]
(a Release build is the fair one: cmake --preset release && cmake --build --preset release)
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BLOCK = 128 * 1024


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kwargs)


def read_proc(pid, name):
    try:
        with open(f"/proc/{pid}/{name}", "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


class Sampler(threading.Thread):
    """Polls the descendants of one process: name, peak RSS, bytes read and written."""

    def __init__(self, root_pid, period=0.005):
        super().__init__(daemon=True)
        self.root_pid = root_pid
        self.period = period
        self.seen = {}  # pid -> dict
        self.stop = threading.Event()

    def descendants(self):
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            status = read_proc(entry, "status")
            for line in status.splitlines():
                if line.startswith("PPid:"):
                    children.setdefault(int(line.split()[1]), []).append(int(entry))
                    break
        found, todo = [], [self.root_pid]
        while todo:
            pid = todo.pop()
            found.append(pid)
            todo.extend(children.get(pid, []))
        return found

    def sample(self):
        for pid in self.descendants():
            status = read_proc(pid, "status")
            if not status:
                continue
            fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
            io = dict(line.split(": ", 1) for line in read_proc(pid, "io").splitlines() if ": " in line)
            cmd = read_proc(pid, "cmdline").split("\0")
            exe = os.path.basename(cmd[0]) if cmd and cmd[0] else fields.get("Name", "?").strip()
            if exe in ("sh", "busybox") and len(cmd) > 1:
                exe = exe + " " + os.path.basename(cmd[1])
            record = self.seen.setdefault(pid, {"exe": exe, "hwm": 0, "rchar": 0, "wchar": 0,
                                                "first": time.monotonic()})
            record["exe"] = exe  # the name after exec
            record["hwm"] = max(record["hwm"], int(fields.get("VmHWM", "0 kB").split()[0]))
            record["rchar"] = max(record["rchar"], int(io.get("rchar", "0")))
            record["wchar"] = max(record["wchar"], int(io.get("wchar", "0")))
            record["last"] = time.monotonic()

    def run(self):
        while not self.stop.is_set():
            self.sample()
            time.sleep(self.period)


def make_package(build, work, size_mb):
    # Roughly the recorder's share: kernel 6 %, program 88 %, ActiveX 6 % of the package.
    total = size_mb * 1000 * 1000
    images = {"kernel": total * 6 // 100, "program": total * 88 // 100, "activex": total * 6 // 100}
    argv = [f"{build}/fwpack", "create", f"{work}/Program.bin", "--inner", "5.21.00.0001", "--pub", "B1A21P00",
            "--board", "NVR-N8-NAND", "--update-tool", f"{build}/update"]
    for kind, size in images.items():
        path = f"{work}/{kind}.img"
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        argv += ["--image", f"{kind}={path}"]
    run(argv)
    return f"{work}/Program.bin"


def fresh_device(build, package):
    root = tempfile.mkdtemp(prefix="dv", dir="/tmp")
    run([f"{build}/devsim", "create", root])
    os.makedirs(f"{root}/mnt/usb")
    shutil.copy(package, f"{root}/mnt/usb/Program.bin")
    return root


def partitions(root):
    """(device, offset in the package, length, partition size) from the nandwrite records."""
    sizes = {}
    for line in open(f"{root}/proc/mtd").read().splitlines()[1:]:
        name, size = line.split()[:2]
        sizes[name.rstrip(":")] = int(size, 16)
    writes = []
    for line in open(f"{root}/sim/events.log").read().splitlines():
        words = line.split()
        if words and words[0] == "nandwrite":
            device = words[words.index("-p") + 1]
            offset = int(words[words.index("-g") + 1])
            length = int(words[words.index("-l") + 1])
            writes.append((os.path.basename(device), offset, length, sizes[os.path.basename(device)]))
    return writes


def timed_update(build, root, env):
    argv = [f"{build}/devsim", "run", root, "--", f"{build}/update", "-local", f"{root}/mnt/usb", "all", "-wait"]
    start = time.monotonic()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    sampler = Sampler(process.pid)
    sampler.start()
    status = process.wait()
    seconds = time.monotonic() - start
    sampler.stop.set()
    sampler.join()
    return status, seconds, sampler.seen


def timed_raw(root, writes, passes):
    package = f"{root}/mnt/usb/Program.bin"
    erased = f"{root}/erased.bin"
    with open(erased, "wb") as f:  # the 0xFF a partition erase leaves (made before the clock)
        f.write(b"\xff" * max(w[3] for w in writes))
    start = time.monotonic()
    run(["cp", package, f"{root}/tmp/Program.bin"])
    for _ in range(passes):
        run(["cat", f"{root}/tmp/Program.bin"])
    for device, offset, length, size in writes:
        run(["dd", f"if={erased}", f"of={root}/dev/{device}", f"bs={BLOCK}", f"count={size // BLOCK}",
             "conv=notrunc", "status=none"])
        run(["dd", f"if={root}/tmp/Program.bin", f"of={root}/dev/{device}", f"bs={BLOCK}", f"skip={offset}",
             f"count={length}", "iflag=skip_bytes,count_bytes", "conv=notrunc", "status=none"])
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build-release")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size-mb", type=int, default=100)
    parser.add_argument("--passes", type=int, default=2,
                        help="reads of the whole package by the checksum passes (the tool's count)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    env = dict(os.environ)
    # The 600-second watch stays far above the run; only the tool's own waits get shorter.
    env["UPDATE_SIM_SPEEDUP"] = "100"
    work = tempfile.mkdtemp(prefix="wu", dir="/tmp")
    ratios, tool_times, raw_times, samples = [], [], [], None
    try:
        package = make_package(build, work, args.size_mb)
        print(f"package: {os.path.getsize(package)} bytes, {args.runs} runs, checksum passes counted: {args.passes}")
        for number in range(args.runs):
            root = fresh_device(build, package)
            try:
                status, tool, seen = timed_update(build, root, env)
                verify = subprocess.run([f"{build}/devsim", "verify", root, package], capture_output=True, text=True)
                if status != 0 or verify.returncode != 0:
                    print(f"run {number}: update exit {status}, verify exit {verify.returncode}\n{verify.stdout}")
                    return 1
                writes = partitions(root)
            finally:
                shutil.rmtree(root, ignore_errors=True)
            root = fresh_device(build, package)
            try:
                raw = timed_raw(root, writes, args.passes)
            finally:
                shutil.rmtree(root, ignore_errors=True)
            tool_times.append(tool)
            raw_times.append(raw)
            ratios.append(tool / raw)
            samples = seen
            print(f"run {number}: update {tool:.3f} s, raw cp/cat/dd {raw:.3f} s, ratio {tool / raw:.2f}")
        print(f"median: update {statistics.median(tool_times):.3f} s, raw {statistics.median(raw_times):.3f} s, "
              f"ratio {statistics.median(ratios):.2f} (min {min(ratios):.2f}, max {max(ratios):.2f})")
        print("processes of the last run (peak RSS, bytes read and written, seconds seen):")
        by_exe = {}
        for record in samples.values():
            entry = by_exe.setdefault(record["exe"], {"n": 0, "hwm": 0, "rchar": 0, "wchar": 0, "secs": 0.0})
            entry["n"] += 1
            entry["hwm"] = max(entry["hwm"], record["hwm"])
            entry["rchar"] += record["rchar"]
            entry["wchar"] += record["wchar"]
            entry["secs"] += record.get("last", record["first"]) - record["first"]
        for exe, entry in sorted(by_exe.items(), key=lambda item: -item[1]["secs"]):
            print(f"  {exe:<28} x{entry['n']:<3} peak {entry['hwm'] / 1024:6.1f} MiB  read {entry['rchar'] / 1e6:8.1f} MB"
                  f"  written {entry['wchar'] / 1e6:8.1f} MB  {entry['secs']:.3f} s")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
