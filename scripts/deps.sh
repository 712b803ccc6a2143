#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the test program
# need, when any of them is missing.  Runs apt-get as root, or through sudo.
# Further packages may be named as arguments (the screenshot scripts add
# openbox and imagemagick).  The tests in a virtual machine (tests/vm) need
# QEMU, cpio and lz4, the libraries of udev's udevadm (libkmod2, libcap2)
# that they copy into the guest, and mkfs.ext4 (e2fsprogs) for the power
# cut's disk image.  The records benchmark (bench/records) times jq, and
# bench/push measures the push's memory, with GNU time.
# Headless Chromium loads the records' report page in its test.
# With --only first, only the packages named after it (scripts/windows.sh);
# a package of another architecture (wine32:i386) adds that architecture.
set -euo pipefail

only=0
if [ "${1:-}" = --only ]; then
  only=1
  shift
fi
packages=(
  cmake g++ make pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-qpa-plugins libgl-dev
  fonts-wqy-microhei
  xvfb xauth
  python3 python3-pytest python3-mypy python3-venv python3-setuptools python3-wheel python3-jsonschema
  libfuse3-dev fuse3
  libcli11-dev nlohmann-json3-dev libpq-dev postgresql
  qemu-system-x86 cpio lz4 libkmod2 libcap2 e2fsprogs
  jq time
  chromium
  "$@"
)
[ "$only" = 0 ] || packages=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
for p in "${missing[@]}"; do
  case "$p" in
    *:*) arch=${p#*:}
      dpkg --print-foreign-architectures | grep -qx "$arch" || "${sudo_cmd[@]}" dpkg --add-architecture "$arch" ;;
  esac
done
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
