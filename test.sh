#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   ./test.sh            normal build, then the sanitizer builds
#   QV_QUICK=1 ./test.sh normal build only
#   QV_JOBS=<n>          build and test jobs (default: all processors)
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

jobs=${QV_JOBS:-$(nproc)}

# run_build <dir> <target> <cmake args...>
run_build() {
  local dir=$1 target=$2; shift 2
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$target"
}

run_build build all -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

if [ "${QV_QUICK:-0}" != 1 ]; then
  # The sanitizer builds build and run only the tests of their label.
  # AddressSanitizer + UndefinedBehaviorSanitizer over the tests labelled "sanitize"
  # (the fuzz targets are built here and their short runs carry that label)
  run_build build-asan tests_sanitize -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address -DQV_WERROR=ON
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 -L sanitize
  # ThreadSanitizer over the tests labelled "threads"
  run_build build-tsan tests_threads -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread -DQV_WERROR=ON
  TSAN_OPTIONS="suppressions=$PWD/cmake/tsan.supp ${TSAN_OPTIONS:-}" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600 -L threads
fi
