#!/usr/bin/env bash
# Runs every ```sh example of README.md, in order and as written, from a scratch copy of
# the top of a clone whose build/ is this build. What would build, install or run the long
# lanes is stood in for: cmake (which checks each build line and leaves the benchmark it
# was asked for), apt-get, ./demo.sh and ./test.sh (each tested on its own).
# Usage: readme_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build_dir=$(cd "$2" && pwd)
scratch=$(mktemp -d /tmp/rmXXXXXX)
trap '[ -n "${README_KEEP:-}" ] || rm -rf "$scratch"' EXIT
clone="$scratch/clone"
mkdir -p "$clone" "$scratch/bin" "$scratch/tmp"
ln -s "$build_dir" "$clone/build"
ln -s "$source_dir/tests" "$clone/tests"
ln -s "$source_dir/scripts" "$clone/scripts"
printf '#!/bin/sh\nexit 0\n' > "$clone/demo.sh"
printf '#!/bin/sh\nexit 0\n' > "$clone/test.sh"
printf '#!/bin/sh\necho "apt-get $*" >> "%s/calls"\n' "$scratch" > "$scratch/bin/apt-get"
cat > "$scratch/bin/cmake" <<SH
#!/bin/bash
echo "cmake \$*" >> "$scratch/calls"
case " \$* " in
  *" --build "*)
    case " \$* " in *" -j "*) ;; *) echo "README: a build line without -j: cmake \$*" >&2; exit 1 ;; esac
    case " \$* " in
      *" --preset release "*)
        case " \$* " in
          *" --target bench_package_crc "*)
            mkdir -p build-release/bench
            printf '#!/bin/sh\necho benchmark ran\n' > build-release/bench/bench_package_crc
            chmod +x build-release/bench/bench_package_crc ;;
          *) echo "README: the release build line builds more than the benchmark: cmake \$*" >&2; exit 1 ;;
        esac ;;
    esac ;;
esac
exit 0
SH
chmod +x "$clone/demo.sh" "$clone/test.sh" "$scratch/bin/apt-get" "$scratch/bin/cmake"

# The examples, one script; mktemp -d /tmp/... makes its directories inside the scratch.
{
  echo 'set -euo pipefail'
  echo "mktemp() { if [ \"\${1:-}\" = -d ] && [ \"\${2:-}\" != \"\" ] && [ \"\${2#/tmp/}\" != \"\$2\" ]; then command mktemp -d \"$scratch/tmp/\${2#/tmp/}\"; else command mktemp \"\$@\"; fi; }"
  awk '/^```sh$/ {on = 1; next} /^```/ {on = 0} on' "$source_dir/README.md"
} > "$scratch/examples.sh"

(cd "$clone" && PATH="$scratch/bin:$PATH" bash ${README_TRACE:+-x} "$scratch/examples.sh") > "$scratch/out" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  cat "$scratch/out"
  echo "README examples failed with status $status; the script was:"
  cat -n "$scratch/examples.sh"
  exit 1
fi
grep -q '^benchmark ran$' "$scratch/out" || { cat "$scratch/out"; echo "the benchmark example did not run"; exit 1; }
echo "README: every example ran"
