#!/usr/bin/env bash
# Builds Vellowin and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh"
echo "Vellowin's core is built; the application's windows are not part of this build yet."
