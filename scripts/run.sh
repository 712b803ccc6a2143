#!/usr/bin/env bash
# Builds what it runs (the two libraries, the test program and the
# command-line tool; scripts/test.sh builds the tests and benchmarks too) and
# starts the test program on the simulated demo cards of sim/demo.ini.
# Without a display it first shows the command-line tool on those cards
# (qdx5120 list, qdx5120 selftest --all), then runs the program invisibly
# under xvfb-run, saying so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target qdx5120 CH365DLL QDX5120_VC qdx5120_tool

export CH365_SIM_CONFIG="$PWD/sim/demo.ini"
prog=build/bin/QDX5120_VC
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$prog"
fi

tool=build/bin/qdx5120
cat <<TEXT

No display here, so first the command-line tool on the three simulated demo
cards of sim/demo.ini (card 0 on the loopback fixture, card 1 with open
inputs, card 2 of another model):

\$ $tool list
TEXT
"$tool" list
echo
echo "\$ $tool selftest --all        # 500 rounds per board; logs in build/bin/data/"
status=0
"$tool" selftest --all || status=$?
echo "(exit status $status: 0 all passed, 1 a board failed)"
cat <<TEXT

Now the test program $prog runs on the same cards under xvfb-run, on a
virtual display: nothing is shown.  Stop it with Ctrl+C.  With a display
(DISPLAY or WAYLAND_DISPLAY set) this script opens its windows instead.
TEXT
exec xvfb-run -a "$prog"
