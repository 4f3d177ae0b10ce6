#!/usr/bin/env bash
# Builds a Release build in build-release/ and runs the benchmarks there
# (they are programs in build-release/bench, not tests; none is in bin/).
#   scripts/bench.sh                 every benchmark
#   scripts/bench.sh records jobs    only some: records packet wifi jobs ble klz bridge startup
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=build-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"

display=tests/e2e/run-under-x.sh
run() {
  echo "== $1"
  shift
  "$@"
  echo
}

selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=(records packet wifi jobs ble klz bridge startup)
for name in "${selected[@]}"; do
  case "$name" in
    records) run "record-file writers" "$build/bench/file_record_bench" ;;
    packet) run "packet library downloads" "$build/bench/packetusb_bench" ;;
    wifi) run "Wi-Fi/LAN library downloads" "$build/bench/kl3wf_bench" ;;
    jobs) run "whole download road" "$build/bench/jobs_whole_road_bench" ;;
    ble) run "Bluetooth LE download road" "$build/bench/jobs_ble_road_bench" ;;
    klz) run "klz writer of libQvFl.so" "$build/bench/QvFlBench" 1000000 5 "${TMPDIR:-/tmp}" ;;
    bridge) run "bridge round trips" "$display" "$build/tests/bridge_benchmark" ;;
    startup) run "start-up time" tests/e2e/startup-time.sh "$build" ;;
    *) echo "unknown benchmark: $name" >&2; exit 2 ;;
  esac
done
