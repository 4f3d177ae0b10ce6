#!/usr/bin/env bash
# Builds a Release build in build-release/ and runs the benchmarks there (they
# are programs in build-release/bench, not tests; none is in bin/). Each road
# runs next to its practical limit doing the same work, in interleaved pairs,
# and prints one line:
#   <road>: <median ratio> (project <median>, limit <median>; <n> runs <lowest>-<highest>)
#   scripts/bench.sh                 every benchmark
#   scripts/bench.sh records jobs    only some: records klz packet display wifi jobs optical ble kl7x collector bridge startup search
#   QV_BENCH_RUNS=<n>                runs of each benchmark program (default 5;
#                                    start-up and search run once): each road's
#                                    line gives the median of the runs' ratios
#                                    and their spread (scripts/median-of-runs.py)
#   QV_BENCH_PAIRS=<n>               pairs per road (each road has its default)
#   QV_BENCH_ROADS=<text>            only the roads whose names hold the text
#   QV_JOBS=<n>                      build jobs (default: all processors)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh >/dev/null
build=build-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_WERROR=ON >/dev/null
cmake --build "$build" -j "${QV_JOBS:-$(nproc)}" >/dev/null

xserver=tests/e2e/run-under-x.sh

# Runs one benchmark program QV_BENCH_RUNS times and prints each road once.
runs() {
  local out="" i
  for ((i = 0; i < ${QV_BENCH_RUNS:-5}; i++)); do
    out+="$("$@")"$'\n'
  done
  printf '%s' "$out" | scripts/median-of-runs.py
}

selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=(records klz packet display wifi jobs optical ble kl7x collector bridge startup search)
for name in "${selected[@]}"; do
  case "$name" in
    records) runs "$build/bench/file_record_bench" ;;
    klz) runs "$build/bench/QvFlBench" ;;
    packet) runs "$build/bench/packetusb_bench" ;;
    display) runs "$build/bench/display_download_bench" ;;
    wifi) runs "$build/bench/kl3wf_bench" ;;
    jobs) runs "$build/bench/jobs_whole_road_bench" ;;
    optical) runs "$build/bench/jobs_optical_bench" ;;
    ble) runs "$build/bench/jobs_ble_road_bench" ;;
    kl7x) runs "$build/bench/kl7x_download_bench" ;;
    collector) runs "$build/bench/jobs_collector_bench" ;;
    bridge) runs "$xserver" "$build/tests/bridge_benchmark" ;;
    startup) tests/e2e/startup-time.sh "$build" ;;
    search) "$build/bench/app_search_stall_bench" ;;
    *) echo "unknown benchmark: $name" >&2; exit 2 ;;
  esac
done
