#!/usr/bin/env bash
# Every program answers --help (the usage on standard output) and --version
# ("<name> ... <version>"), both with exit status 0; the programs whose command
# line is options only refuse a wrong one with the usage on standard error and
# a non-zero status.
#
# program_options_test.sh VERSION WORK PROGRAM... -- STRICT_PROGRAM...
set -uo pipefail
version=$1 work=$2
shift 2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() { echo "program options: $*" >&2; failures=$((failures + 1)); }

strict=0
for program in "$@"; do
  if [ "$program" = -- ]; then strict=1; continue; fi
  name=$(basename "$program")
  out=$("$program" --help 2>err) || fail "$name --help exits with $?"
  [[ "$out" == usage:* ]] || fail "$name --help printed '$out'"
  out=$("$program" --version 2>err) || fail "$name --version exits with $?"
  [[ "$out" =~ ^$name(\ .*)?\ $version$ ]] || fail "$name --version printed '$out'"
  if [ $strict -eq 1 ]; then
    if out=$("$program" --no-such-option 2>err); then fail "$name takes --no-such-option"; fi
    [ -z "$out" ] || fail "$name wrote '$out' to standard output for a wrong option"
    grep -q '^usage:' err || fail "$name gave no usage on standard error for a wrong option"
  fi
done
[ $failures -eq 0 ] && echo "program options: passed"
exit $((failures != 0))
