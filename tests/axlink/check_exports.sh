#!/bin/sh
# The shared library defines exactly the functions its header declares.
# check_exports.sh LIBRARY HEADER
set -eu
lib=$1
header=$2
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
declared=$(grep -E '^AXLAPI ' "$header" | sed -E 's/\(.*//; s/.*[ *]([A-Za-z_][A-Za-z0-9_]*)$/\1/' | sort)
if [ "$exported" != "$declared" ]; then
  echo "exports and header differ:"
  printf '%s\n' "$exported" > /tmp/axl_exported.$$
  printf '%s\n' "$declared" | diff /tmp/axl_exported.$$ - || true
  rm -f /tmp/axl_exported.$$
  exit 1
fi
echo "$(printf '%s\n' "$declared" | wc -l) names"
