#!/usr/bin/env bash
# Checks the house style (scripts/format.sh --check), builds everything and
# runs all tests: the normal build, then the same tests
# under AddressSanitizer + UndefinedBehaviorSanitizer, then the Windows
# builds (scripts/windows.sh: mingw-w64 for i686 and x86_64, tested under
# wine).  QDX_SKIP_ASAN=1 skips the sanitizer pass, QDX_SKIP_WINDOWS=1 the
# Windows builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/format.sh --check
jobs=$(nproc)

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

if [ "${QDX_SKIP_ASAN:-0}" != 1 ]; then
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$jobs"
  ctest --preset asan -j "$jobs"
fi

if [ "${QDX_SKIP_WINDOWS:-0}" != 1 ]; then
  scripts/windows.sh
fi
