#!/usr/bin/env bash
# The examples of README.md and docs/*.md. Every fenced block must name its language and be
# closed (a fence left open, or a fenced line with a language inside an open block, fails).
# The ```sh blocks of each file then run in order, as written, from a scratch copy of the top
# of a clone whose build/ is this build, with every mount read-only but the folders the
# examples make with mktemp: an example that writes anywhere else fails. What would build,
# install or run the long lanes is stood in for: cmake (which checks each build line),
# apt-get, ./demo.sh, ./test.sh and the set-up scripts (each tested on its own).
# Usage: readme_test.sh SOURCE_DIR BUILD_DIR [DOC...]   (DOC: a file to check instead)
set -uo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
shift 2
docs=("$@")
[ ${#docs[@]} -gt 0 ] || docs=("$source_dir/README.md" "$source_dir"/docs/*.md)
scratch=$(mktemp -d /tmp/rmXXXXXX)
trap '[ -n "${README_KEEP:-}" ] || rm -rf "$scratch"' EXIT

# Checks the fences of one document and writes its sh blocks to a script (lines of a block
# indented like its fence lose that indentation; "# FILE:LINE" marks where each block starts).
extract() {
  awk -v script="$2" '
    function fail(line, text) { printf "%s:%d: %s\n", FILENAME, line, text; bad = 1 }
    match($0, /^ ? ? ?```/) {
      info = substr($0, RLENGTH + 1)
      gsub(/^[ \t`]+|[ \t]+$/, "", info)
      if (!open) {
        if (info == "") fail(FNR, "a fence without a language (```sh, ```text, ...)")
        open = 1; start = FNR; lang = info; indent = RLENGTH - 3
        if (lang == "sh") printf "# %s:%d\n", FILENAME, FNR > script
        next
      }
      if (info == "") { open = 0; next }
      fail(FNR, "a fence with a language inside the block opened at line " start " (a fence left open?)")
      next
    }
    open && lang == "sh" {
      line = $0
      for (i = 0; i < indent && substr(line, 1, 1) == " "; i++) line = substr(line, 2)
      print line > script
    }
    END {
      if (open) fail(start, "this block is never closed")
      exit bad
    }' "$1"
}

# Runs "$@" with every mount read-only except the folders named in WRITABLE (blank-separated),
# in a mount namespace of its own. Exit 125 when no such namespace can be made here.
guarded() {
  export WRITABLE
  unshare --mount --propagation private true 2>/dev/null || return 125
  unshare --mount --propagation private bash -c '
    for folder in $WRITABLE; do mount --bind "$folder" "$folder" || exit 125; done
    mounts=()
    while read -r _ _ _ _ point _; do mounts+=("$(printf "%b" "${point//\\/\\0}")"); done < /proc/self/mountinfo
    for point in "${mounts[@]}"; do
      case " $WRITABLE " in *" $point "*) continue ;; esac
      mount -o remount,bind,ro "$point" 2>/dev/null
    done
    exec "$@"' guarded "$@"
}

# A scratch copy of the top of a clone for one document's examples, in $1: clone/ (read-only
# to them), tmp/ (where their mktemp folders go), log/ (what the stand-ins were asked).
lay_out() {
  local top=$1 clone=$1/clone
  mkdir -p "$clone/scripts" "$top/tmp" "$top/log" "$top/bin" "$clone/build-release/bench"
  ln -s "$build_dir" "$clone/build"
  ln -s "$source_dir/tests" "$clone/tests"
  for script in "$source_dir"/scripts/*; do ln -s "$script" "$clone/scripts/"; done
  for stand_in in "$clone/demo.sh" "$clone/test.sh" "$top/bin/apt-get"; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/log/calls"\n' "${stand_in##*/}" "$top" > "$stand_in"
  done
  for stand_in in install-deps.sh install-cross-deps.sh; do
    rm "$clone/scripts/$stand_in"
    printf '#!/bin/sh\necho "%s $*" >> "%s/log/calls"\n' "$stand_in" "$top" > "$clone/scripts/$stand_in"
    chmod +x "$clone/scripts/$stand_in"
  done
  # The benchmarks a release build line would make (bench/NAME.cpp: bench_NAME).
  for source in "$source_dir"/bench/*.cpp; do
    bench=bench_$(basename "$source" .cpp)
    printf '#!/bin/sh\necho "benchmark %s ran"\n' "$bench" > "$clone/build-release/bench/$bench"
    chmod +x "$clone/build-release/bench/$bench"
  done
  cat > "$top/bin/cmake" <<SH
#!/bin/bash
echo "cmake \$*" >> "$top/log/calls"
case " \$* " in
  *" --build "*)
    case " \$* " in *" -j "* | *" -j"[0-9]*) ;; *) echo "examples: a build line without -j: cmake \$*" >&2; exit 1 ;; esac
    case " \$* " in
      *" --preset release "*)
        target=\$(printf '%s\\n' "\$@" | sed -n '/^--target$/{n;p;}')
        [ -n "\$target" ] && [ -f "$clone/build-release/bench/\$target" ] ||
          { echo "examples: the release build line builds more than a benchmark: cmake \$*" >&2; exit 1; } ;;
    esac ;;
esac
exit 0
SH
  chmod +x "$clone/demo.sh" "$clone/test.sh" "$top/bin/apt-get" "$top/bin/cmake"
}

status=0
ran=""
unguarded=""
for doc in "${docs[@]}"; do
  name=$(basename "$doc" .md)
  top="$scratch/$name"
  mkdir -p "$top"
  extract "$doc" "$top/examples.body" || { status=1; continue; }
  [ -s "$top/examples.body" ] || continue
  lay_out "$top"
  {
    echo 'set -euo pipefail'
    # mktemp -d /tmp/NAME makes its folder inside the examples' own tmp/, as TMPDIR does.
    echo "mktemp() { if [ \"\${1:-}\" = -d ] && [ \"\${2:-}\" != \"\" ] && [ \"\${2#/tmp/}\" != \"\$2\" ]; then command mktemp -d \"$top/tmp/\${2#/tmp/}\"; else command mktemp \"\$@\"; fi; }"
    cat "$top/examples.body"
  } > "$top/examples.sh"
  printf 'cd %q && TMPDIR=%q PATH=%q exec bash %s %q\n' "$top/clone" "$top/tmp" "$top/bin:$PATH" \
    "${README_TRACE:+-x}" "$top/examples.sh" > "$top/run.sh"
  WRITABLE="$top/tmp $top/log" guarded bash "$top/run.sh" > "$top/out" 2>&1
  result=$?
  if [ "$result" -eq 125 ]; then
    unguarded="yes"
    bash "$top/run.sh" > "$top/out" 2>&1
    result=$?
  fi
  if [ "$result" -ne 0 ]; then
    cat "$top/out"
    echo "${doc#"$source_dir"/}: the examples failed with status $result; the script was:"
    cat -n "$top/examples.sh"
    status=1
    continue
  fi
  ran+=" ${doc#"$source_dir"/}"
  cat "$top/out" >> "$scratch/all.out"
done
[ "$status" -eq 0 ] || exit 1
if [ $# -eq 0 ] && ! grep -qs '^benchmark bench_package_crc ran$' "$scratch/all.out"; then
  echo "the benchmark example did not run"
  exit 1
fi
[ -z "$unguarded" ] ||
  echo "examples: no mount namespace here (needs root and unshare): writes outside their folders are not caught"
echo "examples ran:$ran"
