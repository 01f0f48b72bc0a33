#!/usr/bin/env bash
# The window as a desktop user meets it under openbox: F10 and Alt+O open the
# Options menu; the Sort Parameter dialog offers no maximise and comes back
# when the window manager minimises it anyway; message boxes are wide enough
# for their titles; the file dialog is wide enough for its columns; a Tab
# from Help into the saved-entry list leaves a typed job alone, so SORT runs
# that job. Screenshots of the main window, the menu, both dialogs, the file
# dialog and every box go to the folder given as the second argument.
#
#   tests/gui/xvfb_desktop.sh [build-dir] [screenshot-dir]
#
# Needs xvfb, xauth, xdotool, x11-utils, imagemagick and openbox
# (TOVEL_NEED_XVFB=1 scripts/ensure-packages.sh installs them). Not part of
# ./test: it needs a virtual display, a window manager and real input.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
gui_shots="${2:-$build/xvfb-desktop}"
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

work="$(mktemp -d /tmp/tovel-desktop-XXXXXX)"
gui_start_window_manager "$work/openbox.log" || exit 2
trap 'kill "$gui_wm" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"

# Windows of the program that are mapped (the menu's pop-up is one).
mapped_count() {
  xdotool search --onlyvisible --class tovel 2>/dev/null | wc -l
}
# Answers the box titled $1 (a regular expression) with Return after its
# screenshot $2; checks that it is wide enough for its title.
answer_box() {
  local box x y w h title need
  box="$(find_window "$1")"
  if [ -z "$box" ]; then
    fail "no box titled '$1'"
    shot "missing-$2"
    return
  fi
  sleep 0.4
  shot "$2"
  read -r x y w h <<<"$(client_geometry "$box")"
  title="$(xdotool getwindowname "$box")"
  # A bold title of about 8 pixels a character, and the title bar's icon and
  # three buttons of about 20 pixels each.
  need=$((${#title} * 8 + 80))
  [ "$w" -ge "$need" ] && pass "box '$title' is $w pixels wide (its title needs $need)" ||
    fail "box '$title' is $w pixels wide, its title needs $need"
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key Return
  sleep 0.5
}
allowed_actions() { xprop -id "$1" _NET_WM_ALLOWED_ACTIONS; }

write_settings 1 1 40 40
printf 'ccccaaaaddddbbbb' >sales.dat
printf 'zzyyxxww' >other.dat

"$build/tovel" &
pid=$!
main="$(find_window "$title\$")"
[ -n "$main" ] || { fail "the main window did not appear"; exit 1; }
sleep 1
shot 01-main-window
allowed_actions "$main" | grep -q MAXIMIZE && fail "the fixed main window can be maximised" ||
  pass "the fixed main window cannot be maximised"

# ---- The menu: by the mouse, by F10, by Alt+O ---------------------------
xdotool windowfocus --sync "$main" 2>/dev/null || true
before="$(mapped_count)"
xdotool mousemove --window "$main" 25 10 click 1
sleep 0.6
shot 02-options-menu
[ "$(mapped_count)" -gt "$before" ] && pass "a click opens the Options menu" ||
  fail "a click did not open the Options menu"
xdotool key Escape
sleep 0.4
for keys in F10 alt+o; do
  xdotool windowfocus --sync "$main" 2>/dev/null || true
  xdotool key "$keys"
  sleep 0.6
  if [ "$(mapped_count)" -gt "$before" ]; then
    pass "$keys opens the Options menu"
  else
    fail "$keys did not open the Options menu"
  fi
  shot "03-menu-by-$keys"
  xdotool key Escape
  sleep 0.4
done
# About through the keyboard alone: Alt+O, then the item's number.
xdotool windowfocus --sync "$main" 2>/dev/null || true
xdotool key alt+o
sleep 0.5
xdotool key 3
answer_box '^ABOUT$' 04-about-box

# ---- The Sort Parameter dialog -----------------------------------------
choose_menu "$main" 1
dialog="$(find_window 'Sort Parameter Input')"
[ -n "$dialog" ] || { fail "the Sort Parameter dialog did not open"; exit 1; }
sleep 0.6
shot 05-sort-dialog
actions="$(allowed_actions "$dialog")"
echo "$actions" | grep -q MAXIMIZE && fail "the Sort dialog can be maximised" ||
  pass "the Sort dialog cannot be maximised"
xdotool windowminimize "$dialog" 2>/dev/null || true
sleep 1
if xprop -id "$dialog" WM_STATE | grep -q 'window state: Normal'; then
  pass "the Sort dialog comes back when the window manager minimises it"
else
  fail "the minimised Sort dialog stays minimised"
  xdotool windowmap "$dialog" 2>/dev/null || true
fi

click_du "$dialog" 315 198 274 181 # Help
answer_box 'Quick Help Information' 06-help-box
click_du "$dialog" 315 198 250 52 # Enable Sort Statistics
answer_box 'Enable Sort Statistics Info' 07-statistics-box

# A job that saves an entry: Validate (fixed-length records are saved).
type_du "$dialog" 315 198 70 9 "sales.dat"
type_du "$dialog" 315 198 70 26 "salesSrt.dat"
type_du "$dialog" 315 198 70 44 "4"
type_du "$dialog" 315 198 74 80 "1"
type_du "$dialog" 315 198 108 80 "4"
click_du "$dialog" 315 198 220 181 # Validate
answer_box '^Status$' 08-valid-box
# A validation error.
type_du "$dialog" 315 198 70 44 "3"
click_du "$dialog" 315 198 220 181
answer_box 'ERROR' 09-error-box
click_du "$dialog" 315 198 46 181 # Return to Main
sleep 0.8

# ---- Tab from Help into the list leaves the typed job alone -------------
choose_menu "$main" 1
dialog="$(find_window 'Sort Parameter Input')"
[ -n "$dialog" ] || { fail "the Sort Parameter dialog did not open again"; exit 1; }
sleep 0.6
click_du "$dialog" 315 198 249 152 # Remove Selected Entry, nothing selected
answer_box 'ERROR' 10-no-selection-box
type_du "$dialog" 315 198 70 9 "other.dat"
type_du "$dialog" 315 198 70 26 "otherSrt.dat"
type_du "$dialog" 315 198 70 44 "2"
type_du "$dialog" 315 198 74 80 "1"
type_du "$dialog" 315 198 108 80 "2"
# The focus from the record length to Help: 24 key fields, the statistics
# box and five buttons; one more Tab reaches the list.
click_du "$dialog" 315 198 76 50
xdotool key --delay 30 --repeat 30 Tab
sleep 0.3
xdotool key Tab
sleep 0.6
shot 11-tab-into-list
# Proof that the focus is in the list: one Shift+Tab back is Help, and
# Return there is Help's command.
xdotool key shift+Tab
sleep 0.3
xdotool key Return
answer_box 'Quick Help Information' 11-help-by-return
click_du "$dialog" 315 198 166 181 # SORT
answer_box '^Status$' 12-sort-done-box
[ "$(cat otherSrt.dat 2>/dev/null)" = "wwxxyyzz" ] && pass "SORT ran the typed job" ||
  fail "SORT did not run the typed job: otherSrt.dat holds '$(cat otherSrt.dat 2>/dev/null)'"
[ -e salesSrt.dat ] && fail "SORT ran the saved entry instead of the typed job" ||
  pass "the saved entry was not run"

# ---- The file dialog ---------------------------------------------------
click_du "$dialog" 315 198 277 15 # Browse File Name
files="$(find_window 'Retrieve File Name')"
if [ -n "$files" ]; then
  sleep 0.8
  shot 13-file-dialog
  read -r x y w h <<<"$(client_geometry "$files")"
  [ "$w" -ge 760 ] && pass "the file dialog is $w pixels wide" ||
    fail "the file dialog is only $w pixels wide"
  xdotool windowfocus --sync "$files" 2>/dev/null || true
  xdotool key Escape
  sleep 0.3
  shot 14-after-file-dialog
else
  fail "Browse showed no file dialog"
fi

# ---- Preferences and out ------------------------------------------------
# The Preferences dialog has no caption: it is there once the Sort dialog
# has gone and a window of the program other than the minimised main one is.
# Each of its 18 tab stops shows the focus, and 18 Tabs come round again.
preferences_by_click() {
  click_du "$dialog" 315 198 109 181 # Preferences
  for _ in $(seq 25); do window_gone 'Sort Parameter Input' && break; sleep 0.2; done
  sleep 0.8
  prefs="$(xdotool getactivewindow 2>/dev/null || true)"
}
preferences_by_click
if window_gone 'Sort Parameter Input' && [ "$(mapped_count)" -ge 1 ] && [ -n "$prefs" ]; then
  pass "Preferences replaces the Sort dialog"
  shot 15-preferences-dialog
  start="$(picture "$prefs")"
  tab_and_watch "$prefs" Tab 18 preferences
  [ "$unseen" = 0 ] && pass "every Tab in the Preferences shows where the focus is" ||
    fail "$unseen of 18 Tabs in the Preferences showed no focus"
  shot 16-preferences-after-18-tabs
else
  fail "the Preferences dialog did not open"
fi
xdotool key Escape # Done, which opens the Sort dialog again
dialog="$(find_window 'Sort Parameter Input')"
[ -n "$dialog" ] && pass "Done opens the Sort dialog again" || fail "Done did not reopen the Sort dialog"
sleep 0.8

# ---- The keyboard alone -------------------------------------------------
# Back from the Preferences the dialog has the keyboard with the focus in
# its first field: a job typed and run without a click. Every Tab shows the
# focus. Saving the job's entry puts the focus in the saved-entry list; from
# there Tab wraps from the last stop to the first field and Shift+Tab goes
# back round to Validate.
printf 'zzzzaaaa' >kbd.dat
shot 17-back-from-preferences
xdotool type --delay 15 kbd.dat
tab_and_watch "$dialog" Tab 2 to-output # Browse, the output field
xdotool type --delay 15 kbdSrt.dat
unseen_all=$unseen
for text in 4 1 4; do # record length, key 1's position and length
  tab_and_watch "$dialog" Tab 1 job
  unseen_all=$((unseen_all + unseen))
  xdotool type --delay 15 "$text"
done
# From key 1's length to SORT: 22 key fields, the statistics box, Return to
# Main, Preferences and SORT.
tab_and_watch "$dialog" Tab 26 to-sort
unseen_all=$((unseen_all + unseen))
shot 18-focus-on-sort
xdotool key Return
box="$(find_window '^Status$')"
if [ -n "$box" ]; then
  sleep 0.4
  shot 19-sort-by-keyboard-box
  # Its OK by the mouse: the run by the keyboard alone ends at the box.
  read -r x y w h <<<"$(client_geometry "$box")"
  xdotool mousemove --window "$box" $((w * 3 / 4)) $((h - 20)) click 1
  sleep 0.6
  window_gone '^Status$' || fail "the box after the keyboard's sort did not close"
else
  fail "no box after the keyboard's sort"
fi
[ "$(cat kbdSrt.dat 2>/dev/null)" = "aaaazzzz" ] && pass "a job typed and run by the keyboard alone sorted" ||
  fail "the keyboard's job did not sort: kbdSrt.dat holds '$(cat kbdSrt.dat 2>/dev/null)'"
shot 20-focus-after-the-box
# From the list: its label, the ten labels, then the first field.
tab_and_watch "$dialog" Tab 12 wrap
unseen_all=$((unseen_all + unseen))
xdotool key End
xdotool type x
# Back from the first field: the ten labels, the list's label, the list,
# Help and Validate.
tab_and_watch "$dialog" shift+Tab 14 back
unseen_all=$((unseen_all + unseen))
xdotool key Return
box="$(find_window 'ERROR')"
if [ -n "$box" ]; then
  pass "Tab wraps to the first field and Shift+Tab comes back"
  answer_box 'ERROR' 21-wrapped-input-refused
else
  fail "no error box for the input typed after the wrap"
fi
[ "$unseen_all" = 0 ] && pass "every Tab in the Sort dialog shows where the focus is" ||
  fail "$unseen_all Tabs in the Sort dialog showed no focus"
xdotool key Escape
sleep 0.8
window_gone 'Sort Parameter Input' && pass "Escape returns to the main window without a click" ||
  fail "Escape did nothing in the Sort dialog"
choose_menu "$main" 4
wait_exit "$pid" >/dev/null
[ "$exit_code" = 0 ] && pass "Exit ends with exit code 0" || fail "Exit ended with code $exit_code"

# ---- A dark desktop with a 14-point font, and twice the scale ------------
# The desktop's theme as Qt reads it (kdeglobals): the main window and the
# dialogs are dark; at QT_SCALE_FACTOR=2 every window is twice as large.
write_dark_theme "$work/home"
themed_run() { # label environment...
  local label=$1 themed_pid themed_main x y w h
  shift
  env "$@" "$build/tovel" &
  themed_pid=$!
  themed_main="$(find_window "$title\$")"
  if [ -z "$themed_main" ]; then
    fail "$label: the main window did not appear"
    kill "$themed_pid" 2>/dev/null || true
    return
  fi
  sleep 1
  shot "30-$label-main-window"
  read -r x y w h <<<"$(client_geometry "$themed_main")"
  themed_width=$w
  themed_light="$(lightness_at "$themed_main" $((w / 2)) $((h - 20)))"
  choose_menu "$themed_main" 1
  dialog="$(find_window 'Sort Parameter Input')"
  if [ -n "$dialog" ]; then
    sleep 0.8
    shot "31-$label-sort-dialog"
    read -r x y w h <<<"$(client_geometry "$dialog")"
    themed_dialog_width=$w
    themed_dialog_light="$(lightness_at "$dialog" 3 3)"
    preferences_by_click
    shot "32-$label-preferences"
    xdotool key Escape
    dialog="$(find_window 'Sort Parameter Input')"
    xdotool key Escape
    sleep 0.8
  else
    fail "$label: the Sort dialog did not open"
  fi
  choose_menu "$themed_main" 4
  wait_exit "$themed_pid" >/dev/null
}
themed_run dark $(dark_theme_env "$work/home")
[ "${themed_light:-255}" -lt 80 ] && pass "the dark theme gives a dark main window ($themed_light)" ||
  fail "the main window is not dark under the dark theme (${themed_light:-none})"
[ "${themed_dialog_light:-255}" -lt 80 ] && pass "the dark theme gives a dark Sort dialog ($themed_dialog_light)" ||
  fail "the Sort dialog is not dark under the dark theme (${themed_dialog_light:-none})"
dark_dialog_width=${themed_dialog_width:-0}
themed_run scale2 QT_SCALE_FACTOR=2
[ "${themed_width:-0}" = 1128 ] && pass "at twice the scale the main window is 1128 pixels wide" ||
  fail "at twice the scale the main window is ${themed_width:-?} pixels wide"
[ "${themed_dialog_width:-0}" -gt 900 ] && pass "at twice the scale the Sort dialog is $themed_dialog_width pixels wide" ||
  fail "at twice the scale the Sort dialog is ${themed_dialog_width:-?} pixels wide"
[ "$dark_dialog_width" -gt 600 ] && pass "the 14-point desktop font makes a wider Sort dialog ($dark_dialog_width)" ||
  fail "the Sort dialog did not grow with the 14-point font ($dark_dialog_width)"

echo "screenshots in $gui_shots"
[ "$gui_failures" = 0 ] || { echo "$gui_failures check(s) failed" >&2; exit 1; }
echo "all desktop checks passed"
