#!/usr/bin/env bash
# Makes the Debian package of a build folder, unpacks it into a scratch root as dpkg would
# install it, checks what a desktop and the package tools look at, and runs every installed
# program's --version.
# Usage: install_package.sh BUILD_DIR VERSION
set -u
build="$1"
want="$2"
for tool in cpack dpkg-deb desktop-file-validate appstreamcli man; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (./torvin setup)"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/torvin-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

if ! (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  fail "cpack could not make the package"
  exit 1
fi
deb=$(ls "$work"/out/torvin_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || { fail "no torvin_*.deb in $(ls "$work/out")"; exit 1; }
case "$(basename "$deb")" in
  torvin_"$want"_*.deb) ;;
  *) fail "package $(basename "$deb") does not carry the version $want" ;;
esac
[ "$(dpkg-deb -f "$deb" Version)" = "$want" ] || fail "control Version is not $want"

# The dependencies come from the programs' libraries, plus the platform plugins.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6widgets6 libqt6network6 libxml2 qt6-qpa-plugins; do
  printf '%s' "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root" || { fail "dpkg-deb -x failed"; exit 1; }
expected=(
  usr/bin/torvin-desktop usr/bin/torvinctl usr/bin/tms-sim
  usr/share/applications/torvin.desktop
  usr/share/metainfo/com.halvane.Torvin.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/torvin.svg
  usr/share/icons/hicolor/16x16/apps/torvin.png
  usr/share/icons/hicolor/22x22/apps/torvin.png
  usr/share/icons/hicolor/24x24/apps/torvin.png
  usr/share/icons/hicolor/32x32/apps/torvin.png
  usr/share/icons/hicolor/48x48/apps/torvin.png
  usr/share/icons/hicolor/256x256/apps/torvin.png
  usr/share/torvin/sounds/redalert.wav
  usr/share/doc/torvin/examples/config.spid
  usr/share/man/man1/torvin-desktop.1.gz usr/share/man/man1/torvinctl.1.gz
  usr/share/man/man1/tms-sim.1.gz
)
for f in "${expected[@]}"; do
  [ -s "$root/$f" ] || fail "the package has no $f"
done
# Nothing of the build tree (tests, benchmarks, libraries) rides along.
extra=$(cd "$root" && find . -type f | grep -v -e '^./usr/bin/' -e '^./usr/share/' || true)
[ -z "$extra" ] || fail "unexpected files: $extra"

desktop-file-validate "$root/usr/share/applications/torvin.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.halvane.Torvin.metainfo.xml" \
  >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log"; fail "metainfo"; }
grep -q "release version=\"$want\"" "$root/usr/share/metainfo/com.halvane.Torvin.metainfo.xml" ||
  fail "the metainfo has no release $want"
for page in torvin-desktop torvinctl tms-sim; do
  text=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2>"$work/man.err")
  printf '%s' "$text" | grep -q -- "--version" || fail "man page $page: $(cat "$work/man.err")"
done
# The icons are real pictures of their size.
for size in 16 48 256; do
  head -c 24 "$root/usr/share/icons/hicolor/${size}x${size}/apps/torvin.png" | od -An -tx1 |
    tr -d ' \n' | grep -q "^89504e470d0a1a0a" || fail "icon ${size}px is not a PNG"
done

for program in torvin-desktop torvinctl tms-sim; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 \
    "$root/usr/bin/$program" --version 2>&1)
  rc=$?
  [ $rc -eq 0 ] || fail "installed $program --version exited $rc: $out"
  printf '%s' "$out" | grep -q " $want\$" || fail "installed $program --version: $out"
done
[ $failed -eq 0 ] && echo "package $(basename "$deb") installs and runs"
exit $failed
