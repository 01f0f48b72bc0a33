#!/usr/bin/env bash
# The main window's stored position under a real window manager: a window
# manager adds its frame only after the window is shown, and the position
# that Done of the Preferences records must be the one the window was put
# at, so that the window comes back at the same place at every start instead
# of creeping by the frame's size. A position the user gives by moving the
# window is recorded and comes back too.
#
#   tests/gui/xvfb_window_position.sh [build-dir]
#
# Needs xvfb, xauth, xdotool, x11-utils and openbox
# (TOVEL_NEED_XVFB=1 scripts/ensure-packages.sh installs them). Not part of
# ./test: it needs a virtual display and a window manager.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
[ -x "$build/tovel" ] || { echo "no program at $build/tovel" >&2; exit 2; }

if [ -z "${TOVEL_POSITION_INNER:-}" ]; then
  export TOVEL_POSITION_INNER=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi

# ---- Inside the virtual display ----------------------------------------
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
work="$(mktemp -d /tmp/tovel-position-XXXXXX)"
openbox >"$work/openbox.log" 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true; rm -rf "$work"' EXIT
# Wait until the window manager has taken the screen (up to 10 s).
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.2
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' ||
  { echo "openbox did not start" >&2; exit 2; }
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# The main window itself (the client that the window manager manages, so it
# carries WM_STATE), once it is mapped (up to 20 s).
find_window() {
  local id
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
      if xprop -id "$id" WM_STATE 2>/dev/null | grep -q 'window state'; then
        echo "$id"
        return
      fi
    done
    sleep 0.2
  done
}
# The stored edges as "top left" (offsets 274 and 282 of Tovel.ini).
stored() {
  od -An -t d4 -j 274 -N 16 Tovel.ini | awk '{print $1, $3}'
}
# Where the window's client area is on the screen, as "y x".
client_at() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4}
                           END {print y, x}'
}
choose_menu() {
  xdotool windowfocus --sync "$1" || true
  xdotool mousemove --window "$1" 25 10 click 1
  sleep 0.5
  xdotool key "$2"
}
# Start the program, optionally move its window to $1 $2, open the
# Preferences, leave them with Done (which opens the Sort Parameter dialog),
# leave that with Escape and exit. Prints the client position seen at start.
one_run() {
  "$build/tovel" &
  local pid=$! wid
  wid="$(find_window 'Tovel v1.5b')"
  [ -n "$wid" ] || { fail "the main window did not appear"; kill "$pid"; return; }
  sleep 1
  client_at "$wid"
  if [ $# = 2 ]; then
    xdotool windowmove "$wid" "$1" "$2"
    sleep 1
  fi
  choose_menu "$wid" 2
  sleep 1.5
  xdotool key Escape # Done
  sleep 1
  xdotool key Escape # Return to Main
  sleep 1
  choose_menu "$wid" 4
  timeout 20 bash -c "while kill -0 $pid 2>/dev/null; do sleep 0.2; done" || kill "$pid" || true
  wait "$pid" || fail "the program ended with code $?"
}

# A first run records where the window manager put the window.
one_run >/dev/null
first="$(stored)"
second_seen="$(one_run)"
second="$(stored)"
third_seen="$(one_run)"
third="$(stored)"
[ "$first" = "$second" ] && [ "$second" = "$third" ] &&
  pass "the stored position stays at $first over three runs" ||
  fail "the stored position moves: $first, then $second, then $third"
[ "$second_seen" = "$third_seen" ] &&
  pass "the window comes back at the same place ($third_seen)" ||
  fail "the window moved between starts: $second_seen, then $third_seen"

# A move by the user is recorded and comes back.
one_run 300 250 >/dev/null
moved="$(stored)"
[ "$moved" != "$third" ] && pass "a move is recorded ($moved)" || fail "a move was not recorded"
seen="$(one_run)"
[ "$seen" = "250 300" ] && pass "the moved window comes back at 300,250" ||
  fail "the moved window came back at $seen (y x), not 250 300"
[ "$(stored)" = "$moved" ] && pass "and its stored position stays" ||
  fail "the moved window's stored position changed to $(stored) from $moved"

[ "$failures" = 0 ] && echo "all position checks passed" || exit 1
