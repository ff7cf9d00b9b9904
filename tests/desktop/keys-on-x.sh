#!/usr/bin/env bash
# Alt+F opens the File menu and Ctrl+Q quits, typed on a real X server as a
# user types them; the settings are written at the end. The main window's
# class is the one the desktop file names.
#     keys-on-x.sh VELLOWIN_EXECUTABLE DESKTOP_FILE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/desktop-session.sh"
program="$1"
desktop_file="$2"

start_x_server
folder="$work/folder"
start_application "$program" --folder "$folder"

# An X11 desktop shell finds the menu entry of a window by its class.
wm_class="$(xprop -id "$app_window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')"
grep -qx "StartupWMClass=$wm_class" "$desktop_file" ||
  fail "the window's class \"$wm_class\" is not the StartupWMClass of $desktop_file"

# Without a window manager, Qt learns that its window has the keyboard
# focus from the focus event alone; a key typed before the application
# handled it meets no active window. Alt+F is typed again then, as a user
# would, once the focus is back on the main window.
before="$(visible_windows)"
file_menu_opened() {
  local attempt
  for attempt in 1 2 3; do
    xdotool windowfocus --sync "$app_window"
    xdotool key alt+f
    wait_for 5 test "$(visible_windows)" -gt "$before" && return 0
    echo "Alt+F, attempt $attempt: no menu; the focus is on window $(xdotool getwindowfocus)," \
      "the main window is $app_window" >&2
  done
  return 1
}
file_menu_opened || fail "Alt+F did not open the File menu: $(cat "$work/app.out")"
xdotool key Escape
wait_for 10 test "$(visible_windows)" -eq "$before" || fail "Escape did not close the File menu"

quit_with_ctrl_q
[ -f "$folder/vellowin.json" ] || fail "no settings written at Ctrl+Q"
grep -q '"frmMain"' "$folder/vellowin.json" || fail "the settings file is not complete"
echo "Alt+F and Ctrl+Q work"
