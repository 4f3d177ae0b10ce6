"""The program from a fresh start on the devices of this computer, as
`./run.sh --hardware` starts it: no scenario, so no simulated device and no
simulator code, and no usb-ids.ini written yet. Driven through WebDriver on
the logger page.

The system bus is a private bus of the test with the stand-in BlueZ
(python-dbusmock with the template platform/ble/tests/bluez_loggers.py) and a
powered adapter. A USB serial device of ids that no section names stands on a
pty, declared in the port map of the test's runtime folder. What the page
says: that no USB id is set and where the file goes, the device with its
ids, that no Bluetooth company id is set; and a usb-ids.ini that is a FIFO or
an endless device named, with the search ending all the same.

Environment: QV_E2E_PROGRAM (the program), QV_BLUEZ_TEMPLATE (the template).
"""
import os
import pty
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tests", "support"))
import qvdriver  # noqa: E402
from bluez_e2e import TEMPLATE, PrivateBus, dbus, start_program  # noqa: E402
from logger_e2e import PROGRAM  # noqa: E402


@unittest.skipUnless(PROGRAM and os.path.exists(PROGRAM), "the program is not built")
@unittest.skipUnless(dbus and TEMPLATE, "python3-dbusmock and its template are needed")
class HardwareStartTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-hardware-e2e-")
        self.bus = PrivateBus()
        self.bus.start_bluez()
        self.bus.mock_call("AddAdapter", "hci0", "test host")
        env = qvdriver.private_env(self.tmp)
        self.assertNotIn("QUORVEL_SIM", env)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.bus.address
        # A USB serial device whose ids no section names (0403:6001), on a pty.
        self.master, slave = pty.openpty()
        self.tty = os.ttyname(slave)
        os.close(slave)
        runtime = env["QUORVEL_RUNTIME_DIR"]
        os.makedirs(runtime, mode=0o700)
        with open(os.path.join(runtime, "serial-ports"), "w") as f:
            f.write("7\tdeclared\t0403:6001\t-\t-\t-\t%s\n" % self.tty)
        # No usb-ids.ini written yet.
        self.session, self.page, self.ids = start_program(self.tmp, env)

    def tearDown(self):
        self.session.close()
        self.bus.close()
        os.close(self.master)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def search(self, button="search"):
        self.page.click(button)
        ended = self.page.events_until({"found", "failed"}, timeout=60)[-1]
        self.assertEqual(ended["kind"], "found", ended)
        return ended

    def test_a_fresh_start_on_hardware_says_what_is_missing(self):
        # No simulator code in the program.
        with open("/proc/%d/maps" % self.session.pid()) as f:
            self.assertNotIn("libQvSim", f.read())

        no_ids = ("No USB ids are set, so no logger on a USB-serial bridge, base station, optical cable or "
                  "collector is looked for. Write the maker's ids into usb-ids.ini in the program's folder: %s "
                  "(the README's \"Real hardware\" section tells how)." % self.ids)
        found = self.search()
        self.assertEqual(found["page"]["message"], no_ids)
        [device] = found["loggers"]
        self.assertEqual((device["state"], device["vendor"], device["product"], device["comInfo"]["port"]),
                         ("unnamed", "0403", "6001", 7))
        listed = self.session.script("return document.querySelector('#found tbody').textContent;")
        self.assertIn("USB port 7 (vendor 0403, product 6001): usb-ids.ini names no device of these ids", listed)

        heard = self.search("search-ble")
        self.assertIn("No Bluetooth company id is set, so only devices that advertise the placeholder id "
                      "0xFFFF are heard", heard["page"]["message"])
        self.assertIn("usb-ids.ini in the program's folder: " + self.ids, heard["page"]["message"])

        # A usb-ids.ini that would never end: named, and the search ends.
        for kind, make in (("a FIFO (named pipe)", os.mkfifo),
                           ("a character device", lambda path: os.symlink("/dev/zero", path))):
            with self.subTest(kind=kind):
                make(self.ids)
                found = self.search()
                self.assertTrue(found["page"]["message"].startswith(
                    "A settings file beside the program has a mistake, so some devices are not looked for: "
                    "usb-ids.ini (%s) is %s, not a regular file: it is not read" % (self.ids, kind)),
                    found["page"]["message"])
                os.remove(self.ids)

if __name__ == "__main__":
    unittest.main(verbosity=2)
