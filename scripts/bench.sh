#!/usr/bin/env bash
# Builds a Release build in build-release/ and runs the benchmarks there (they
# are programs in build-release/bench, not tests; none is in bin/). Each road
# runs next to its practical limit doing the same work, in interleaved pairs,
# and prints one line:
#   <road>: <median ratio> (project <median>, limit <median>; <n> runs <lowest>-<highest>)
# The short roads (downloads saved in memory or not saved) print a second
# line, "<road>, pinned to processor <n>: ...", from runs with every thread
# of the program on one processor, where no thread wakes an idle one: what
# the ratio keeps there is the road's own cost, and what it loses was where
# the kernel put the threads. Each benchmark begins with the machine's load
# average.
#   scripts/bench.sh                 every benchmark
#   scripts/bench.sh records jobs    only some: records klz packet display wifi jobs optical ble kl7x collector bridge startup search
#   QV_BENCH_RUNS=<n>                runs of each benchmark program (default 5;
#                                    start-up and search run once): each road's
#                                    line gives the median of the runs' ratios
#                                    and their spread (scripts/median-of-runs.py)
#   QV_BENCH_PAIRS=<n>               pairs per road (each road has its default)
#   QV_BENCH_ROADS=<text>            only the roads whose names hold the text
#                                    (pinned too, in place of the short ones)
#   QV_BENCH_CPU=<n>                 the processor of the pinned runs (default:
#                                    the last one); "none": no pinned runs
#   QV_BENCH_BUILD=<folder>          run the programs of that Release build
#                                    (another tree's, e.g. an older commit's)
#                                    instead of building build-release/ here
#   QV_JOBS=<n>                      build jobs (default: all processors)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${QV_BENCH_BUILD:-}" ]; then
  build=$(cd "$QV_BENCH_BUILD" && pwd)
else
  scripts/install-deps.sh >/dev/null
  build=build-release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_WERROR=ON >/dev/null
  cmake --build "$build" -j "${QV_JOBS:-$(nproc)}" >/dev/null
fi

xserver=tests/e2e/run-under-x.sh
cpu=${QV_BENCH_CPU:-$(($(nproc) - 1))}

# Runs one benchmark program QV_BENCH_RUNS times and prints each road once.
runs() {
  local out="" i
  for ((i = 0; i < ${QV_BENCH_RUNS:-5}; i++)); do
    out+="$("$@")"$'\n'
  done
  printf '%s' "$out" | scripts/median-of-runs.py
}

# Runs the roads of one benchmark program whose names hold one of the texts
# (or QV_BENCH_ROADS) as runs does, with the program on one processor, and
# names each line's road as pinned.
pinned() {
  local program=$1 text
  shift
  [ "$cpu" != none ] || return 0
  [ -z "${QV_BENCH_ROADS:-}" ] || set -- "$QV_BENCH_ROADS"
  for text in "$@"; do
    runs env QV_BENCH_ROADS="$text" taskset -c "$cpu" "$program" |
      sed -E "s/^([^:]+): ([0-9.]+ \\(project )/\\1, pinned to processor $cpu: \\2/"
  done
}

selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=(records klz packet display wifi jobs optical ble kl7x collector bridge startup search)
for name in "${selected[@]}"; do
  echo "-- $name, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  case "$name" in
    records) runs "$build/bench/file_record_bench" ;;
    klz) runs "$build/bench/QvFlBench" ;;
    packet) runs "$build/bench/packetusb_bench" ;;
    display) runs "$build/bench/display_download_bench" ;;
    wifi) runs "$build/bench/kl3wf_bench" ;;
    jobs)
      runs "$build/bench/jobs_whole_road_bench"
      pinned "$build/bench/jobs_whole_road_bench" "saved (memory)" "not saved"
      ;;
    optical)
      runs "$build/bench/jobs_optical_bench"
      pinned "$build/bench/jobs_optical_bench" "saved in memory"
      ;;
    ble)
      runs "$build/bench/jobs_ble_road_bench"
      pinned "$build/bench/jobs_ble_road_bench" "saved in memory"
      ;;
    kl7x) runs "$build/bench/kl7x_download_bench" ;;
    collector)
      runs "$build/bench/jobs_collector_bench"
      pinned "$build/bench/jobs_collector_bench" "saved in memory"
      ;;
    bridge) runs "$xserver" "$build/tests/bridge_benchmark" ;;
    startup) tests/e2e/startup-time.sh "$build" ;;
    search) "$build/bench/app_search_stall_bench" ;;
    *) echo "unknown benchmark: $name" >&2; exit 2 ;;
  esac
done
echo "-- done, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
