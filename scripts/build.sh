#!/usr/bin/env bash
# Configures and builds Vellowin. BUILD_DIR (default: build) picks the build
# folder; arguments are passed to CMake (for example -DVELLOWIN_ASAN=ON).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir"
# The speech-to-text program beside the executable (built once per build folder).
"$root/scripts/build-whisper.sh" "$build_dir"
