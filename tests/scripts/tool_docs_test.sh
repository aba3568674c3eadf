#!/usr/bin/env bash
# The man pages and the bash completion of fwpack and devsim know every command and option
# that the programs' own --help lists, and no other: the completion as it answers (its
# function called as bash calls it), the man page source as it names them (*--name*). The
# built man pages render without a warning, and extract's roles complete.
# Usage: tool_docs_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build=$(cd "$2" && pwd)
failures=0
fail() { echo "FAIL [$1]: $2"; failures=$((failures + 1)); }

# Options of one --help text: the words of the lines under "options:".
options_of() { sed -n '/^options:/,$p' | grep -oE '^ +(-[a-z], )?--[a-z][a-z0-9-]*' | grep -oE -- '--[a-z0-9-]+' | sort -u; }
# Commands of the program's --help: the first words of the lines under "commands:"/"subcommands:".
commands_of() { sed -n '/^\(sub\)\{0,1\}commands:/,/^[^ ]/p' | grep -oE '^  [a-z][a-z-]*' | tr -d ' ' | sort -u; }
# What the completion offers for the words given (the last one being completed).
complete_words() {
  local tool=$1
  shift
  bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    "_$(basename "$0")"
    printf "%s\n" "${COMPREPLY[@]}"' "$tool" "$source_dir/tools/completion/$tool" "$@" | sort -u
}

for tool in fwpack devsim; do
  man_source=$source_dir/docs/man/$tool.1.scd
  commands=$("$build/$tool" --help | commands_of)
  [ -n "$commands" ] || fail "$tool" "no commands in --help"
  offered=$(complete_words "$tool" "$tool" "" | grep -v '^-')
  [ "$offered" = "$commands" ] || fail "$tool completion" "commands [$(echo $offered)], --help has [$(echo $commands)]"
  for command in "" $commands; do
    # Every line of the help fits an 80-column terminal.
    wide=$("$build/$tool" $command --help | awk 'length($0) > 79')
    [ -z "$wide" ] || fail "$tool $command --help" "lines past 79 columns: $wide"
  done
  for command in $commands; do
    # The placeholders of each form of the usage are the page's.
    synopsis=$(grep "^\*$tool\* \*$command\*" "$man_source")
    for word in $("$build/$tool" "$command" --help | awk 'NR > 1 && !/^       /{exit} 1' |
      grep -oE '\b[A-Z][A-Z0-9]+(\.[a-z]+)?' | sort -u); do
      printf '%s\n' "$synopsis" | grep -q "_${word}_" || fail "$tool.1" "the synopsis of $command lacks $word of --help"
    done
    options=$("$build/$tool" "$command" --help | options_of)
    [ -n "$options" ] || fail "$tool $command" "no options in --help"
    offered=$(complete_words "$tool" "$tool" "$command" "--")
    [ "$offered" = "$options" ] ||
      fail "$tool $command completion" "offers [$(echo $offered)], --help has [$(echo $options)]"
    grep -q "^\*$command\*" "$man_source" || grep -q "^\*$tool\* \*$command\*" "$man_source" ||
      fail "$tool.1" "no section for $command"
    for option in $options; do
      # Described where the options are: a line that starts with it, or names it after ", ".
      grep -qE -- "^\*$option\*|, \*$option\*" "$man_source" || fail "$tool.1" "$command's $option is not described"
    done
  done
  page=$build/man/$tool.1
  if [ -e "$page" ]; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 > /dev/null)
    [ -z "$warnings" ] || fail "$tool.1" "man warns: $warnings"
    # An underscore the markup did not take is part of a name (board_type), never at a word's
    # edge ("mtd_N_" renders as such when scdoc reads its underscores as emphasis).
    stray=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | col -b |
      grep -oE '(^|[^A-Za-z0-9_])_[A-Za-z0-9]+|[A-Za-z0-9]+_([^A-Za-z0-9_]|$)' | sort -u | tr '\n' ' ')
    [ -z "$stray" ] || fail "$tool.1" "markup left in the rendered page: $stray"
  else
    fail "$tool.1" "not built (scdoc missing?)"
  fi
done
# A role of the profile completes where extract and --image take one.
roles=$(complete_words fwpack fwpack extract Program.bin "" | tr '\n' ' ')
[ "$roles" = "activex config custom_package delta kernel kernel_slave program program_slave signature tvconfig uboot uboot_slave update_tool " ] ||
  fail "fwpack completion" "extract roles [$roles]"

# devsim's completion: a command after run ROOT --, the device's variables after env ROOT and
# setenv ROOT, the device programs after --fail-tool.
device=$(mktemp -d /tmp/dvXXXXXX)
"$build/devsim" create "$device/d" --compact > /dev/null || fail "devsim create" "no device for the completion"
offered=$(PATH="$build:$PATH" complete_words devsim devsim run "$device/d" -- bas | tr '\n' ' ')
case " $offered " in *" bash "*) ;; *) fail "devsim completion" "run ROOT -- bas offers [$offered]" ;; esac
offered=$(PATH="$build:$PATH" complete_words devsim devsim run "$device/d" -- ls "$device/d/pr" | tr '\n' ' ')
[ "$offered" = "$device/d/proc $device/d/program " ] || fail "devsim completion" "a command's words: [$offered]"
for command in env setenv; do
  offered=$(PATH="$build:$PATH" complete_words devsim devsim "$command" "$device/d" "" | tr '\n' ' ')
  [ "$offered" = "baudrate bootargs bootcmd bootdelay " ] || fail "devsim completion" "$command ROOT offers [$offered]"
done
offered=$(complete_words devsim devsim create "$device/x" --fail-tool "nand" | tr '\n' ' ')
[ "$offered" = "nandwrite: nandwrite_mboot: " ] || fail "devsim completion" "--fail-tool offers [$offered]"

# The documents show what the programs print: each "$ fwpack ..." example of docs/fwpack.md with
# the line under it (the words are refused before any package is read).
examples=$(mktemp -d /tmp/fdXXXXXX)
trap 'rm -rf "$device" "$examples"' EXIT
awk '/^\$ fwpack / { command = substr($0, 3); getline; print command "\t" $0 }' "$source_dir/docs/fwpack.md" |
  while IFS=$'\t' read -r command expected; do
    printed=$(cd "$examples" && eval "\"$build/\"$command" 2>&1)
    [ "$printed" = "$expected" ] || echo "FAIL [docs/fwpack.md]: '$command' prints '$printed', the page shows '$expected'"
  done > "$examples/mismatch"
[ -s "$examples/mismatch" ] && { cat "$examples/mismatch"; failures=$((failures + $(wc -l < "$examples/mismatch"))); }
# Every lane test.sh runs has its row in the lane table of docs/testing.md.
for lane in $(sed -n 's/^lanes="\(.*\)"$/\1/p' "$source_dir/test.sh"); do
  grep -q "^| \`$lane\` |" "$source_dir/docs/testing.md" || fail "docs/testing.md" "no row for the $lane lane"
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "man pages and completion: every command and option of --help"
