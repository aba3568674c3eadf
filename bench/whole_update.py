#!/usr/bin/env python3
"""Whole-update benchmark: an "all" update of a package of about 100 MB on the simulated
device, side by side with the raw byte work that it implies, done with cp, cat and dd on the
same files (the copy into RAM, one read of the package per checksum pass besides the copy,
then per partition an erase to 0xFF of the whole partition and a write of its image).

Each run lays out a fresh device (not timed), times the update, checks the partitions with
devsim verify, then times the raw work on a second fresh device; the report gives the median
ratio of the runs (target: 2.0). While the update runs, every process below devsim is sampled
from /proc: its peak resident size (VmHWM) and its peak anonymous memory (RssAnon, what the
process itself allocated and dirtied, against the 2 MiB target of an update process).
One more update, under strace and not timed, accounts for every pass over the package and
over the flash: who read or wrote how many bytes of which file, and how (read, mapped, copied).

Usage: bench/whole_update.py [--build DIR] [--runs N] [--size-mb M] [--passes P] [--no-account]
The programs come from a release build (cmake --preset release); update, devsim and fwpack are
built there first when they are missing.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BLOCK = 128 * 1024
PROGRAMS = ("update", "devsim", "fwpack")


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kwargs)


def read_proc(pid, name):
    try:
        with open(f"/proc/{pid}/{name}", "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def process_name(argv):
    """The name a process is listed under: its program, and for the shell and busybox
    (the relaunched update program is /tmp/busybox) the word that says what it does."""
    if not argv or not argv[0]:
        return "?"
    name = os.path.basename(argv[0])
    if name in ("sh", "busybox") and len(argv) > 1:
        name += " " + os.path.basename(argv[1])
    return name


class Sampler(threading.Thread):
    """Polls the descendants of one process: name, peak RSS, peak anonymous memory."""

    def __init__(self, root_pid, period=0.002):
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
            status = read_proc(entry, "stat")
            # pid (comm) state ppid ...: the name may hold blanks, the fields after it do not
            fields = status.rsplit(")", 1)[-1].split()
            if len(fields) > 1:
                children.setdefault(int(fields[1]), []).append(int(entry))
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
            exe = process_name(read_proc(pid, "cmdline").split("\0"))
            record = self.seen.setdefault(pid, {"exe": exe, "hwm": 0, "anon": 0, "first": time.monotonic()})
            record["exe"] = exe  # the name after exec
            record["hwm"] = max(record["hwm"], int(fields.get("VmHWM", "0 kB").split()[0]))
            record["anon"] = max(record["anon"], int(fields.get("RssAnon", "0 kB").split()[0]))
            record["last"] = time.monotonic()

    def run(self):
        while not self.stop.is_set():
            self.sample()
            time.sleep(self.period)


def ensure_build(build, label):
    """The three programs of the run, built when the build directory is configured."""
    missing = [name for name in PROGRAMS if not os.access(f"{build}/{name}", os.X_OK)]
    if missing:
        if not os.path.exists(f"{build}/CMakeCache.txt"):
            sys.exit(f"{label} is not a configured build directory: cmake --preset release && "
                     f"cmake --build --preset release (or --build DIR for another build)")
        print(f"building {', '.join(missing)} in {label}", flush=True)
        jobs = str(min(6, os.cpu_count() or 1))
        if subprocess.run(["cmake", "--build", build, "--target", *PROGRAMS, "-j", jobs],
                          stdout=subprocess.DEVNULL).returncode != 0:
            sys.exit(f"cannot build {' '.join(PROGRAMS)} in {label}: cmake --build {label} --target "
                     f"{' '.join(PROGRAMS)}")
    with open(f"{build}/CMakeCache.txt") as cache:
        kind = next((line.split("=", 1)[1].strip() for line in cache if line.startswith("CMAKE_BUILD_TYPE:")), "")
    if kind != "Release":
        print(f"note: {label} is a {kind or 'plain'} build; the figures of a Release build are the fair ones")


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


def update_command(build, root):
    return [f"{build}/devsim", "run", root, "--", f"{build}/update", "-local", f"{root}/mnt/usb", "all", "-wait"]


def timed_update(build, root, env):
    start = time.monotonic()
    process = subprocess.Popen(update_command(build, root), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=env)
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


# ---- the account of passes, from one run under strace -------------------------------------

CALL = re.compile(r"^(\d+) +(\w+)\((.*)\) += (-?\d+|0x[0-9a-f]+)(?: /\* (\d+) in strace's PID NS \*/)?")
FD = re.compile(r"(\d+)<([^>]*)>")


def traced_passes(build, package, env):
    """[(process, file, how, bytes)] in the order the passes began, from an update under strace."""
    root = fresh_device(build, package)
    log = f"{root}.strace"
    try:
        traced = subprocess.run(
            ["strace", "--seccomp-bpf", "--pidns-translation", "-f", "-qq", "-y", "-s", "256", "-o", log,
             "-e", "trace=execve,clone,clone3,fork,vfork,read,pread64,write,pwrite64,mmap,copy_file_range,sendfile"]
            + update_command(build, root),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(env, UPDATE_SIM_SPEEDUP="10"))
        if traced.returncode != 0 or not os.path.exists(log):
            return None, f"the update under strace exited {traced.returncode}"
        return account(open(log, errors="replace").read().splitlines(), root), None
    finally:
        shutil.rmtree(root, ignore_errors=True)
        if os.path.exists(log):
            os.unlink(log)


def whole_calls(lines):
    """strace's lines with each interrupted call ("<unfinished ...>" then "<... resumed>")
    joined into one line again."""
    pending = {}
    for line in lines:
        unfinished = re.match(r"^(\d+) +(.*) <unfinished \.\.\.>$", line)
        if unfinished:
            pending[unfinished.group(1)] = unfinished.group(2)
            continue
        resumed = re.match(r"^(\d+) +<\.\.\. \w+ resumed>(.*)$", line)
        if resumed and resumed.group(1) in pending:
            yield f"{resumed.group(1)} {pending.pop(resumed.group(1))}{resumed.group(2)}"
        else:
            yield line


def account(lines, root):
    names = {}    # pid -> process name (its last program)
    threads = {}  # thread id -> pid of its process
    totals = {}   # (thread id, file, how) -> bytes, in the order first seen
    starts = {}   # program -> times it was started
    for line in whole_calls(lines):
        match = CALL.match(line)
        if not match:
            continue
        tid, call, args, result, translated = match.groups()
        if translated:
            result = translated  # the device runs in a process space of its own
        if call == "execve":
            if result == "0":
                argv = args.split("[", 1)[1].split("]", 1)[0] if "[" in args else ""
                names[tid] = process_name(re.findall(r'"([^"]*)"', argv))
                program = os.path.basename(args.split('"', 2)[1]) if '"' in args else "?"
                starts[program] = starts.get(program, 0) + 1
            continue
        if call in ("clone", "clone3", "fork", "vfork"):
            if result.isdigit() and int(result) > 0:
                threads[result] = tid if "CLONE_THREAD" in args else result
                names.setdefault(result, names.get(tid, "?"))
            continue
        if result.startswith("-"):
            continue
        fds = FD.findall(args)
        if call == "mmap":
            if not fds or "PROT_READ" not in args or "PROT_EXEC" in args:
                continue
            size = int(args.split(",")[1].strip())
            entries = [(fds[0][1], "mapped", size)]
        elif call in ("copy_file_range", "sendfile"):
            if len(fds) < 2:
                continue
            source, target = (fds[0][1], fds[1][1]) if call == "copy_file_range" else (fds[1][1], fds[0][1])
            entries = [(source, "copied out", int(result)), (target, "copied in", int(result))]
        else:
            if not fds:
                continue
            how = "read" if call in ("read", "pread64") else "written"
            entries = [(fds[0][1], how, int(result))]
        for path, how, count in entries:
            if not path.startswith(root + "/"):
                continue
            relative = path[len(root) + 1:]
            if not (relative.startswith("dev/mtd") or relative.endswith(".bin") or relative == "tmp/busybox"):
                continue
            key = (tid, relative, how)
            totals[key] = totals.get(key, 0) + count

    def process_of(tid):
        while tid in threads and threads[tid] != tid:
            tid = threads[tid]
        return names.get(tid, "?")

    merged = {}
    for (tid, path, how), count in totals.items():
        key = (process_of(tid), path, how)
        merged[key] = merged.get(key, 0) + count
    return [(process, path, how, count) for (process, path, how), count in merged.items()], starts


def purpose(process, path, how, count, package_size):
    updater = process.startswith("update") or process == "busybox update"
    if updater and how == "read" and count < package_size // 20 and not path.startswith("dev/"):
        return "head, table and the update program's entry"
    if path.startswith("dev/mtd"):
        if process.startswith("busybox flash_eraseall"):
            return "erase (0xFF over every good block)"
        if how == "read":
            return "the emulation's erased check of the pages to be written"
        return "image write"
    if path == "tmp/busybox":
        return "the package's update program unpacked"
    if process == "cp":
        return "copy of the package into RAM"
    if updater and path == "tmp/Program.bin" and how == "written":
        return "the copy into RAM, written as it is read"
    if updater and how in ("read", "mapped") and not path.startswith("tmp/"):
        return "read once for the copy into RAM, its checksum counted on the way"
    if updater and how in ("read", "mapped"):
        return "checksum pass"
    if process.startswith("nandwrite"):
        return "images read by the NAND writer"
    return ""


def shell_command_cost(runs=30):
    """Median seconds of one short command line through the shell on this machine."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(["/bin/sh", "-c", "cat /proc/cmdline"], stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def print_account(account_result, package_size):
    passes, starts = account_result
    print("every pass over the package and the flash (one update under strace, not timed):")
    for process, path, how, count in passes:
        if count < package_size // 1000:
            continue
        print(f"  {process:<24} {how:<11} {path:<22} {count / 1e6:8.1f} MB  {count / package_size:5.2f}x"
              f"  {purpose(process, path, how, count, package_size)}")
    package_reads = sum(count for process, path, how, count in passes
                        if not path.startswith("dev/") and path != "tmp/busybox" and how in ("read", "mapped",
                                                                                            "copied out"))
    print(f"  the package was read {package_reads / package_size:.2f} times in all")
    shells = starts.get("sh", 0)
    print(f"program starts of that update: {sum(starts.values())} in all, {shells} of them the shell that runs a "
          f"command line of the tool; by program: " +
          ", ".join(f"{name} {count}" for name, count in sorted(starts.items(), key=lambda item: -item[1])))
    cost = shell_command_cost()
    print(f"  a short command line through the shell (sh -c 'cat /proc/cmdline') takes {cost * 1000:.1f} ms here: "
          f"{shells} of them about {shells * cost:.3f} s of each update")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build-release")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--size-mb", type=int, default=100)
    parser.add_argument("--passes", type=int, default=1,
                        help="reads of the whole package by checksum passes besides the copy into RAM, which "
                             "counts the checksum itself (the tool's count: the relaunched program's pass)")
    parser.add_argument("--no-account", action="store_true", help="leave out the run under strace")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    ensure_build(build, args.build)
    env = dict(os.environ)
    # The 600-second watch stays far above the run; only the tool's own waits get shorter.
    env["UPDATE_SIM_SPEEDUP"] = "100"
    work = tempfile.mkdtemp(prefix="wu", dir="/tmp")
    ratios, tool_times, raw_times, samples = [], [], [], None
    try:
        package = make_package(build, work, args.size_mb)
        package_size = os.path.getsize(package)
        print(f"package: {package_size} bytes, {args.runs} runs, checksum passes counted: {args.passes}")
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
            print(f"run {number}: update {tool:.3f} s, raw cp/cat/dd {raw:.3f} s, ratio {tool / raw:.2f}", flush=True)
        ratio = statistics.median(ratios)
        print(f"median: update {statistics.median(tool_times):.3f} s, raw {statistics.median(raw_times):.3f} s, "
              f"ratio {ratio:.2f} (min {min(ratios):.2f}, max {max(ratios):.2f}; "
              f"target 2.0: {'met' if ratio <= 2.0 else 'NOT met'})")
        print("processes of the last run (peak RSS, peak anonymous memory, seconds seen):")
        by_exe = {}
        for record in samples.values():
            if record["exe"] == "?":
                continue  # seen only between its fork and its exec
            entry = by_exe.setdefault(record["exe"], {"n": 0, "hwm": 0, "anon": 0, "secs": 0.0})
            entry["n"] += 1
            entry["hwm"] = max(entry["hwm"], record["hwm"])
            entry["anon"] = max(entry["anon"], record["anon"])
            entry["secs"] += record.get("last", record["first"]) - record["first"]
        for exe, entry in sorted(by_exe.items(), key=lambda item: -item[1]["secs"]):
            print(f"  {exe:<28} x{entry['n']:<3} peak RSS {entry['hwm'] / 1024:6.1f} MiB  "
                  f"anonymous {entry['anon'] / 1024:5.2f} MiB  {entry['secs']:.3f} s")
        updaters = [entry["anon"] for exe, entry in by_exe.items()
                    if exe == "update" or exe.startswith("busybox update") or exe.startswith("busybox flash")]
        if updaters:
            print(f"  largest anonymous memory of an update process: {max(updaters) / 1024:.2f} MiB "
                  f"(target 2 MiB: {'met' if max(updaters) <= 2048 else 'NOT met'})")
        if not args.no_account:
            if shutil.which("strace") is None:
                print("account of passes left out: strace is not installed (scripts/packages.txt)")
            else:
                passes, problem = traced_passes(build, package, env)
                if passes is None:
                    print(f"account of passes left out: {problem}")
                else:
                    print_account(passes, package_size)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
