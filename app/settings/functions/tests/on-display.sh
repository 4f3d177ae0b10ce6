#!/bin/sh
# Runs a test program on a virtual display of its own and without a session
# bus. Display numbers start from one derived from the process id, so test
# programs started side by side do not race for the same display.
DBUS_SESSION_BUS_ADDRESS=disabled:
export DBUS_SESSION_BUS_ADDRESS
exec xvfb-run -a -n $((300 + $$ % 600)) -s "-screen 0 1024x768x24" "$@"
