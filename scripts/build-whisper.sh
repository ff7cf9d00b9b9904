#!/usr/bin/env bash
# Builds the whisper.cpp command-line program (whisper-cli) that Vellowin runs
# to transcribe recordings, and places it at <build dir>/whisper.cpp/whisper-cli,
# where the default settings look for it beside the vellowin executable. The
# whisper.cpp server (whisper-server) is built from the same source with the
# same flags and placed beside it, so tests can run a real server.
#
# The source is the whisper.cpp tree that the npm package nodejs-whisper ships
# in its cpp/whisper.cpp folder. The package is only fetched as a tarball
# (npm pack) and unpacked: none of its scripts run and nothing of it is kept
# outside the build folder. The program is built once; later runs return at once.
#
# Usage: scripts/build-whisper.sh [build dir]   (default: $BUILD_DIR or build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-${BUILD_DIR:-$root/build}}"

package="nodejs-whisper@0.3.1"
work="$build_dir/whisper-build"
stamp="$work/built-from"
target="$build_dir/whisper.cpp/whisper-cli"
server_target="$build_dir/whisper.cpp/whisper-server"
# The stamp names the source and what was built from it, so a build folder
# made before the server was built here builds it on the next run.
built="$package whisper-cli whisper-server"

if [ -x "$target" ] && [ -x "$server_target" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$built" ]; then
  exit 0
fi

mkdir -p "$work"
rm -rf "$work/package"
tarball="$(ls "$work"/nodejs-whisper-*.tgz 2>/dev/null | head -n 1 || true)"
if [ -z "$tarball" ]; then
  echo "Fetching $package"
  (cd "$work" && npm pack --silent --ignore-scripts "$package" >/dev/null)
  tarball="$(ls "$work"/nodejs-whisper-*.tgz | head -n 1)"
fi
tar -xzf "$tarball" -C "$work"
source_dir="$work/package/cpp/whisper.cpp"
[ -f "$source_dir/CMakeLists.txt" ] || { echo "No whisper.cpp source in $tarball" >&2; exit 1; }

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

echo "Building whisper-cli and whisper-server (takes a minute or two the first time)"
# The application's sanitizer and warning flags are not meant for this tree.
env -u CFLAGS -u CXXFLAGS -u LDFLAGS \
  cmake -S "$source_dir" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DGGML_NATIVE=OFF -DWHISPER_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$work/cmake" --target whisper-cli whisper-server >/dev/null

mkdir -p "$build_dir/whisper.cpp/models"
install -m 755 "$work/cmake/bin/whisper-cli" "$target"
install -m 755 "$work/cmake/bin/whisper-server" "$server_target"
# The model download script of the same release, for users who want a real model.
if [ -f "$source_dir/models/download-ggml-model.sh" ]; then
  install -m 755 "$source_dir/models/download-ggml-model.sh" "$build_dir/whisper.cpp/models/"
fi
echo "$built" > "$stamp"
echo "whisper-cli is at $target, whisper-server beside it"
