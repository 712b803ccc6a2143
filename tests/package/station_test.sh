#!/usr/bin/env bash
# Install test of the Debian packages: a throwaway Debian root, made by
# mmdebstrap from the Debian mirror, gets the packages of DIST_DIR as a new
# test station would (apt install ./*.deb); station_inner.sh then checks them
# there as unprivileged members of the group qdx5120, removes and purges them.
# Run by scripts/package.sh; needs root (or sudo).
#
# The base root (the packages' dependencies and the test's tools) is kept in
# .cache/station/ as a tarball named after its package list, so a rerun with
# the same dependencies downloads nothing.  The root and everything mounted
# and started in it live in private mount and PID namespaces: they end with
# the test, whatever happens.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
dist=$(cd "${1:-$top/dist}" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=PATH "$0" "$dist"
fi

mapfile -t debs < <(find "$dist" -maxdepth 1 -name '*.deb' ! -name '*-dbgsym_*' | sort)
[ ${#debs[@]} -gt 0 ] || { echo "no packages in $dist" >&2; exit 1; }

# Dependencies of our packages (first alternative, without versions), less
# our own packages; then what the test itself runs.
ours=$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Package; done)
needed=$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Depends; done |
  tr ',' '\n' | sed -e 's/|.*//' -e 's/(.*)//' -e 's/:any//' -e 's/[[:space:]]//g' |
  grep -v '^$' | grep -vxF -f <(echo "$ours") || true)
tools="passwd xvfb xauth python3 python3-xlib cmake gcc libc6-dev make pkg-config systemd"
packages=$(printf '%s\n' $needed $tools | sort -u | paste -sd, -)

. /etc/os-release
suite=${VERSION_CODENAME:?no Debian release name in /etc/os-release}
cache=$top/.cache/station
key=$(printf '%s %s' "$suite" "$packages" | sha256sum | cut -c1-16)
base=$cache/base-$suite-$key.tar
mkdir -p "$cache"
if [ ! -f "$base" ]; then
  echo "Making the base root ($suite: $packages)"
  rm -f "$cache"/base-*.tar "$cache"/partial.tar
  mmdebstrap --quiet --mode=root --variant=apt --include="$packages" \
    "$suite" "$cache/partial.tar"
  mv "$cache/partial.tar" "$base"
fi

root=$(mktemp -d "$cache/root.XXXXXX")
cleanup() { rm -rf --one-file-system "$root"; }
trap cleanup EXIT
tar -xf "$base" -C "$root"
mkdir -p "$root/tmp/station/debs"
cp "${debs[@]}" "$root/tmp/station/debs/"
cp -r "$here/station_inner.sh" "$here/close_window.py" "$here/consumer" "$root/tmp/station/"
# The demo cards, without a state folder: each run starts from the file.
sed '/^state_dir/d' "$top/sim/demo.ini" > "$root/tmp/station/sim.ini"
chmod -R a+rX "$root/tmp/station"

unshare --mount --pid --fork --kill-child --propagation private -- bash -euc '
  root=$1
  mount -t proc proc "$root/proc"
  mount -t tmpfs -o mode=755 dev "$root/dev"
  for n in null zero full random urandom tty; do
    touch "$root/dev/$n"; mount --bind "/dev/$n" "$root/dev/$n"
  done
  mkdir -p "$root/dev/shm" "$root/dev/pts"
  mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  ln -s /proc/self/fd "$root/dev/fd"
  exec chroot "$root" /bin/bash /tmp/station/station_inner.sh
' bash "$root"
