#!/usr/bin/env bash
# The C client on a real X server: the library's GUI thread makes its
# application object and its hidden window on the display.
# client_realx.sh XVFB_FIXTURE STATE_DIR CLIENT SIMCTL DBDIR WORKDIR
set -u
fixture=$1 state=$2 client=$3 simctl=$4 db=$5 work=$6
bash "$fixture" start "$state" >/dev/null
if [ -f "$state/unavailable" ]; then
  echo "skipped: $(cat "$state/unavailable")"
  exit 0
fi
rm -rf "$work" && mkdir -p "$work"
DISPLAY=$(cat "$state/display") QT_QPA_PLATFORM=xcb "$client" "$simctl" "$db" "$work"
rc=$?
bash "$fixture" stop "$state" >/dev/null
exit $rc
