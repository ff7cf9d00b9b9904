#!/usr/bin/env bash
# cmake --install into a temporary DESTDIR puts every file where a desktop
# looks for it, and the desktop file and the AppStream metainfo pass their
# validators.
#     installed-files.sh BUILD_DIR
set -euo pipefail
build_dir="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/vellowin-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

DESTDIR="$work" cmake --install "$build_dir" --prefix /usr >"$work/install.log" || fail "$(cat "$work/install.log")"
root="$work/usr"
id=org.vellowin.Vellowin

for file in bin/vellowin libexec/vellowin/whisper.cpp/whisper-cli "share/applications/$id.desktop" \
  "share/metainfo/$id.metainfo.xml" "share/icons/hicolor/scalable/apps/$id.svg" share/man/man1/vellowin.1.gz; do
  [ -f "$root/$file" ] || fail "not installed: $file"
done
[ -x "$root/bin/vellowin" ] || fail "vellowin is not executable"
[ -x "$root/libexec/vellowin/whisper.cpp/whisper-cli" ] || fail "whisper-cli is not executable"
if [ -f "$build_dir/whisper.cpp/whisper-server" ]; then
  [ -x "$root/libexec/vellowin/whisper.cpp/whisper-server" ] || fail "whisper-server is not installed"
fi

for size in 16 22 24 32 48 64 128 256; do
  icon="$root/share/icons/hicolor/${size}x${size}/apps/$id.png"
  file "$icon" | grep -q "PNG image data, $size x $size" || fail "icon $size: $(file "$icon")"
done
grep -q '<svg ' "$root/share/icons/hicolor/scalable/apps/$id.svg" || fail "the scalable icon is not SVG"

desktop-file-validate "$root/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
grep -q "^Icon=$id$" "$root/share/applications/$id.desktop" || fail "the desktop file names another icon"
grep -q "^Exec=vellowin$" "$root/share/applications/$id.desktop" || fail "the desktop file starts something else"

zcat "$root/share/man/man1/vellowin.1.gz" | grep -q '^\.TH VELLOWIN 1' || fail "the manual page has no title"
zcat "$root/share/man/man1/vellowin.1.gz" | grep -q 'folder' || fail "the manual page does not tell --folder"
echo "installed files are in place and valid"
