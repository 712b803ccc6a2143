#!/usr/bin/env bash
# Builds the Debian packages into dist/, checks them with lintian and then
# installs them into a throwaway Debian root as a new test station would
# (tests/package/station_test.sh).  Runs as root, or with sudo for the
# set-up and the install test.
#   QDX_PACKAGE_NO_INSTALL_TEST=1  builds and checks the packages only.
# The install test's base root (a Debian system with the packages'
# dependencies, made by mmdebstrap from the Debian mirror) is kept in
# .cache/station/, so later runs need no download.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

# The packaging tools, then the build dependencies of debian/control.
scripts/deps.sh debhelper dpkg-dev lintian mmdebstrap dh-python python3
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  echo "Installing the build dependencies of debian/control"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get build-dep -y -qq ./
fi

# Build from a copy of the tree (the files git knows and new ones it does not
# ignore), so the build leaves nothing in the work tree.
stage=build-deb
rm -rf "$stage"
mkdir -p "$stage/src"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi; done |
  tar --null -T - -cf - | tar -xf - -C "$stage/src"
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
(cd "$stage/src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
   dpkg-buildpackage -us -uc -b)

rm -rf dist
mkdir dist
mv "$stage"/*.deb "$stage"/*.changes "$stage"/*.buildinfo dist/
rm -rf "$stage"
echo "Packages in dist/:"
ls -1 dist/*.deb

echo "lintian:"
lintian --fail-on error,warning --display-info dist/*.changes
echo "lintian: no error, no warning"

if [ "${QDX_PACKAGE_NO_INSTALL_TEST:-0}" != 1 ]; then
  tests/package/station_test.sh dist
fi
