#!/usr/bin/env bash
# Builds the programs and starts Quorvel Desk.
#   ./run.sh                 build into build/ and start build/bin/QuorvelDesk
#   ./run.sh RecordFetcher   start the other program instead
# With sim/scenarios/demo.json present the program runs against simulated
# devices, so everything can be tried without hardware.
set -euo pipefail
cd "$(dirname "$0")"

program=${1:-QuorvelDesk}
case "$program" in
  QuorvelDesk|RecordFetcher) ;;
  *) echo "usage: $0 [QuorvelDesk|RecordFetcher]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target "bin/$program"

if [ -f sim/scenarios/demo.json ] && [ -z "${QUORVEL_SIM:-}" ]; then
  export QUORVEL_SIM="$PWD/sim/scenarios/demo.json"
fi
exec "build/bin/$program"
