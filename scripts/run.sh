#!/usr/bin/env bash
# Builds Vellowin and starts it. When there is no recordings folder beside
# the executable yet, a demo one is made first (an existing one is left as it
# is). BUILD_DIR and CMake arguments as for build.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"

BUILD_DIR="$build_dir" "$root/scripts/build.sh" "$@"
"$root/scripts/make-demo.py" "$build_dir"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<MESSAGE
No display is reachable here (DISPLAY and WAYLAND_DISPLAY are unset), so the
window cannot open. Start Vellowin on a virtual X server instead:

    xvfb-run -a -s "-screen 0 1280x800x24" "$build_dir/vellowin"

(and watch it with a VNC viewer, or take a picture with scripts/screenshots.sh).
MESSAGE
  exit 1
fi
exec "$build_dir/vellowin"
