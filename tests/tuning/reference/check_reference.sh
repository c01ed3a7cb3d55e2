#!/bin/sh
# Runs tuning_reference.m again and compares its table with the committed one
# (numbers to 1e-9 relative, other words exactly). Exit 77 (skipped) without
# octave-cli or its control package.
# Usage: check_reference.sh <reference dir> <output dir>
set -u
dir=$1
out=$2/tuning_reference.txt
command -v octave-cli >/dev/null 2>&1 || { echo "octave-cli not found: skipped"; exit 77; }
octave-cli -q --eval "pkg load control" >/dev/null 2>&1 || { echo "octave control package not found: skipped"; exit 77; }
mkdir -p "$2"
(cd "$dir" && octave-cli -q tuning_reference.m "$out") || { echo "tuning_reference.m failed"; exit 1; }
awk -v tol=1e-9 '
  function isnum(x) { return x ~ /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/ }
  FNR == NR { want[FNR] = $0; n = FNR; next }
  {
    got = FNR
    if (!(FNR in want)) { print "extra line " FNR ": " $0; bad = 1; next }
    m = split(want[FNR], w, " ")
    if (m != NF) { print "line " FNR " differs: " $0 " / " want[FNR]; bad = 1; next }
    for (i = 1; i <= NF; i++) {
      if (isnum($i) && isnum(w[i])) {
        d = $i - w[i]; if (d < 0) d = -d
        s = w[i] < 0 ? -w[i] : w[i]
        if (d > tol * (s > 1e-300 ? s : 1)) { print "line " FNR " field " i ": " $i " / " w[i]; bad = 1 }
      } else if ($i != w[i]) { print "line " FNR " field " i ": " $i " / " w[i]; bad = 1 }
    }
  }
  END { if (got != n) { print "line count " got " / " n; bad = 1 } exit bad }
' "$dir/tuning_reference.txt" "$out" && echo "reference table matches"
