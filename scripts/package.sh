#!/usr/bin/env bash
# Builds the Debian package of Vellowin: a release build in build-package/
# (BUILD_DIR picks another folder) with whisper-cli and whisper-server, then
# CPack. The package declares the libraries it needs, so that
#     apt-get install ./vellowin_<version>_<arch>.deb
# pulls them in on a fresh Debian 12. Prints the package's path.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build-package}"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVELLOWIN_BUILD_TESTS=OFF -DVELLOWIN_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build_dir"
"$root/scripts/build-whisper.sh" "$build_dir"
(cd "$build_dir" && cpack -G DEB >/dev/null)
ls "$build_dir"/vellowin_*.deb
