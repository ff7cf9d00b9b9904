#!/usr/bin/env bash
# Builds Vellowin and runs every test. BUILD_DIR and CMake arguments as for
# build.sh; CTEST_ARGS adds arguments to ctest (for example "-L threads").
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"

BUILD_DIR="$build_dir" "$root/scripts/build.sh" "$@"
# shellcheck disable=SC2086
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" ${CTEST_ARGS:-}
