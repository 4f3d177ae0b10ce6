#!/bin/sh
# Runs a command under a private X server with no session bus. The display
# number is drawn from a range other tools do not start from, and the server
# says itself when it is ready (-displayfd); a taken number is tried again.
export DBUS_SESSION_BUS_ADDRESS=disabled:
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qv-x.XXXXXX") || exit 1
display=
tries=0
while [ -z "$display" ] && [ $tries -lt 10 ]; do
  tries=$((tries + 1))
  n=$(( ($$ * 7 + tries * 131 + $(date +%N | sed 's/^0*//;s/^$/0/') ) % 700 + 200 ))
  : >"$tmp/display"
  Xvfb ":$n" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb=$!
  i=0
  while [ ! -s "$tmp/display" ] && kill -0 "$xvfb" 2>/dev/null && [ $i -lt 200 ]; do
    sleep 0.05
    i=$((i + 1))
  done
  display=$(head -n 1 "$tmp/display")
  if [ -z "$display" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
done
if [ -z "$display" ]; then
  echo "run-under-x: no X server could be started" >&2
  cat "$tmp/xvfb.log" >&2
  rm -rf "$tmp"
  exit 1
fi
export DISPLAY=":$display"
"$@"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$tmp"
exit $rc
