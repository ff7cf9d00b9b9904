#!/usr/bin/env bash
# Renders each window of Vellowin to a PNG (offscreen, no display needed),
# showing the demo recordings: scripts/screenshots.sh [OUTPUT_FOLDER]
# (default docs/screenshots). BUILD_DIR as for build.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
output="${1:-$root/docs/screenshots}"

BUILD_DIR="$build_dir" "$root/scripts/build.sh"
app_folder="$(mktemp -d)"
trap 'rm -rf "$app_folder"' EXIT
"$root/scripts/make-demo.py" "$app_folder" >/dev/null
mkdir -p "$output"
XDG_RUNTIME_DIR="$app_folder" QT_QPA_PLATFORM=offscreen "$build_dir/tools/vellowin-screenshots" "$app_folder" "$output"
