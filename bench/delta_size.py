#!/usr/bin/env python3
"""Delta packages: how small a delta is against the full image, how fast a device rebuilds the
package from it, and how much memory the rebuild takes. Side by side, in one run:

  (a) a program image (shared libraries of this machine, 16 MiB) with a share of its bytes
      changed in scattered runs of 32 bytes, for shares from 0.1 % to 30 %: the delta against
      the image, and (at 1 %) xdelta3 and bsdiff beside it where they are installed;
  (b) a squashfs image (mksquashfs) of a folder tree (Python's standard library) in which a few
      files changed: the delta against the image and against the bytes of the changed files
      (targets: at most 10 % of the image, within 2x of the changed bytes);
  (c) two real ARM kernels, the armmp kernels of Debian the vm-arm lane fetches
      (apt-get download into BUILD/bench-cache; left out where apt knows no two);
  the rebuild: fwpack apply on the host, and on a simulated device a check-only update of the
      delta against one of the full package (the difference is the rebuild), with the peak
      memory of the device's largest process, next to the sizes of the source and target images.

Prints the tables, and draws the delta size against the share of changed bytes
(docs/img/delta_size.png by default; matplotlib from Debian, python3-matplotlib).

Usage: bench/delta_size.py [--build DIR] [--level N] [--plot FILE] [--no-kernels]
The programs come from a release build (cmake --preset release); update, devsim and fwpack are
built there first when they are missing.
"""
import argparse
import glob
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from figures import pyplot, save
from whole_update import ensure_build

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARES = (0.001, 0.003, 0.01, 0.03, 0.1, 0.3)
MIB = 1024 * 1024


class Bench:
    def __init__(self, build, work, level):
        self.build = build
        self.work = work
        self.level = level

    def fwpack(self, *words):
        return subprocess.run([f"{self.build}/fwpack", *words], check=True, capture_output=True, text=True).stdout

    def package(self, name, pub, role, image):
        path = f"{self.work}/{name}.bin"
        self.fwpack("create", path, "--inner", pub, "--pub", pub, "--board", "NVR-N8-NAND",
                    "--image", f"{role}={image}")
        return path

    def delta(self, old, new, name):
        """The delta's size, the stored size of its one image, and the seconds it took."""
        path = f"{self.work}/{name}.delta"
        started = time.monotonic()
        self.fwpack("delta", old, new, "-o", path, "--level", str(self.level))
        seconds = time.monotonic() - started
        info = json.loads(self.fwpack("info", "--json", path))
        image = [p for p in info["delta"]["pieces"] if p["role"] is not None]
        return os.path.getsize(path), image[0]["stored"], image[0]["kind"], seconds, path


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def program_image(size):
    """Compiled code as a program image carries it: this machine's shared libraries, in name order."""
    data = bytearray()
    for path in sorted(glob.glob("/usr/lib/x86_64-linux-gnu/*.so.*")) + sorted(glob.glob("/usr/lib/*/*.so*")):
        if len(data) >= size:
            break
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                data += f.read(size - len(data))
    if len(data) < size:
        data += bytes(size - len(data))
    return bytes(data)


def changed(data, share, seed, run=32):
    out = bytearray(data)
    rng = random.Random(seed)
    for _ in range(max(1, int(len(data) * share / run))):
        at = rng.randrange(0, len(data) - run)
        out[at:at + run] = rng.randbytes(run)
    return bytes(out)


def other_tool(argv, output):
    """Size and seconds of another delta tool's output, or None when it is not installed."""
    if shutil.which(argv[0]) is None:
        return None
    started = time.monotonic()
    if subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        return None
    return os.path.getsize(output), time.monotonic() - started


def case_program(bench, rows):
    base = program_image(16 * MIB)
    write(f"{bench.work}/program.old", base)
    old = bench.package("program-old", "B1A21P00", "program", f"{bench.work}/program.old")
    curve = []
    for share in SHARES:
        write(f"{bench.work}/program.new", changed(base, share, 7))
        new = bench.package("program-new", "B1A22P00", "program", f"{bench.work}/program.new")
        size, stored, kind, seconds, path = bench.delta(old, new, f"program-{share}")
        curve.append((share, stored / len(base)))
        print(f"  program image, {share * 100:5.1f} % changed: delta {size} bytes ({size / len(base) * 100:.2f} %), "
              f"the image's piece {stored} bytes ({kind}), made in {seconds:.1f} s", flush=True)
        if share == 0.01:
            rows.append(("(a) program image, 1 % changed", len(base), size, stored))
            bench.program_delta = (old, new, path)
            for name, argv, out in (
                    ("xdelta3 -9", ["xdelta3", "-9", "-f", "-e", "-s", f"{bench.work}/program.old",
                                    f"{bench.work}/program.new", f"{bench.work}/x.vcdiff"], f"{bench.work}/x.vcdiff"),
                    ("bsdiff", ["bsdiff", f"{bench.work}/program.old", f"{bench.work}/program.new",
                                f"{bench.work}/x.bsdiff"], f"{bench.work}/x.bsdiff")):
                got = other_tool(argv, out)
                if got is None:
                    print(f"  {name}: not installed")
                else:
                    print(f"  {name}: {got[0]} bytes ({got[0] / len(base) * 100:.2f} %), made in {got[1]:.1f} s")
                    rows.append((f"    {name} of the same image", len(base), got[0], got[0]))
    return curve


def squashfs(tree, image):
    subprocess.run(["mksquashfs", tree, image, "-noappend", "-quiet", "-no-progress", "-all-root", "-no-xattrs",
                    "-mkfs-time", "0", "-all-time", "0"], check=True, stdout=subprocess.DEVNULL)


def case_squashfs(bench, rows):
    if shutil.which("mksquashfs") is None:
        print("  squashfs: mksquashfs is not installed (squashfs-tools, scripts/packages.txt)")
        return
    source = "/usr/lib/python3.11"
    tree = f"{bench.work}/tree"
    shutil.copytree(source, tree, ignore=shutil.ignore_patterns("__pycache__", "site-packages", "dist-packages"),
                    symlinks=True)
    squashfs(tree, f"{bench.work}/old.sqfs")
    # A few files changed: three edited in place, one grown, one new.
    files = sorted(p for p in glob.glob(f"{tree}/**/*.py", recursive=True) if os.path.getsize(p) > 20000)
    rng = random.Random(3)
    touched = rng.sample(files, 4)
    changed_bytes = 0
    for path in touched[:3]:
        with open(path, "rb") as f:
            data = bytearray(f.read())
        at = rng.randrange(0, len(data) - 64)
        data[at:at + 40] = b"# the recorder's fix of this release ###"
        write(path, bytes(data))
        changed_bytes += len(data)
    with open(touched[3], "ab") as f:
        f.write(b"\n# a function the release adds\ndef added():\n    return 42\n" * 20)
    changed_bytes += os.path.getsize(touched[3])
    write(f"{tree}/recorder_release.txt", b"release notes of the recorder, B1A22P00\n" * 50)
    changed_bytes += os.path.getsize(f"{tree}/recorder_release.txt")
    squashfs(tree, f"{bench.work}/new.sqfs")
    old = bench.package("sqfs-old", "B1A21P00", "program", f"{bench.work}/old.sqfs")
    new = bench.package("sqfs-new", "B1A22P00", "program", f"{bench.work}/new.sqfs")
    size, stored, kind, seconds, _ = bench.delta(old, new, "sqfs")
    image = os.path.getsize(f"{bench.work}/new.sqfs")
    print(f"  squashfs of {source} ({image} bytes), 5 files changed ({changed_bytes} bytes): delta {size} bytes "
          f"({size / image * 100:.2f} % of the image, {size / changed_bytes:.2f}x the changed bytes), the image's "
          f"piece {stored} bytes ({kind}), made in {seconds:.1f} s", flush=True)
    print(f"  targets: at most 10 % of the image: {'met' if size <= image / 10 else 'NOT met'}; within 2x of the "
          f"changed bytes: {'met' if size <= 2 * changed_bytes else 'NOT met'}")
    rows.append((f"(b) squashfs, 5 files changed ({changed_bytes} bytes)", image, size, stored))
    for name, argv, out in (
            ("xdelta3 -9", ["xdelta3", "-9", "-f", "-e", "-s", f"{bench.work}/old.sqfs", f"{bench.work}/new.sqfs",
                            f"{bench.work}/s.vcdiff"], f"{bench.work}/s.vcdiff"),
            ("bsdiff", ["bsdiff", f"{bench.work}/old.sqfs", f"{bench.work}/new.sqfs", f"{bench.work}/s.bsdiff"],
             f"{bench.work}/s.bsdiff")):
        got = other_tool(argv, out)
        if got is not None:
            print(f"  {name}: {got[0]} bytes, made in {got[1]:.1f} s")
            rows.append((f"    {name} of the same images", image, got[0], got[0]))


def armmp_kernels(cache):
    """vmlinuz of the two armmp kernels the metapackage's versions depend on, newest last."""
    versions = subprocess.run(["apt-cache", "madison", "linux-image-armmp:armhf"], capture_output=True,
                              text=True).stdout.split("\n")
    packages = []
    for line in versions:
        fields = [f.strip() for f in line.split("|")]
        if len(fields) < 2:
            continue
        depends = subprocess.run(["apt-cache", "depends", f"linux-image-armmp:armhf={fields[1]}"],
                                 capture_output=True, text=True).stdout
        for dep in depends.split("\n"):
            dep = dep.strip()
            if dep.startswith("Depends: linux-image-") and dep.split()[1] not in packages:
                packages.append(dep.split()[1])
    packages = sorted(set(packages))[-2:]
    if len(packages) < 2:
        return None
    kernels = []
    for package in packages:
        folder = f"{cache}/{package.replace(':', '_')}"
        if not glob.glob(f"{folder}/boot/vmlinuz-*"):
            os.makedirs(folder, exist_ok=True)
            if subprocess.run(["apt-get", "-q", "-o", "APT::Sandbox::User=root", "download", package], cwd=folder,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
                return None
            for deb in glob.glob(f"{folder}/*.deb"):
                subprocess.run(["dpkg-deb", "-x", deb, folder], check=True)
                os.remove(deb)
        kernels.append((package, glob.glob(f"{folder}/boot/vmlinuz-*")[0]))
    return kernels


def case_kernels(bench, rows, cache):
    kernels = armmp_kernels(cache)
    if kernels is None:
        print("  ARM kernels: apt knows no two armmp kernels (armhf, scripts/install-cross-deps.sh)")
        return
    (old_name, old_path), (new_name, new_path) = kernels
    old = bench.package("kernel-old", "B1A21P00", "kernel", old_path)
    new = bench.package("kernel-new", "B1A22P00", "kernel", new_path)
    size, stored, kind, seconds, _ = bench.delta(old, new, "kernel")
    image = os.path.getsize(new_path)
    print(f"  {old_name} -> {new_name} ({image} bytes, zImage: compressed): delta {size} bytes "
          f"({size / image * 100:.1f} %), the image's piece {stored} bytes ({kind})", flush=True)
    abi = [name.split(":")[0].replace("linux-image-", "").replace("-armmp", "") for name in (old_name, new_name)]
    rows.append((f"(c) armmp kernel {abi[0]} -> {abi[1]} (zImage)", image, size, stored))


def peak_kib(argv, env):
    """Seconds and the peak RSS (KiB) of the largest process of the command."""
    started = time.monotonic()
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], env=env, capture_output=True, text=True)
    seconds = time.monotonic() - started
    if result.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed:\n{result.stdout}{result.stderr}")
    return seconds, int(result.stderr.strip().split("\n")[-1])


def rebuild(bench):
    old, new, delta = bench.program_delta
    size = os.path.getsize(new)
    times = []
    for _ in range(5):
        started = time.monotonic()
        bench.fwpack("apply", old, delta, "-o", f"{bench.work}/rebuilt.bin")
        times.append(time.monotonic() - started)
    host = statistics.median(times)
    print(f"  host: fwpack apply of the 1 % delta, {size} bytes rebuilt: {host:.3f} s ({size / host / MIB:.0f} MiB/s)")
    # On a device that holds OLD: a check of the delta (rebuild, then the checks of NEW) and of NEW.
    root = tempfile.mkdtemp(prefix="dv", dir="/tmp")
    try:
        subprocess.run([f"{bench.build}/devsim", "create", root], check=True, stdout=subprocess.DEVNULL)
        for name, path in (("old", old), ("delta", delta), ("new", new)):
            os.makedirs(f"{root}/mnt/{name}", exist_ok=True)
            shutil.copy(path, f"{root}/mnt/{name}/Program.bin")
        env = dict(os.environ, UPDATE_SIM_SPEEDUP="100")
        run = [f"{bench.build}/devsim", "run", root, "--", f"{bench.build}/update", "-local"]
        peak_kib(run + [f"{root}/mnt/old", "program", "-wait"], env)
        checks = {"delta": [], "new": []}
        peaks = {}
        for _ in range(5):
            for name in checks:
                seconds, peaks[name] = peak_kib(run + [f"{root}/mnt/{name}", "program", "-check"], env)
                checks[name].append(seconds)
        delta_check, full_check = statistics.median(checks["delta"]), statistics.median(checks["new"])
        image = 16 * MIB
        print(f"  device (devsim): check of the delta {delta_check:.3f} s, of the full package {full_check:.3f} s: "
              f"the rebuild {delta_check - full_check:.3f} s")
        print(f"  memory: peak RSS of the largest process {peaks['delta'] / 1024:.1f} MiB with the delta, "
              f"{peaks['new'] / 1024:.1f} MiB with the full package; source and target image "
              f"{2 * image / MIB:.0f} MiB together")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def plot(curve, path):
    plotting = pyplot()
    if plotting is None:
        return
    figure, axes = plotting.subplots(figsize=(6, 4))
    shares = [share * 100 for share, _ in curve]
    axes.loglog(shares, [ratio * 100 for _, ratio in curve], "o-", label="delta (zstd patch-from)")
    axes.loglog(shares, shares, ":", color="grey", label="the changed bytes themselves")
    axes.set_xlabel("bytes of the program image changed (%)")
    axes.set_ylabel("delta size (% of the image)")
    axes.set_title("Delta size against the share of changed bytes (16 MiB image)")
    save(figure, axes, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=f"{ROOT}/build-release")
    parser.add_argument("--level", type=int, default=19)
    parser.add_argument("--plot", default=f"{ROOT}/docs/img/delta_size.png")
    parser.add_argument("--no-kernels", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    ensure_build(build, args.build)
    with tempfile.TemporaryDirectory(prefix="ds") as work:
        bench = Bench(build, work, args.level)
        rows = []
        print("delta sizes:", flush=True)
        curve = case_program(bench, rows)
        case_squashfs(bench, rows)
        if not args.no_kernels:
            case_kernels(bench, rows, f"{build}/bench-cache")
        print("\n| image | full image | delta package | of it the image's piece | delta / image |")
        print("| --- | --- | --- | --- | --- |")
        for name, image, size, stored in rows:
            print(f"| {name} | {image} | {size} | {stored} | {size / image * 100:.2f} % |")
        print("\nrebuild:", flush=True)
        rebuild(bench)
        plot(curve, args.plot)


if __name__ == "__main__":
    main()
