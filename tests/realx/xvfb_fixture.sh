#!/usr/bin/env bash
# The X server of one realx test.
#   xvfb_fixture.sh start <state dir>: starts Xvfb on a display number the
#     server picks itself (a free one) and writes ":<n>" to <state dir>/display;
#     when no server can start, writes the reason to <state dir>/unavailable
#     (the tests then skip with it). Always succeeds.
#   xvfb_fixture.sh stop <state dir>: ends that server.
set -u
cmd=${1:-}
dir=${2:-}
[ -n "$dir" ] || { echo "usage: $0 start|stop <state dir>" >&2; exit 2; }

case "$cmd" in
start)
  rm -rf "$dir"
  mkdir -p "$dir"
  if ! command -v Xvfb >/dev/null; then
    echo "Xvfb is not installed (scripts/install-deps installs it)" >"$dir/unavailable"
    exit 0
  fi
  mkfifo "$dir/displayfd"
  # -displayfd: the server takes the first free display and reports its
  # number once it accepts clients. -noreset: a test that stops the program
  # and starts it again would otherwise meet the server resetting itself
  # after its last client left, and be refused ("could not connect").
  # -r: no key auto-repeat. xdotool presses and releases each key it sends;
  # on a loaded machine it can be held off between the two for longer than
  # the repeat delay, and the server would then repeat the key (a typed
  # "hello peer" arrived as "hello    peer").
  # setsid keeps it out of the test's process group; its output goes to a
  # file so the test's pipes close.
  setsid Xvfb -displayfd 3 -noreset -r -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/displayfd" \
    >"$dir/xvfb.log" 2>&1 </dev/null &
  echo $! >"$dir/pid"
  n=""
  # Blocks until the server writes its number or exits (end of file).
  read -r -t 120 n <"$dir/displayfd" || true
  rm -f "$dir/displayfd"
  if [ -n "$n" ]; then
    echo ":$n" >"$dir/display"
    echo "Xvfb on :$n"
  else
    echo "Xvfb did not start: $(tail -n 3 "$dir/xvfb.log" | tr '\n' ' ')" >"$dir/unavailable"
    cat "$dir/unavailable"
  fi
  exit 0
  ;;
stop)
  if [ -f "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    kill "$pid" 2>/dev/null || true
    # Until the server has gone, its display's lock and socket are still
    # its own: a server started meanwhile by another test could take the
    # number as the lock goes and then lose its socket to this one's
    # clean-up. Waits for the end (at most 10 s, then kills it).
    for _ in $(seq 200); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/pid" "$dir/display"
  fi
  exit 0
  ;;
*)
  echo "usage: $0 start|stop <state dir>" >&2
  exit 2
  ;;
esac
