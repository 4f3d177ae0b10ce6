#!/bin/sh
# Runs a test program on a virtual display of its own, without a session bus.
# The display number search starts from one derived from the process id so
# that tests started in parallel do not race for the same number.
export DBUS_SESSION_BUS_ADDRESS=disabled:
exec xvfb-run -a -n $((100 + $$ % 800)) -s "-screen 0 1280x1024x24" "$@"
