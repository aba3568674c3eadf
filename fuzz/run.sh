#!/usr/bin/env bash
# The fuzz lane: builds the libFuzzer harnesses (preset fuzz), replays every corpus, then
# fuzzes each harness for a bounded time. A crash, a leak, a sanitizer report or a failed
# check of a harness fails the lane; the input that caused it is kept and named.
#
#   fuzz/run.sh                          every harness, FUZZ_SECONDS (20) each
#   FUZZ_SECONDS=600 fuzz/run.sh         longer runs
#   FUZZ_HARNESSES="args run_cmd" fuzz/run.sh
#   FUZZ_JOBS=N                          harnesses run side by side (default: processors)
#   FUZZ_SEED=0                          a new random sequence each run (default 1: the
#                                        same inputs every run, so a lane that passed here
#                                        passes in CI; explore with FUZZ_SEED=0 and long runs)
#
# New inputs that the fuzzer finds stay in the scratch folder (FUZZ_KEEP=DIR keeps them
# there); the repository's corpora only change by hand: a reproducer joins
# fuzz/corpus/NAME/ as regress-WHAT, where the unit lane replays it.
set -uo pipefail
cd "$(dirname "$0")/.."
src=$PWD
seconds=${FUZZ_SECONDS:-20}
seed=${FUZZ_SEED:-1}
jobs=${FUZZ_JOBS:-$(nproc)}

skip() {
  echo "fuzz lane skipped: $1"
  exit 0
}

command -v clang++ >/dev/null 2>&1 || skip "clang++ is not installed"
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/p.cpp"
clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >"$probe/log" 2>&1 ||
  skip "clang cannot link libFuzzer (libclang-rt-dev missing?): $(head -1 "$probe/log")"

cmake --preset fuzz >/dev/null || exit 1
# A cache that lost the preset's settings (another compiler path, say) starts afresh.
grep -q '^UPDATE_FUZZ:BOOL=ON' build-fuzz/CMakeCache.txt || cmake --preset fuzz --fresh >/dev/null || exit 1
cmake --build --preset fuzz -j "$jobs" >"$probe/build.log" 2>&1 || { tail -40 "$probe/build.log"; exit 1; }

harnesses=${FUZZ_HARNESSES:-$(awk '/^[a-z]/ {print $1}' fuzz/harnesses.txt)}
work=${FUZZ_KEEP:-$probe/work}
mkdir -p "$work"

# One harness: replay its corpus, then fuzz; prints one summary line.
run_one() {
  local name=$1 bin=$src/build-fuzz/fuzz/fuzz_$1 corpus=$src/fuzz/corpus/$1
  local max_len out=$work/$1
  max_len=$(awk -v n="$1" '$1 == n {print $2}' "$src/fuzz/harnesses.txt")
  mkdir -p "$out/new" "$out/artifacts"
  if [ ! -x "$bin" ] || [ ! -d "$corpus" ]; then
    echo "$name FAIL no harness or no corpus"
    return
  fi
  if ! "$bin" -runs=0 -artifact_prefix="$out/artifacts/" "$corpus" >"$out/replay.log" 2>&1; then
    echo "$name FAIL replay of fuzz/corpus/$name (see $out/replay.log)"
    return
  fi
  "$bin" -seed="$seed" -max_total_time="$seconds" -max_len="${max_len:-4096}" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/" "$out/new" "$corpus" >"$out/fuzz.log" 2>&1
  local status=$?
  local execs cov ft
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/fuzz.log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$out/fuzz.log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$out/fuzz.log" | tail -1 | cut -d' ' -f2)
  if [ $status -ne 0 ]; then
    echo "$name FAIL execs=${execs:-?} cov=${cov:-?} ft=${ft:-?} status=$status reproducer: $(ls "$out/artifacts" | head -1)"
  else
    echo "$name ok execs=${execs:-?} cov=${cov:-?} ft=${ft:-?}"
  fi
}
export -f run_one
export src work seconds seed

echo "fuzz lane: ${seconds}s per harness, $jobs side by side"
printf '%s\n' $harnesses | xargs -P "$jobs" -I{} bash -c 'run_one {}' >"$work/summary" 2>&1
status=0
while read -r name result rest; do
  printf '  %-16s %-4s %s\n' "$name" "$result" "$rest"
  if [ "$result" != ok ]; then
    status=1
    for log in "$work/$name/replay.log" "$work/$name/fuzz.log"; do
      [ -f "$log" ] && grep -q -E 'ERROR|fuzz check failed|Test unit written' "$log" &&
        grep -E -A12 'ERROR|fuzz check failed' "$log" | head -40
    done
    for artifact in "$work/$name"/artifacts/*; do
      [ -f "$artifact" ] || continue
      kept=$src/fuzz/findings/$name-$(basename "$artifact")
      mkdir -p "$src/fuzz/findings"
      cp "$artifact" "$kept"
      echo "  reproducer kept in ${kept#$src/}: fix the fault, then move it to fuzz/corpus/$name/regress-WHAT"
    done
  fi
done < <(sort "$work/summary")
[ $status -eq 0 ] && echo "fuzz lane passed" || echo "fuzz lane FAILED"
exit $status
