#!/usr/bin/env bash
# Runs build/tovel as a user would, on a virtual X display: the main window
# comes up with its icon and menu, About shows its box, Exit ends the program
# with exit code 0, and a failed batch run shows its error box in the window
# and ends with exit code 1 once the window is closed. Screenshots of every
# step go to the folder given as the second argument.
#
#   tests/gui/xvfb_smoke.sh [build-dir] [screenshot-dir]
#
# Needs xvfb, xauth, xdotool, x11-utils and imagemagick
# (TOVEL_NEED_XVFB=1 scripts/ensure-packages.sh installs them). Not part of
# ./test: it needs a virtual display and real input.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shots="${2:-$build/xvfb-smoke}"
mkdir -p "$shots"
shots="$(cd "$shots" && pwd)"
[ -x "$build/tovel" ] || { echo "no program at $build/tovel" >&2; exit 2; }
# The main window's title names the version the program says it is.
title="Tovel v$("$build/tovel" --version | sed 's/^Tovel //')"

if [ -z "${TOVEL_SMOKE_INNER:-}" ]; then
  export TOVEL_SMOKE_INNER=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build" "$shots"
fi

# ---- Inside the virtual display ----------------------------------------
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
work="$(mktemp -d /tmp/tovel-smoke-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# The window with this title, once it is mapped (up to 20 s).
find_window() {
  timeout 20 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n 1
}
shot() { import -window root "$shots/$1.png"; }
# Open the Options menu of window $1 and choose the item with mnemonic $2.
choose_menu() {
  xdotool mousemove --window "$1" 25 10 click 1
  sleep 0.5
  shot "$3"
  xdotool key "$2"
}
wait_exit() { # pid -> its exit code
  local code=0
  wait "$1" || code=$?
  echo "$code"
}

# 1. A start without an argument: window, icon, menu, About, Exit.
"$build/tovel" &
pid=$!
wid="$(find_window "$title")"
if [ -z "$wid" ]; then
  fail "the main window did not appear"
else
  pass "main window $wid appeared"
  sleep 0.5
  shot 01-main-window
  if xprop -id "$wid" _NET_WM_ICON | grep -q 'Icon (32 x 32)'; then
    pass "the window carries a 32 x 32 icon"
  else
    fail "the window has no 32 x 32 icon"
  fi
  xdotool windowfocus --sync "$wid" || true
  choose_menu "$wid" 3 02-options-menu
  about="$(find_window 'ABOUT')"
  if [ -n "$about" ]; then
    pass "About shows its box"
    sleep 0.5
    shot 03-about-box
    xdotool windowfocus --sync "$about" || true
    xdotool key Return
  else
    fail "About showed no box"
  fi
  sleep 0.5
  xdotool windowfocus --sync "$wid" || true
  choose_menu "$wid" 4 04-exit-menu
fi
code="$(timeout 20 bash -c "while kill -0 $pid 2>/dev/null; do sleep 0.2; done; echo done" || true)"
if [ "$code" != done ]; then
  fail "the program did not end after Exit"
  kill "$pid" 2>/dev/null || true
fi
code="$(wait_exit "$pid")"
[ "$code" = 0 ] && pass "Exit ends with exit code 0" || fail "Exit ended with code $code"
[ -e Tovel.ini ] && fail "Exit without a change wrote Tovel.ini" || pass "no settings written"

# 2. A failed batch run with a display: the error box, then the window.
"$build/tovel" nosuch_a &
pid=$!
box="$(find_window 'Batch Command Line Error')"
if [ -n "$box" ]; then
  pass "the batch error box appeared"
  sleep 0.5
  shot 05-batch-error-box
  xdotool windowfocus --sync "$box" || true
  xdotool key Return
else
  fail "no batch error box"
fi
wid="$(find_window "$title")"
if [ -n "$wid" ]; then
  pass "the main window follows the error box"
  sleep 0.5
  shot 06-after-batch-error
  xdotool windowfocus --sync "$wid" || true
  choose_menu "$wid" 4 07-exit-after-error
else
  fail "no main window after the error box"
fi
timeout 20 bash -c "while kill -0 $pid 2>/dev/null; do sleep 0.2; done" || kill "$pid" 2>/dev/null || true
code="$(wait_exit "$pid")"
[ "$code" = 1 ] && pass "a failed batch run ends with exit code 1" ||
  fail "a failed batch run ended with code $code"

echo "screenshots in $shots"
[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all checks passed"
