#!/usr/bin/env bash
# Builds the project and starts the test program on the simulated demo cards
# of sim/demo.ini.  Without a display it runs under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

export CH365_SIM_CONFIG="$PWD/sim/demo.ini"
prog=build/bin/QDX5120_VC
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$prog"
fi
exec "$prog"
