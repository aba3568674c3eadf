#!/usr/bin/env python3
"""Start-up benchmark: "update -h" against the smallest C++ program (bench_minimal_cxx), both
started many times in turn, so that the load of the machine falls on both alike. Prints the
median wall time of each, the libraries the loader maps for each, and the ratio (target: 2.0).

Usage: bench/startup.py [--build DIR] [--runs N]
(a Release build: cmake --preset release && cmake --build --preset release)
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def start_once(argv):
    """Wall seconds from spawn to exit of one run, its output thrown away."""
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        begin = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[
            (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)])
        _, status = os.waitpid(pid, 0)
        seconds = time.perf_counter() - begin
    finally:
        os.close(null)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(argv)} exited {os.waitstatus_to_exitcode(status)}")
    return seconds


def libraries(argv):
    """The shared objects the loader maps for argv (what ldd prints)."""
    listed = subprocess.run(argv, env=dict(os.environ, LD_TRACE_LOADED_OBJECTS="1"),
                            capture_output=True, text=True).stdout
    return [line.split()[0] for line in listed.splitlines() if line.strip()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build-release")
    parser.add_argument("--runs", type=int, default=300)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    programs = {"update -h": [f"{build}/update", "-h"],
                "minimal C++": [f"{build}/bench/bench_minimal_cxx"]}
    missing = [argv[0] for argv in programs.values() if not os.access(argv[0], os.X_OK)]
    if missing:
        targets = "update bench_minimal_cxx"
        if not os.path.exists(f"{build}/CMakeCache.txt"):
            sys.exit(f"{args.build} is not a configured build directory: cmake --preset release && "
                     f"cmake --build --preset release --target {targets}")
        print(f"building {targets} in {args.build}", flush=True)
        jobs = str(min(6, os.cpu_count() or 1))
        if subprocess.run(["cmake", "--build", build, "--target", *targets.split(), "-j", jobs],
                          stdout=subprocess.DEVNULL).returncode != 0:
            sys.exit(f"cannot build {targets} in {args.build}: cmake --build {args.build} --target {targets}")
    times = {name: [] for name in programs}
    for name, argv in programs.items():
        start_once(argv)  # into the page cache
    for _ in range(args.runs):
        for name, argv in programs.items():
            times[name].append(start_once(argv))
    for name, argv in programs.items():
        print(f"{name:<12} median {statistics.median(times[name]) * 1000:6.2f} ms  "
              f"(min {min(times[name]) * 1000:5.2f} ms), {len(libraries(argv))} shared objects mapped")
    ratio = statistics.median(times["update -h"]) / statistics.median(times["minimal C++"])
    print(f"ratio {ratio:.2f} over {args.runs} runs each (target 2.0: {'met' if ratio <= 2.0 else 'NOT met'})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
