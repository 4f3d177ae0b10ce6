#!/bin/sh
# Runs a command under a private X server (1280x1024x24) with no session bus,
# so tests with windows can run side by side. The display number is drawn
# from a range other tools do not start from; the server says itself when it
# is ready (-displayfd), and a number that turns out to be taken is tried
# again with another. The server goes away with the command, also when the
# run is stopped. The server does not reset when its last client leaves, so a
# program started right after another one ended finds it.
#   run-under-x.sh <program> [arguments...]
export DBUS_SESSION_BUS_ADDRESS=disabled:
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qv-x.XXXXXX") || exit 1
xvfb=
stop_server() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    xvfb=
  fi
}
trap 'stop_server; rm -rf "$tmp"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

display=
tries=0
while [ -z "$display" ] && [ $tries -lt 20 ]; do
  tries=$((tries + 1))
  n=$(( ($$ * 7 + tries * 131 + $(date +%N | sed 's/^0*//;s/^$/0/') ) % 700 + 200 ))
  : >"$tmp/display"
  Xvfb ":$n" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$tmp/display" </dev/null >"$tmp/xvfb.log" 2>&1 &
  xvfb=$!
  # A busy machine may take a while to start the server: up to 30 s.
  i=0
  while [ ! -s "$tmp/display" ] && kill -0 "$xvfb" 2>/dev/null && [ $i -lt 600 ]; do
    sleep 0.05
    i=$((i + 1))
  done
  display=$(head -n 1 "$tmp/display")
  if [ -z "$display" ]; then
    stop_server
  fi
done
if [ -z "$display" ]; then
  echo "run-under-x: no X server could be started" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
# In the sanitizer build, the command and what it starts (web processes that
# load instrumented modules) preload the sanitizer's runtime; GTK and WebKit
# keep what they allocate until the end, so no leaks are looked for.
if [ -n "$QV_TEST_PRELOAD" ]; then
  export LD_PRELOAD="$QV_TEST_PRELOAD${LD_PRELOAD:+ $LD_PRELOAD}"
  export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
fi
"$@"
exit $?
