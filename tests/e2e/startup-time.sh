#!/bin/sh
# Start-up time (launch to the start page's load event) of the program
# against a minimal WebKitGTK program loading the same page, in interleaved
# pairs under a private X server; prints one line (startup_time.py).
# Usage: tests/e2e/startup-time.sh [build folder]   (QV_STARTUP_PAIRS=7 by default)
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
export QV_BIN_DIR="$build/bin"
exec "$here/run-under-x.sh" /usr/bin/python3 "$here/startup_time.py"
