#!/usr/bin/env bash
# The Debian package on a Debian that has never seen the build: a minimal bookworm root made by
# debootstrap (only what the package's dependencies bring), the package installed there by apt,
# then each program's --version, torvin-desktop --help without a display, torvinctl reading the
# demo installation from the installed tms-sim, and the desktop running offscreen for a while
# without dying. Needs root, debootstrap and a Debian mirror; the root is kept for the next run.
#
#   scripts/package-clean-root.sh [DEB] [ROOT]
#     DEB   default: the newest build/release/package/torvin_*.deb (./torvin package)
#     ROOT  default: build/clean-root
set -euo pipefail
cd "$(dirname "$0")/.."
deb="${1:-$(ls -t build/release/package/torvin_*.deb 2>/dev/null | head -1)}"
root="${2:-build/clean-root}"
mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"
[ -n "$deb" ] && [ -f "$deb" ] || { echo "package-clean-root: no package (./torvin package)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "package-clean-root: needs root (chroot, debootstrap)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "package-clean-root: debootstrap is missing" >&2; exit 1; }

if [ ! -x "$root/usr/bin/apt-get" ]; then
  echo "=== a minimal Debian root in $root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -20 "$root.debootstrap.log"; exit 1; }
fi
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
for d in proc dev; do
  mount --bind "/$d" "$root/$d"
  mounted+=("$root/$d")
done
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/torvin.deb"

echo "=== install $(basename "$deb") with apt"
chroot "$root" /bin/bash -c 'apt-get purge -y -qq torvin >/dev/null 2>&1 || true
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/torvin.deb' \
  >"$root.install.log" 2>&1 || { tail -20 "$root.install.log"; exit 1; }

echo "=== run the installed programs"
chroot "$root" /bin/bash -euo pipefail -c '
  unset DISPLAY WAYLAND_DISPLAY
  export HOME=/tmp/home; rm -rf "$HOME"; mkdir -p "$HOME"
  for p in torvin-desktop torvinctl tms-sim; do "$p" --version; done
  torvin-desktop --help >/dev/null
  port=5939
  tms-sim --port "$port" --demo >/tmp/tms-sim.log 2>&1 &
  sim=$!
  trap "kill $sim 2>/dev/null || true" EXIT
  sleep 1
  TORVIN_SERVER=127.0.0.1 TORVIN_PORT=$port TORVIN_SPID=demo TORVIN_LOGIN=demo@example.com \
    TORVIN_PASSWORD=demo torvinctl tree --expand all >/tmp/tree.txt
  grep -q "Northside Market" /tmp/tree.txt
  echo "torvinctl read $(wc -l </tmp/tree.txt) lines of the demo installation"
  rc=0
  QT_QPA_PLATFORM=offscreen timeout 8 torvin-desktop --server 127.0.0.1 --port "$port" \
    --spid demo >/tmp/desktop.log 2>&1 || rc=$?
  [ "$rc" -eq 124 ] || { echo "torvin-desktop ended early ($rc)"; cat /tmp/desktop.log; exit 1; }
  echo "torvin-desktop ran 8 s offscreen"
'
echo "=== the package installs and runs on a minimal Debian"
