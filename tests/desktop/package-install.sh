#!/usr/bin/env bash
# The Debian package of this build installs with apt-get, and the installed
# vellowin starts on an X server, makes its per-user folder, logs there and
# writes its settings there when Ctrl+Q ends it. Installs into the system:
# needs root (exit 77, skipped, otherwise); runs one at a time per machine and
# removes the package at the end.
#     package-install.sh BUILD_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/desktop-session.sh"
build_dir="$1"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing a package needs root"
  exit 77
fi

cpack --config "$build_dir/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
deb="$(ls "$work"/package/vellowin_*.deb)"
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libqt6widgets6 libpulse0 libjsoncpp25 libcurl4 libsecret-1-0; do
  grep -q "$library" <<<"$depends" || fail "the package does not depend on $library: $depends"
done

# Debian's own checks of the package: no errors (warnings are left to the
# log of the test).
# The listing is read whole first: grep -q stops at its match, and the broken pipe
# would fail the listing under pipefail.
contents=$(dpkg-deb -c "$deb")
grep -q " ./usr/share/doc/vellowin/copyright$" <<<"$contents" || fail "no /usr/share/doc/vellowin/copyright"
command -v lintian >/dev/null || fail "lintian is missing (scripts/install-deps.sh installs it)"
lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q "^E: " "$work/lintian.log"; then
  fail "lintian finds errors in the package: $(grep "^E: " "$work/lintian.log")"
fi

# Other test runs on this machine install the same package.
exec 9>/tmp/vellowin-package-test.lock
flock 9
remove_package() {
  dpkg --purge vellowin >/dev/null 2>&1 || true
  cleanup
}
trap remove_package EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$deb" >"$work/apt.log" 2>&1 \
  || fail "apt-get install: $(cat "$work/apt.log")"
[ -x /usr/bin/vellowin ] || fail "no /usr/bin/vellowin"
help=$(/usr/libexec/vellowin/whisper.cpp/whisper-cli --help 2>&1 || true)
grep -qi "usage" <<<"$help" || fail "the installed whisper-cli does not run"

export HOME="$work/home" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME"
folder="$XDG_DATA_HOME/vellowin"
start_x_server
start_application /usr/bin/vellowin
[ -d "$folder/recordings" ] || fail "no $folder/recordings"
[ -z "$(ls -A "$folder/recordings")" ] || fail "the new recordings folder is not empty"
quit_with_ctrl_q
[ -f "$folder/vellowin.json" ] || fail "no settings written in $folder"

# Once more with the log file on.
sed -i 's/"logToFile" : false/"logToFile" : true/' "$folder/vellowin.json"
start_application /usr/bin/vellowin
wait_for 30 grep -q " Application started$" "$folder/vellowin.log" || fail "no \"Application started\" in the log"
grep -q " Application folder: $folder$" "$folder/vellowin.log" || fail "the log does not name the folder"
quit_with_ctrl_q
echo "the package installs and the installed vellowin runs in $folder"
