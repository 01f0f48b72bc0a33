# Shared by the desktop runs in tests/gui: a virtual display with the openbox
# window manager, the program's windows found by title, where a window's
# frame is, clicks in dialog units, screenshots and the checks' tally.
# Sourced, never run; needs xvfb, xauth, xdotool, x11-utils, imagemagick and
# openbox (TOVEL_NEED_XVFB=1 scripts/ensure-packages.sh installs them).

# Re-runs the calling script inside a new virtual display, of 1024 x 768
# unless gui_screen names another size (e.g. 2560x1600, room for windows at
# twice the scale).
# Call as: gui_enter_display "$0" "$@"  (returns only inside the display).
gui_enter_display() {
  local script=$1
  shift
  if [ -z "${TOVEL_GUI_INNER:-}" ]; then
    export TOVEL_GUI_INNER=1
    exec xvfb-run -a -s "-screen 0 ${gui_screen:-1024x768}x24" "$script" "$@"
  fi
  unset WAYLAND_DISPLAY
  export QT_QPA_PLATFORM=xcb
}

# Starts openbox and waits until it manages the screen (up to 10 s).
gui_start_window_manager() {
  openbox >"${1:-/dev/null}" 2>&1 &
  gui_wm=$!
  local _
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.2
  done
  echo "openbox did not start" >&2
  return 2
}

gui_failures=0
fail() { echo "FAIL: $*" >&2; gui_failures=$((gui_failures + 1)); }
pass() { echo "ok: $*"; }

# The managed client window (it carries WM_STATE) whose title matches, once
# it is mapped (up to 20 s); empty when none comes.
find_window() {
  local id _
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
      if xprop -id "$id" WM_STATE 2>/dev/null | grep -q 'window state: Normal'; then
        echo "$id"
        return
      fi
    done
    sleep 0.2
  done
}

# True while no mapped window has a title matching $1.
window_gone() {
  ! xdotool search --onlyvisible --name "$1" >/dev/null 2>&1
}

# The client area of window $1 as "x y width height" on the screen.
client_geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4}
                           /^ *Width:/ {w = $2} /^ *Height:/ {h = $2}
                           END {print x, y, w, h}'
}

# The window manager's frame around window $1 as "left right top bottom".
frame_extents() {
  xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ','
}

# The frame's outer corner and size as "x y width height".
frame_geometry() {
  local x y w h l r t b
  read -r x y w h <<<"$(client_geometry "$1")"
  read -r l r t b <<<"$(frame_extents "$1")"
  echo $((x - ${l:-0})) $((y - ${t:-0})) $((w + ${l:-0} + ${r:-0})) $((h + ${t:-0} + ${b:-0}))
}

gui_shots=${gui_shots:-/tmp}
shot() { import -window root "$gui_shots/$1.png" 2>/dev/null || true; }

# Clicks the point x,y given in dialog units of a dialog of cx x cy units.
click_du() { # window cx cy x y
  local x y w h
  read -r x y w h <<<"$(client_geometry "$1")"
  xdotool mousemove --window "$1" $(($4 * w / $2)) $(($5 * h / $3)) click 1
  sleep 0.3
}

# Types text into the edit control whose top left corner is at x,y (units).
type_du() { # window cx cy x y text
  click_du "$1" "$2" "$3" $(($4 + 3)) $(($5 + 6))
  xdotool key ctrl+a BackSpace
  xdotool type --delay 15 "$6"
}

# Opens the Options menu of the main window with the mouse and chooses the
# item with the mnemonic $2.
choose_menu() {
  xdotool windowfocus --sync "$1" 2>/dev/null || true
  xdotool mousemove --window "$1" 25 10 click 1
  sleep 0.5
  xdotool key "$2"
}

# A settings file (Tovel.ini) of 302 bytes: user parameter files $1 (0/1),
# stay in the dialog $2, the window's top and left $3 $4, lf-only lines.
write_settings() {
  le() {
    local i
    for i in 0 1 2 3; do printf "\\x$(printf %02x $((($1 >> (8 * i)) & 255)))"; done
  }
  {
    printf 'tvp\0'
    head -c 254 /dev/zero
    printf 'Srt\0'
    le 0; le "$1"; le "$2"; le "$3"; le $(($3 + 400)); le "$4"; le $(($4 + 560)); le 0; le 2; le 0
  } >Tovel.ini
}

# Waits for process $1 to end (up to 20 s), prints its exit code and keeps
# it in exit_code. Called in the shell that started the process (not in a
# $(...) subshell, which cannot wait for its parent's children) it is the
# process's own code.
wait_exit() {
  local _
  exit_code=0
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.2
  done
  kill -0 "$1" 2>/dev/null && kill "$1"
  wait "$1" || exit_code=$?
  echo "$exit_code"
}

# The picture of window $1's client area (or of its part "WxH+X+Y"), as a
# checksum: a change of the focus, a bar or a text shows as another sum.
picture() {
  local x y w h crop
  read -r x y w h <<<"$(client_geometry "$1")"
  crop="${w}x${h}+${x}+${y}"
  if [ -n "${2:-}" ]; then
    local pw ph px py
    IFS='x+' read -r pw ph px py <<<"$2"
    crop="${pw}x${ph}+$((x + px))+$((y + py))"
  fi
  import -window root -crop "$crop" -depth 8 rgb:- 2>/dev/null | md5sum | cut -c1-12
}

# The lightness (0 to 255) of the pixel at x,y of window $1's client area.
lightness_at() {
  local x y w h
  read -r x y w h <<<"$(client_geometry "$1")"
  import -window root -crop "1x1+$((x + $2))+$((y + $3))" -colorspace Gray -depth 8 gray:- \
    2>/dev/null | od -An -tu1 | tr -d ' '
}

# Presses Tab (or the key $2) $3 times in window $1, each time checking that
# the picture changed: a focus that moved is seen. Sets unseen to the number
# of presses after which nothing on the screen showed where the focus is.
tab_and_watch() { # window key count label
  local before after i
  unseen=0
  before="$(picture "$1")"
  for i in $(seq "$3"); do
    xdotool key "$2"
    sleep 0.25
    after="$(picture "$1")"
    if [ "$after" = "$before" ]; then
      unseen=$((unseen + 1))
      shot "unseen-focus-$4-$i"
    fi
    before="$after"
  done
}

# A desktop theme as Qt's own KDE support reads it from kdeglobals: a dark
# palette and a 14-point font, in the home directory $1.
write_dark_theme() {
  mkdir -p "$1/.config"
  cat >"$1/.config/kdeglobals" <<'THEME'
[General]
font=Sans Serif,14,-1,5,50,0,0,0,0,0

[Colors:Button]
BackgroundNormal=60,60,64
ForegroundNormal=230,230,230

[Colors:Window]
BackgroundNormal=45,45,48
ForegroundNormal=230,230,230

[Colors:View]
BackgroundNormal=30,30,30
ForegroundNormal=230,230,230

[Colors:Selection]
BackgroundNormal=42,130,218
ForegroundNormal=255,255,255
THEME
}
# The environment under which Qt takes that theme.
dark_theme_env() { # home
  echo "HOME=$1 XDG_CONFIG_HOME=$1/.config XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5 KDE_FULL_SESSION=true"
}
