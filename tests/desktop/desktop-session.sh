# Shared by the desktop tests (sourced): a private X server, the application
# started on it, and keys typed as a user types them (xdotool through XTEST).

# A temporary folder removed at the end, and the X server stopped by its pid.
work="$(mktemp -d "${TMPDIR:-/tmp}/vellowin-desktop.XXXXXX")"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local seconds="$1"
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Starts Xvfb on a free display (it names the display once it is ready).
start_x_server() {
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_for 30 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n 1 "$work/display")"
}

# Starts the application ($@: the program and its arguments) on the X server
# and waits for its main window; sets app_pid and app_window.
start_application() {
  QT_QPA_PLATFORM=xcb ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$@" >"$work/app.out" 2>&1 &
  app_pid=$!
  wait_for 60 main_window_shown || fail "no main window: $(cat "$work/app.out")"
  app_window="$(xdotool search --onlyvisible --pid "$app_pid" --name '^Vellowin$' | head -n 1)"
  xdotool windowfocus --sync "$app_window"
}

main_window_shown() {
  kill -0 "$app_pid" 2>/dev/null || fail "the application ended: $(cat "$work/app.out")"
  xdotool search --onlyvisible --pid "$app_pid" --name '^Vellowin$' >/dev/null 2>&1
}

visible_windows() {
  xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l
}

application_ended() {
  ! kill -0 "$app_pid" 2>/dev/null
}

# Ctrl+Q, then the process ends by itself.
quit_with_ctrl_q() {
  xdotool key ctrl+q
  wait_for 30 application_ended || fail "Ctrl+Q did not end the application"
  wait "$app_pid" || fail "the application ended with status $?: $(cat "$work/app.out")"
  app_pid=""
}
