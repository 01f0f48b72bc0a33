#!/usr/bin/env bash
# The main window's place under a real window manager (openbox). At a first
# start the whole frame, title bar included, is on the screen, so that the
# window can be dragged. The position that Done of the Preferences records
# is the frame's real corner, and it comes back unchanged at every start
# instead of creeping by the frame's size. A position the user gives by
# moving the window is recorded and comes back too.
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
# The main window's title names the version the program says it is.
title="Tovel v$("$build/tovel" --version | sed 's/^Tovel //')"
# shellcheck source=tests/gui/gui_lib.sh
. "$root/tests/gui/gui_lib.sh"
gui_enter_display "$0" "$build"

work="$(mktemp -d /tmp/tovel-position-XXXXXX)"
gui_start_window_manager "$work/openbox.log" || exit 2
trap 'kill "$gui_wm" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"

# The stored edges as "left top" (offsets 282 and 274 of Tovel.ini).
stored() {
  od -An -t d4 -j 274 -N 16 Tovel.ini | awk '{print $3, $1}'
}
# Start the program, check its frame, optionally move the window to $1 $2,
# open the Preferences, leave them with Done (which opens the Sort Parameter
# dialog), leave that with Escape and exit. Prints the frame's corner seen
# at the start as "x y".
one_run() {
  "$build/tovel" &
  local pid=$! wid x y w h
  wid="$(find_window "$title")"
  [ -n "$wid" ] || { fail "the main window did not appear"; kill "$pid"; return; }
  sleep 1
  read -r x y w h <<<"$(frame_geometry "$wid")"
  if [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1024 ] && [ $((y + h)) -le 768 ]; then
    pass "the whole frame ($w x $h at $x,$y) is on the screen" >&2
  else
    fail "the frame ($w x $h at $x,$y) is not wholly on the screen"
  fi
  echo "$x $y"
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
  local code
  code="$(wait_exit "$pid")"
  [ "$code" = 0 ] || fail "the program ended with code $code"
}

# A first run (no settings file) puts the frame at the screen's corner and
# records where the window manager put it.
first_seen="$(one_run)"
[ "$first_seen" = "0 0" ] && pass "a first start puts the frame at 0,0" ||
  fail "a first start put the frame at $first_seen, not 0 0"
first="$(stored)"
[ "$first" = "$first_seen" ] && pass "the stored position is the frame's ($first)" ||
  fail "stored $first, but the frame was at $first_seen"
second_seen="$(one_run)"
second="$(stored)"
third_seen="$(one_run)"
third="$(stored)"
[ "$first" = "$second" ] && [ "$second" = "$third" ] &&
  pass "the stored position stays at $first over three runs" ||
  fail "the stored position moves: $first, then $second, then $third"
[ "$first_seen" = "$second_seen" ] && [ "$second_seen" = "$third_seen" ] &&
  pass "the window comes back at the same place ($third_seen)" ||
  fail "the window moved between starts: $first_seen, $second_seen, then $third_seen"

# A move by the user is recorded and comes back: xdotool moves the client
# as a program would, and with north-west gravity the window manager puts
# the frame's corner there.
one_run 300 250 >/dev/null
moved="$(stored)"
[ "$moved" = "300 250" ] && pass "a move is recorded ($moved)" ||
  fail "a move to 300,250 was recorded as $moved"
seen="$(one_run)"
[ "$seen" = "300 250" ] && pass "the moved window comes back at 300,250" ||
  fail "the moved window came back at $seen, not 300 250"
[ "$(stored)" = "$moved" ] && pass "and its stored position stays" ||
  fail "the moved window's stored position changed to $(stored) from $moved"

[ "$gui_failures" = 0 ] && echo "all position checks passed" || exit 1
