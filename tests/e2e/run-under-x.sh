#!/bin/sh
# Runs a command under a private X server with no session bus.
export DBUS_SESSION_BUS_ADDRESS=disabled:
exec xvfb-run -a -s '-screen 0 1280x1024x24' "$@"
