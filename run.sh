#!/usr/bin/env bash
# Builds what the program's main job needs and starts Quorvel Desk.
#   ./run.sh                 build into build/ and start build/bin/QuorvelDesk
#   ./run.sh RecordFetcher   start the other program instead
# Built: the program with its pages and web-process module, the device
# libraries, the graph launcher PlotLauncher ("Open in graph" starts it) and
# the simulated devices. With sim/scenarios/demo.json present the program
# runs against simulated devices, so everything can be tried without
# hardware. QV_JOBS sets the number of build jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")"

program=${1:-QuorvelDesk}
case "$program" in
  QuorvelDesk|RecordFetcher) ;;
  *) echo "usage: $0 [QuorvelDesk|RecordFetcher]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${QV_JOBS:-$(nproc)}" --target "$program" PlotLauncher qv_sim

if [ -f sim/scenarios/demo.json ] && [ -z "${QUORVEL_SIM:-}" ]; then
  export QUORVEL_SIM="$PWD/sim/scenarios/demo.json"
fi
exec "build/bin/$program"
