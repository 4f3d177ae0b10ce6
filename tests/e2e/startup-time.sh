#!/bin/sh
# Measures start-up time (launch to the start page's load event) of the
# program and of a minimal WebKitGTK program, under a private X server.
# Usage: tests/e2e/startup-time.sh [build folder]   (QV_STARTUP_RUNS=7 by default)
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
export QV_BIN_DIR="$build/bin"
exec "$here/run-under-x.sh" /usr/bin/python3 "$here/startup_time.py"
