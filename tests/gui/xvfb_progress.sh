#!/usr/bin/env bash
# A sort from the Sort Parameter dialog that takes several seconds, under
# openbox: the progress window comes up at once with a bar that moves, the
# program answers the window manager's ping (_NET_WM_PING) all the while,
# the dialog can be moved meanwhile and "Sort Is Done!" is centred where it
# is now; a second run canceled mid-sort says "Sort Canceled!", leaves the
# earlier output exactly as it was and no temporary file. The program runs
# on one core (taskset), shared with three busy loops, so that a 1 GB input
# is slow enough to watch.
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
# Room for the windows at twice the scale.
gui_screen=2560x1600
# shellcheck source=tests/gui/gui_lib.sh
. "$root/tests/gui/gui_lib.sh"
gui_enter_display "$0" "$build" "$gui_shots"

work="$(mktemp -d /tmp/tovel-progress-XXXXXX)"
gui_start_window_manager "$work/openbox.log" || exit 2
# Three busy loops share the program's one core, so that the sort is slow
# enough to watch on a fast machine too.
hogs=()
trap 'kill "$gui_wm" "${hogs[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in 1 2 3; do
  taskset -c 0 bash -c 'while :; do :; done' &
  hogs+=($!)
done
for tool in wm_ping wm_close; do
  cc -O2 -o "$work/$tool" "$root/tests/gui/$tool.c" -lX11 ||
    { echo "cannot build $tool" >&2; exit 2; }
done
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

# The picture of the progress window's texts and bar (the phase, the bar,
# the records and the time), as a checksum of its part of the screen.
bar_picture() { # progress-window
  local x y w h
  read -r x y w h <<<"$(client_geometry "$1")"
  import -window root -crop "$((w - 20))x$((h * 52 / 82))+$((x + 10))+$((y + h * 6 / 82))" \
    -depth 8 rgb:- 2>/dev/null | md5sum | cut -c1-12
}
# How far the bar is filled: the pixels of the highlight's blue on one
# line across the middle of the bar.
bar_filled() { # progress-window
  local x y w h
  read -r x y w h <<<"$(client_geometry "$1")"
  import -window root -crop "$((w * 156 / 180))x1+$((x + w * 12 / 180))+$((y + h * 26 / 82))" \
    -depth 8 rgb:- 2>/dev/null | od -An -v -tu1 -w3 | awk '$3 > $1 + 50 {n++} END {print n + 0}'
}
# Watches the progress window until it goes: bar pictures every 0.4 s and a
# ping of each window. Sets changes, samples, slowest (ms, or "none") and
# backwards (the samples at which the bar was shorter than before).
watch_progress() { # progress-window dialog
  local previous="" now ms w filled last=0
  changes=0 samples=0 slowest=0 backwards=0
  while xprop -id "$1" WM_STATE 2>/dev/null | grep -q 'window state: Normal'; do
    now="$(bar_picture "$1")"
    [ -n "$previous" ] && [ "$now" != "$previous" ] && changes=$((changes + 1))
    previous="$now"
    filled="$(bar_filled "$1")"
    if [ "$filled" -gt 0 ] && [ "$filled" -lt $((last - 2)) ]; then
      backwards=$((backwards + 1))
      shot "bar-back-$samples"
    fi
    [ "$filled" -gt "$last" ] && last=$filled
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
  # The progress window belongs to the dialog for the window manager.
  owner="$(xprop -id "$progress" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p')"
  [ -n "$owner" ] && [ "$((owner))" = "$((dialog))" ] &&
    pass "the progress window is transient for the Sort dialog" ||
    fail "the progress window is transient for '${owner:-nothing}', not the dialog ($dialog)"
  # A click on the waiting dialog, its title bar or inside, leaves the
  # progress window above it.
  read -r fx fy fw fh <<<"$(frame_geometry "$dialog")"
  for spot in "$((fx + 40)) $((fy + 8))" "$((fx + fw / 2)) $((fy + fh / 2))"; do
    read -r cx cy <<<"$spot"
    xdotool mousemove "$cx" "$cy" click 1
    sleep 0.6
    stacking="$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //' | tr -d ',')"
    dialog_at=-1 progress_at=-1 i=0
    for id in $stacking; do
      [ "$((id))" = "$((dialog))" ] && dialog_at=$i
      [ "$((id))" = "$((progress))" ] && progress_at=$i
      i=$((i + 1))
    done
    [ "$progress_at" -gt "$dialog_at" ] && [ "$dialog_at" -ge 0 ] &&
      pass "after a click at $cx,$cy the progress window stays above the dialog" ||
      fail "after a click at $cx,$cy the dialog is above the progress window ($dialog_at, $progress_at)"
  done
  shot 19-progress-after-clicks-on-the-dialog
  # The dialog can be moved while the sort runs.
  xdotool windowmove "$dialog" 200 150
  watch_progress "$progress" "$dialog"
  elapsed=$((($(date +%s%N) - started) / 1000000))
  echo "   the run took $elapsed ms; $changes changes of the bar in $samples samples"
  [ "$samples" -ge 5 ] && pass "the run lasted long enough to watch ($samples samples)" ||
    fail "the run was over too soon to watch ($samples samples)"
  [ "$changes" -ge $((samples / 3)) ] && pass "the window moved on ($changes times)" ||
    fail "the window moved on only $changes times in $samples samples"
  [ "$slowest" != none ] && [ "$slowest" -lt 1000 ] &&
    pass "every ping was answered, the slowest in $slowest ms" ||
    fail "a ping went unanswered or was slow ($slowest)"
  [ "$backwards" = 0 ] && pass "the bar only moved forward" ||
    fail "the bar moved back $backwards times"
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

# ---- The dialog closed during a run ---------------------------------------------
# Its X or Alt+F4 (the window manager's close request) is the progress
# window's Cancel.
click_du "$dialog" 315 198 166 181 # SORT
progress="$(find_window 'Sort in Progress')"
if [ -z "$progress" ]; then
  fail "no progress window for the third run"
else
  sleep 1.5
  "$work/wm_close" "$dialog"
  box="$(find_window '^Status$')"
  if [ -n "$box" ]; then
    pass "closing the dialog during a run cancels it"
    sleep 0.3
    shot 25-canceled-by-closing-the-dialog
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key Return
    sleep 0.5
  else
    fail "closing the dialog during a run did nothing"
  fi
fi
[ "$(md5sum <bigSrt.dat)" = "$before" ] && pass "the earlier output is still as it was" ||
  fail "the earlier output changed"

xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool key Escape
sleep 0.8
choose_menu "$main" 4
wait_exit "$pid" >/dev/null
[ "$exit_code" = 0 ] && pass "Exit ends with exit code 0" || fail "Exit ended with code $exit_code"

# ---- Under a dark 14-point desktop theme at twice the scale ------------------------
write_dark_theme "$work/home"
env $(dark_theme_env "$work/home") QT_SCALE_FACTOR=2 "$build/tovel" &
pid=$!
taskset -p -c 0 "$pid" >/dev/null
main="$(find_window "$title\$")"
if [ -n "$main" ]; then
  sleep 1
  choose_menu "$main" 1
  dialog="$(find_window 'Sort Parameter Input')"
fi
if [ -n "${dialog:-}" ]; then
  sleep 0.5
  click_du "$dialog" 315 198 166 181 # SORT, the fields as the last run left them
  progress="$(find_window 'Sort in Progress')"
  if [ -n "$progress" ]; then
    sleep 2
    shot 26-progress-dark-scale2
    read -r x y w h <<<"$(client_geometry "$progress")"
    light="$(lightness_at "$progress" 3 3)"
    [ "$light" -lt 80 ] && pass "the progress window is dark under the dark theme ($light)" ||
      fail "the progress window is not dark under the dark theme ($light)"
    [ "$w" -gt 500 ] && pass "the progress window is $w pixels wide at twice the scale" ||
      fail "the progress window is only $w pixels wide at twice the scale"
    box="$(find_window '^Status$')"
    [ -n "$box" ] && { xdotool windowfocus --sync "$box" 2>/dev/null || true; xdotool key Return; }
    sleep 0.5
  else
    fail "no progress window under the dark theme"
  fi
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  xdotool key Escape
  sleep 0.8
  choose_menu "$main" 4
fi
wait_exit "$pid" >/dev/null

echo "screenshots in $gui_shots"
[ "$gui_failures" = 0 ] || { echo "$gui_failures check(s) failed" >&2; exit 1; }
echo "all progress checks passed"
