#!/usr/bin/env bash
# Alt+F opens the File menu and Ctrl+Q quits, typed on a real X server as a
# user types them; the settings are written at the end.
#     keys-on-x.sh VELLOWIN_EXECUTABLE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/desktop-session.sh"
program="$1"

start_x_server
folder="$work/folder"
start_application "$program" --folder "$folder"

before="$(visible_windows)"
xdotool key alt+f
wait_for 10 test "$(visible_windows)" -gt "$before" || fail "Alt+F did not open the File menu"
xdotool key Escape
wait_for 10 test "$(visible_windows)" -eq "$before" || fail "Escape did not close the File menu"

quit_with_ctrl_q
[ -f "$folder/vellowin.json" ] || fail "no settings written at Ctrl+Q"
grep -q '"frmMain"' "$folder/vellowin.json" || fail "the settings file is not complete"
echo "Alt+F and Ctrl+Q work"
