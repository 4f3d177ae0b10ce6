#!/usr/bin/env bash
# Builds what the program's main job needs and starts Quorvel Desk.
#   ./run.sh                         build into build/ and start build/bin/QuorvelDesk
#                                    on the demo's simulated loggers
#   ./run.sh --hardware              start it on the devices plugged into this
#                                    computer and in Bluetooth range: no scenario
#                                    is loaded, even when QUORVEL_SIM is set
#   ./run.sh [--hardware] RecordFetcher   start the other program instead
# Built: the program with its pages and web-process module, the device
# libraries, the graph launcher PlotLauncher ("Open in graph" starts it) and,
# for the demo, the simulated devices. Without --hardware and with
# sim/scenarios/demo.json present the program runs against simulated devices
# (or the scenario QUORVEL_SIM names), so everything can be tried without
# hardware. QV_JOBS sets the number of build jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")"

usage() { echo "usage: $0 [--hardware] [QuorvelDesk|RecordFetcher]" >&2; exit 2; }

hardware=0
program=QuorvelDesk
while [ $# -gt 0 ]; do
  case "$1" in
    --hardware) hardware=1 ;;
    QuorvelDesk|RecordFetcher) program=$1 ;;
    *) usage ;;
  esac
  shift
done

targets=("$program" PlotLauncher)
[ "$hardware" -eq 1 ] || targets+=(qv_sim)

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${QV_JOBS:-$(nproc)}" --target "${targets[@]}"

if [ "$hardware" -eq 1 ]; then
  unset QUORVEL_SIM
elif [ -f sim/scenarios/demo.json ] && [ -z "${QUORVEL_SIM:-}" ]; then
  export QUORVEL_SIM="$PWD/sim/scenarios/demo.json"
fi
exec "build/bin/$program"
