#!/bin/sh
# Checks the window-test launcher: the command sees an X server of its own
# (1280x1024) and no session bus, its exit status comes back unchanged (a
# failing test must not pass), runs side by side get servers of their own,
# and no server outlives its run.
if [ "$1" = --note-server ]; then
  # Run under the launcher: print the display, note the server's process.
  echo "$DISPLAY"
  for stat in /proc/[0-9]*/stat; do
    read -r pid comm state ppid rest 2>/dev/null <"$stat" || continue
    if [ "$comm" = "(Xvfb)" ] && [ "$ppid" = "$PPID" ]; then
      echo "$pid" >"$2"
    fi
  done
  sleep 1
  exit 0
fi
here=$(cd "$(dirname "$0")" && pwd)
wrap=$here/run-under-x.sh
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qv-x-test.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# What the command sees.
seen=$("$wrap" sh -c 'echo "$DBUS_SESSION_BUS_ADDRESS $(import -window root -silent png:- | identify -format "%wx%h" -)"') ||
  fail "a command that succeeds failed"
[ "$seen" = "disabled: 1280x1024" ] || fail "the command saw '$seen'"

# Exit status, also of a command that dies by a signal.
for code in 0 1 7; do
  "$wrap" sh -c "exit $code"
  rc=$?
  [ $rc -eq $code ] || fail "exit $code came back as $rc"
done
"$wrap" sh -c 'kill -SEGV $$' 2>/dev/null
rc=$?
[ $rc -ne 0 ] || fail "a crashed command came back as success"

# Side by side: each run has a display of its own, and each server is gone
# once its run has ended (each run notes its server: the launcher's child).
i=0
while [ $i -lt 8 ]; do
  "$wrap" sh "$0" --note-server "$tmp/server$i" >"$tmp/display$i" 2>&1 &
  i=$((i + 1))
done
wait
for f in "$tmp"/display*; do
  grep -qx ':[0-9][0-9]*' "$f" || fail "a parallel run printed: $(cat "$f")"
done
[ "$(sort -u "$tmp"/display* | wc -l)" -eq 8 ] ||
  fail "parallel runs shared a display: $(cat "$tmp"/display* | tr '\n' ' ')"
[ "$(cat "$tmp"/server* | wc -l)" -eq 8 ] || fail "not every run found its server"
for pid in $(cat "$tmp"/server*); do
  ! kill -0 "$pid" 2>/dev/null || fail "server $pid outlived its run"
done
echo "ok"
