#!/usr/bin/env bash
# Everything `cmake --install` takes from the build tree is made by the build
# that scripts/demo runs, so that the install right after the demo finds it:
# for each installed file that the build makes, the command that makes it is
# among the commands of the demo's build.
#
# install_after_demo_test.sh BUILD DEMO_SCRIPT NINJA
set -uo pipefail
build=$1 demo=$2 ninja=$3
fail() { echo "install after demo: $*" >&2; exit 1; }

targets=$(sed -n 's/^cmake --build .*--target \(.*\)$/\1/p' "$demo")
[ -n "$targets" ] || fail "no build line with --target in $demo"
# shellcheck disable=SC2086
demo_commands=$("$ninja" -C "$build" -t commands $targets) || fail "the build does not know: $targets"

checked=0
for path in $(grep -oh "\"$build/[^\"]*\"" $(find "$build" -name cmake_install.cmake) | tr -d '"' | sort -u); do
  file=${path#"$build"/}
  # Files the configuration writes (the package files) are no build outputs.
  made=$("$ninja" -C "$build" -t commands "$file" 2>/dev/null | tail -n 1) || continue
  [ -n "$made" ] || continue
  grep -qxF -- "$made" <<<"$demo_commands" || fail "the demo's build does not make $file"
  checked=$((checked + 1))
done
[ $checked -gt 0 ] || fail "found no installed file that the build makes"
echo "install after demo: passed ($checked installed files made by the demo's build)"
