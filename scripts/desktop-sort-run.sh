#!/usr/bin/env bash
# A whole sort as a user does it, on a virtual X display: start the program,
# open the Sort Parameter dialog from the menu, type the input file, output
# file, record length and one key, press SORT, see the "Status" box, check
# that the output is sorted; open the dialog again, save the entry with
# Validate, quit from the menu, and run the saved entry unattended
# ("tovel sales_a") without a display.
#
# Usage: scripts/desktop-sort-run.sh [build-dir]   (default: build)
# Needs xvfb-run, xdotool and ImageMagick's import (TOVEL_NEED_XVFB=1
# scripts/ensure-packages.sh installs them). Screenshots of each step are
# left in the build directory as desktop-*.png.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/tovel"
[ -x "$program" ] || { echo "no program at $program: build it first" >&2; exit 1; }

if [ -z "${TOVEL_DESKTOP_RUN_INNER:-}" ]; then
  export TOVEL_DESKTOP_RUN_INNER=1
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build"
fi

work="$(mktemp -d /tmp/tovel-desktop-XXXXXX)"
trap '[ -n "${TOVEL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; shot failure; exit 1; }
step() { echo "-- $*"; }
shot() { import -window root "$build/desktop-$1.png" 2>/dev/null || true; }

# Wait for a window whose name matches, answer its id.
window() {
  local id
  id="$(timeout 20 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | tail -1)" ||
    fail "no window named '$1'"
  echo "$id"
}

# Click at a point given in dialog units of a dialog of cx x cy units.
click_du() { # window cx cy x y
  local w=$1 cx=$2 cy=$3 x=$4 y=$5 width height
  eval "$(xdotool getwindowgeometry --shell "$w")"
  width=$WIDTH height=$HEIGHT
  xdotool mousemove --window "$w" $((x * width / cx)) $((y * height / cy)) click 1
  sleep 0.3
}

# Type text into the edit control whose top left corner is at x,y (units).
type_du() { # window cx cy x y text
  click_du "$1" "$2" "$3" $(($4 + 3)) $(($5 + 6))
  xdotool key ctrl+a BackSpace
  xdotool type --delay 20 "$6"
}

# Answer the box titled $1 with Return; its picture is desktop-box-N.png.
boxes=0
answer_box() {
  local box
  box="$(window "^$1\$")"
  sleep 0.3
  boxes=$((boxes + 1))
  shot "box-$boxes"
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key Return
  sleep 0.5
}

# Open a command of the main window's one menu by its number.
menu_command() {
  local main
  main="$(window 'Tovel v[0-9.]*[a-z]*$')"
  xdotool windowfocus --sync "$main" 2>/dev/null || true
  xdotool mousemove --window "$main" 25 10 click 1
  sleep 0.5
  xdotool key "$1"
  sleep 0.5
}

# The settings: user parameter files on, window at 40,40, lf-only lines.
settings() {
  printf 'tvp\0' >Tovel.ini
  head -c 254 /dev/zero >>Tovel.ini
  printf 'Srt\0' >>Tovel.ini
  le() { # a 32-bit little-endian integer
    local i
    for i in 0 1 2 3; do printf "\\x$(printf %02x $((($1 >> (8 * i)) & 255)))"; done
  }
  { le 0; le 1; le 0; le 40; le 440; le 40; le 640; le 0; le 2; le 0; } >>Tovel.ini
  [ "$(stat -c %s Tovel.ini)" = 302 ] || fail "settings file is not 302 bytes"
}

settings
printf 'ccccaaaadddd''bbbb' >sales.dat

step "start the program"
"$program" >"$work/out.log" 2>&1 &
pid=$!
main="$(window 'Tovel v[0-9.]*[a-z]*$')"
sleep 1
shot main

step "open the Sort Parameter dialog from the menu"
menu_command 1
dialog="$(window 'Sort Parameter Input')"
sleep 0.5
type_du "$dialog" 315 198 70 9 "sales.dat"
type_du "$dialog" 315 198 70 26 "salesSrt.dat"
type_du "$dialog" 315 198 70 44 "4"
type_du "$dialog" 315 198 74 80 "1"
type_du "$dialog" 315 198 108 80 "4"
shot typed

step "press SORT"
click_du "$dialog" 315 198 166 181
answer_box Status
[ "$(cat salesSrt.dat 2>/dev/null)" = "aaaabbbbccccdddd" ] || fail "output not sorted: $(cat salesSrt.dat 2>/dev/null)"
echo "   output sorted: $(cat salesSrt.dat)"

step "open the dialog again and save the entry with Validate"
menu_command 1
dialog="$(window 'Sort Parameter Input')"
sleep 0.5
shot reopened
click_du "$dialog" 315 198 220 181
answer_box Status
click_du "$dialog" 315 198 46 181 # Return to Main

[ -f sales.spt ] || fail "no user parameter file sales.spt"

shot back-to-main

step "quit from the menu"
menu_command 4
shot quit
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  shot still-running
  kill "$pid"
  fail "the program did not end"
fi
wait "$pid" || fail "the program ended with $?"

step "run the saved entry unattended"
rm -f salesSrt.dat
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" sales_a ||
  fail "tovel sales_a ended with $?"
[ "$(cat salesSrt.dat 2>/dev/null)" = "aaaabbbbccccdddd" ] || fail "unattended output not sorted"
echo "   unattended output sorted: $(cat salesSrt.dat)"
echo "desktop sort run: passed"
