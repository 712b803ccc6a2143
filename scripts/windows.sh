#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64, for 32-bit (i686) and
# 64-bit (x86_64) Windows, into build-windows/<arch>/ (the DLLs and programs
# in bin/), then runs their tests under wine.  --no-test only builds.
#
# Installs the Debian packages it needs when any is missing: the mingw-w64
# compilers of the POSIX thread model, wine with its 32-bit half (which
# needs the i386 architecture) and icoutils (the test program's icon file).
# One wine prefix serves the whole run
# (build-windows/wine); its wine server is started here, kept for the run
# and ended on the way out, also after a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

test=1
for arg in "$@"; do
  case "$arg" in
    --no-test) test=0 ;;
    *) echo "usage: $0 [--no-test]" >&2; exit 2 ;;
  esac
done

scripts/deps.sh --only g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 wine32:i386 icoutils
# The GUI tests (tests/windows/gui): a virtual display, a CJK font and
# wine's own fonts (the system font, the frames' symbols).
scripts/deps.sh --only xvfb fonts-wqy-microhei fonts-wine

# makensis: the builds make their installers (installer/).
scripts/deps.sh --only nsis

jobs=${QDX_JOBS:-$(nproc)}
arches=(i686 x86_64)
for arch in "${arches[@]}"; do
  cmake --preset "windows-$arch" >/dev/null
  cmake --build --preset "windows-$arch" -j "$jobs"
done
[ "$test" = 1 ] || exit 0

export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() {
  wineserver -k 2>/dev/null || true
  # The GUI tests' desktop, when a cut-short run left it (they end it).
  for arch in "${arches[@]}"; do
    tests/windows/gui/session.sh stop "build-windows/$arch/tests/windows/gui/session" "$PWD/build-windows/wine-gui" || true
  done
}
trap stop_wine EXIT
# A server kept for the run, and wine's services started here: started by
# the first test instead, they would hold its output open and ctest would
# wait for them.
mkdir -p "$WINEPREFIX"
wineserver -p
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 </dev/null
else
  wine cmd /c exit >/dev/null 2>&1 </dev/null
fi
# Windows without a display: the prefix's graphics drivers are X11 (when
# $DISPLAY names one as the wine server starts) and else wine's null driver,
# on which the dialog tests make their windows.  On X11 the dialog tests'
# windows are not the window manager's (without one, each hidden window
# would wait for it).  Set once, then the server starts again to take it.
if ! grep -q '"Graphics"="x11,null"' "$WINEPREFIX/user.reg" 2>/dev/null ||
  ! grep -q 'windows_dialog_tests.exe\\\\X11 Driver' "$WINEPREFIX/user.reg" 2>/dev/null; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11,null /f >/dev/null 2>&1 </dev/null
  wine reg add 'HKCU\Software\Wine\AppDefaults\windows_dialog_tests.exe\X11 Driver' /v Managed /d N /f \
    >/dev/null 2>&1 </dev/null
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 </dev/null
fi
for arch in "${arches[@]}"; do
  ctest --preset "windows-$arch" -j "$jobs"
done

# The installers, each installed, run and uninstalled in the run's prefix.
for arch in "${arches[@]}"; do
  tests/windows/setup/install_test.sh "build-windows/$arch"
done
