#!/usr/bin/env bash
# A sort from the Sort Parameter dialog that takes several seconds, under
# openbox: the progress window comes up at once with a bar that moves, the
# program answers the window manager's ping (_NET_WM_PING) all the while,
# the dialog can be moved meanwhile and "Sort Is Done!" is centred where it
# is now; a second run canceled mid-sort says "Sort Canceled!", leaves the
# earlier output exactly as it was and no temporary file. The program runs
# on one core (taskset) so that a 1 GB input is slow enough to watch.
# Screenshots of the progress window mid-sort and of both boxes go to the
# folder given as the second argument.
#
#   tests/gui/xvfb_progress.sh [build-dir] [screenshot-dir]
#
# Needs xvfb, xauth, xdotool, x11-utils, imagemagick and openbox
# (TOVEL_NEED_XVFB=1 scripts/ensure-packages.sh installs them), a C compiler
# and the X11 headers (which come with qt6-base-dev), and 2 GB in /tmp.
# Not part of ./test: it needs a virtual display, a window manager, real
# input and a big file.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
gui_shots="${2:-$build/xvfb-progress}"
mkdir -p "$gui_shots"
gui_shots="$(cd "$gui_shots" && pwd)"
[ -x "$build/tovel" ] || { echo "no program at $build/tovel" >&2; exit 2; }
# The main window's title names the version the program says it is.
title="Tovel v$("$build/tovel" --version | sed 's/^Tovel //')"
# shellcheck source=tests/gui/gui_lib.sh
. "$root/tests/gui/gui_lib.sh"
gui_enter_display "$0" "$build" "$gui_shots"

work="$(mktemp -d /tmp/tovel-progress-XXXXXX)"
gui_start_window_manager "$work/openbox.log" || exit 2
trap 'kill "$gui_wm" 2>/dev/null || true; rm -rf "$work"' EXIT
cc -O2 -o "$work/wm_ping" "$root/tests/gui/wm_ping.c" -lX11 ||
  { echo "cannot build wm_ping" >&2; exit 2; }
mkdir "$work/job" "$work/tmp" "$work/xdg"
chmod 700 "$work/xdg"
cd "$work/job"
# The engine's runs go to TMPDIR; Qt's runtime files go elsewhere.
export TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/xdg"

# Stay in the dialog after a sort; no user parameter files.
write_settings 0 1 40 40
head -c 1000000000 /dev/urandom >big.dat
printf 'the earlier output\n' >bigSrt.dat

"$build/tovel" &
pid=$!
taskset -p -c 0 "$pid" >/dev/null
main="$(find_window "$title\$")"
[ -n "$main" ] || { fail "the main window did not appear"; exit 1; }
sleep 1
choose_menu "$main" 1
dialog="$(find_window 'Sort Parameter Input')"
[ -n "$dialog" ] || { fail "the Sort Parameter dialog did not open"; exit 1; }
sleep 0.5
type_du "$dialog" 315 198 70 9 "big.dat"
type_du "$dialog" 315 198 70 26 "bigSrt.dat"
type_du "$dialog" 315 198 70 44 "100"
type_du "$dialog" 315 198 74 80 "1"
type_du "$dialog" 315 198 108 80 "12"

# The bar's picture, as a checksum of its part of the screen.
bar_picture() { # progress-window
  local x y w h
  read -r x y w h <<<"$(client_geometry "$1")"
  import -window root -crop "$((w - 20))x$((h / 5))+$((x + 10))+$((y + h * 3 / 10))" \
    -depth 8 rgb:- 2>/dev/null | md5sum | cut -c1-12
}
# Watches the progress window until it goes: bar pictures every 0.4 s and a
# ping of each window. Sets changes, samples and slowest (ms, or "none").
watch_progress() { # progress-window dialog
  local previous="" now ms w
  changes=0 samples=0 slowest=0
  while xprop -id "$1" WM_STATE 2>/dev/null | grep -q 'window state: Normal'; do
    now="$(bar_picture "$1")"
    [ -n "$previous" ] && [ "$now" != "$previous" ] && changes=$((changes + 1))
    previous="$now"
    samples=$((samples + 1))
    for w in "$1" "$2"; do
      if ms="$("$work/wm_ping" "$w" 2000)"; then
        [ "$ms" -gt "$slowest" ] && slowest=$ms
      elif xprop -id "$1" WM_STATE >/dev/null 2>&1; then
        slowest=none
      fi
    done
    [ "$samples" = 3 ] && shot 20-progress-mid-sort
    sleep 0.4
  done
}

# ---- A whole run ------------------------------------------------------------
click_du "$dialog" 315 198 166 181 # SORT
started=$(date +%s%N)
progress="$(find_window 'Sort in Progress')"
if [ -z "$progress" ]; then
  fail "no progress window"
else
  shown_ms=$((($(date +%s%N) - started) / 1000000))
  [ "$shown_ms" -lt 1500 ] && pass "the progress window is up after $shown_ms ms" ||
    fail "the progress window took $shown_ms ms"
  sleep 0.5
  # The dialog can be moved while the sort runs.
  xdotool windowmove "$dialog" 200 150
  watch_progress "$progress" "$dialog"
  elapsed=$((($(date +%s%N) - started) / 1000000))
  echo "   the run took $elapsed ms; $changes changes of the bar in $samples samples"
  [ "$samples" -ge 5 ] && pass "the run lasted long enough to watch ($samples samples)" ||
    fail "the run was over too soon to watch ($samples samples)"
  [ "$changes" -ge $((samples / 3)) ] && pass "the bar moved ($changes times)" ||
    fail "the bar moved only $changes times in $samples samples"
  [ "$slowest" != none ] && [ "$slowest" -lt 1000 ] &&
    pass "every ping was answered, the slowest in $slowest ms" ||
    fail "a ping went unanswered or was slow ($slowest)"
fi
box="$(find_window '^Status$')"
if [ -n "$box" ]; then
  sleep 0.3
  shot 21-sort-done-box
  read -r bx by bw bh <<<"$(client_geometry "$box")"
  read -r dx dy dw dh <<<"$(client_geometry "$dialog")"
  [ "$dx" -ge 190 ] && pass "the moved dialog is at $dx,$dy" || fail "the dialog did not move ($dx,$dy)"
  off_x=$(((bx + bw / 2) - (dx + dw / 2)))
  off_y=$(((by + bh / 2) - (dy + dh / 2)))
  [ "${off_x#-}" -le 30 ] && [ "${off_y#-}" -le 40 ] &&
    pass "the box is centred over the dialog where it is now" ||
    fail "the box is $off_x,$off_y off the moved dialog's centre"
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key Return
  sleep 0.5
else
  fail "no Status box after the run"
fi
[ "$(stat -c %s bigSrt.dat)" = 1000000000 ] && pass "the output holds every record" ||
  fail "the output is $(stat -c %s bigSrt.dat) bytes"

# ---- A canceled run -----------------------------------------------------------
printf 'the earlier output\n' >bigSrt.dat
before="$(md5sum <bigSrt.dat)"
click_du "$dialog" 315 198 166 181 # SORT
progress="$(find_window 'Sort in Progress')"
if [ -z "$progress" ]; then
  fail "no progress window for the second run"
else
  sleep 2
  shot 22-progress-before-cancel
  xdotool windowfocus --sync "$progress" 2>/dev/null || true
  xdotool key Escape
  canceled=$(date +%s%N)
  box="$(find_window '^Status$')"
  stopped_ms=$((($(date +%s%N) - canceled) / 1000000))
  if [ -n "$box" ]; then
    [ "$stopped_ms" -lt 2000 ] && pass "Escape stopped the run in $stopped_ms ms" ||
      fail "the run took $stopped_ms ms to stop"
    sleep 0.3
    shot 23-sort-canceled-box
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key Return
    sleep 0.5
  else
    fail "no Status box after Cancel"
  fi
fi
[ "$(md5sum <bigSrt.dat)" = "$before" ] && pass "the earlier output is exactly as it was" ||
  fail "the earlier output changed"
left="$(ls -A "$work/job" | grep -v -x -e big.dat -e bigSrt.dat -e Tovel.ini -e spt.spt || true)"
[ -z "$left" ] && [ -z "$(ls -A "$work/tmp")" ] && pass "no temporary file is left" ||
  fail "left behind: $left $(ls -A "$work/tmp")"
shot 24-dialog-after-cancel

xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool key Escape
sleep 0.8
choose_menu "$main" 4
code="$(wait_exit "$pid")"
[ "$code" = 0 ] && pass "Exit ends with exit code 0" || fail "Exit ended with code $code"

echo "screenshots in $gui_shots"
[ "$gui_failures" = 0 ] || { echo "$gui_failures check(s) failed" >&2; exit 1; }
echo "all progress checks passed"
