"""A private message bus that is asked to start BlueZ and cannot: what a
system whose bluetooth service is missing, masked or broken answers.

    bluez_activation.py FOLDER FAILURE

FOLDER holds the bus's configuration and service file (made here).
FAILURE is one of
  org.freedesktop.systemd1.NoSuchUnit, org.freedesktop.systemd1.UnitMasked
      the bus hands the start of org.bluez to systemd (its unit
      bluetooth.service); a stand-in systemd on the bus answers with that
      error, as systemd does for a unit that is not installed or is masked;
  spawn
      the bus runs the service's program itself, which ends at once
      (org.freedesktop.DBus.Error.Spawn.ChildExited).
Prints the bus's address on a line of its own, then serves until it is
terminated (SIGTERM), and ends the bus with it. Runs on /usr/bin/python3
(python3-dbus, brought by python3-dbusmock, and python3-gi).
"""
import os
import signal
import subprocess
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
from gi.repository import GLib

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=%(folder)s</listen>
  <servicedir>%(folder)s/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def main():
    folder, failure = os.path.abspath(sys.argv[1]), sys.argv[2]
    systemd = failure != "spawn"
    os.makedirs(os.path.join(folder, "services"), exist_ok=True)
    with open(os.path.join(folder, "bus.conf"), "w") as f:
        f.write(CONFIG % {"folder": folder})
    with open(os.path.join(folder, "services", "org.bluez.service"), "w") as f:
        f.write("[D-BUS Service]\nName=org.bluez\nExec=/bin/false\n" +
                ("SystemdService=bluetooth.service\n" if systemd else ""))
    daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + os.path.join(folder, "bus.conf"), "--nofork",
                               "--print-address=1"] + (["--systemd-activation"] if systemd else []),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = daemon.stdout.readline().strip()
    loop = GLib.MainLoop()

    def end(*_):
        loop.quit()
        return GLib.SOURCE_REMOVE
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, end)
    if systemd:
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        bus = dbus.bus.BusConnection(address)
        bus.request_name("org.freedesktop.systemd1")

        # systemd tells the bus that a start failed with a signal to the bus itself.
        def refuse(unit):
            message = dbus.lowlevel.SignalMessage("/org/freedesktop/DBus", "org.freedesktop.systemd1.Activator",
                                                  "ActivationFailure")
            message.set_destination("org.freedesktop.DBus")
            message.append(unit, failure, "Unit %s: %s" % (unit, failure.rsplit(".", 1)[1]), signature="sss")
            bus.send_message(message)
        bus.add_signal_receiver(refuse, "ActivationRequest", "org.freedesktop.systemd1.Activator")
    print(address, flush=True)
    try:
        loop.run()
    finally:
        daemon.terminate()
        daemon.wait()


if __name__ == "__main__":
    main()
