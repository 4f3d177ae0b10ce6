"""The logger page's Bluetooth search on the BlueZ backend, end to end in the
program, driven through WebDriver.

The program runs without simulators; its system bus is a private bus of the
test, on which the stand-in BlueZ (python-dbusmock with the template
platform/ble/tests/bluez_loggers.py) appears only when the test starts it. The
maker's Bluetooth company id is set in usb-ids.ini of the program's folder, as
a user sets it. The page says in its own words that Bluetooth is not there
(no BlueZ, no adapter, the adapter off), and then lists the logger that
advertises the configured id and not the one with another id. On a bus that
cannot start BlueZ (its unit masked), the page says the service is not
running and how to start and enable it.

Environment: QV_E2E_PROGRAM (the program), QV_BLUEZ_TEMPLATE (the template),
QV_BLUEZ_ACTIVATION (the bus that cannot start BlueZ).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tests", "support"))
import qvdriver  # noqa: E402
from logger_e2e import LISTEN, PROGRAM, Page, open_logger_screen  # noqa: E402

try:
    import dbus
except ImportError:  # the stand-in needs python3-dbus (python3-dbusmock brings it)
    dbus = None

TEMPLATE = os.environ.get("QV_BLUEZ_TEMPLATE", "")
ACTIVATION = os.environ.get("QV_BLUEZ_ACTIVATION", "")
SERVICE = "6e400008-b5a3-f393-e0a9-e50e24dcca42"


def serial_bytes(serial):
    """The manufacturer data of a logger: its serial, low byte first."""
    return [(serial >> s) & 0xFF for s in (0, 8, 16, 24)]


def start_program(tmp, env, ids=None):
    """The program in a folder of its own under tmp with the environment env,
    its usb-ids.ini holding ids (none at all when None), the logger screen
    open and the Bluetooth search set to 2 s. Returns the session, the page
    and the path of usb-ids.ini."""
    program = qvdriver.program_folder(tmp, PROGRAM)
    path = os.path.join(os.path.dirname(program), "usb-ids.ini")
    if os.path.lexists(path):
        os.remove(path)
    if ids is not None:
        with open(path, "w") as f:
            f.write(ids)
    session = qvdriver.Session(program, env, tmp)
    open_logger_screen(session, LISTEN)
    page = Page(session)
    page.type("ble-seconds", "2")
    return session, page, path


class PrivateBus:
    """A message bus of the test's own; the stand-in BlueZ joins it on request."""

    def __init__(self):
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        self.mock = None
        self.bus = dbus.bus.BusConnection(self.address)

    def start_bluez(self):
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", TEMPLATE],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 30
        while not self.bus.name_has_owner("org.bluez"):
            if time.monotonic() > end:
                raise RuntimeError("the stand-in BlueZ did not start")
            time.sleep(0.05)

    def mock_call(self, method, *args):
        return self.bus.get_object("org.bluez", "/").get_dbus_method(method, "org.bluez.Mock")(*args)

    def set_powered(self, adapter, on):
        self.bus.get_object("org.bluez", adapter).UpdateProperties(
            "org.bluez.Adapter1", {"Powered": dbus.Boolean(on, variant_level=1)},
            dbus_interface="org.freedesktop.DBus.Mock")

    def close(self):
        self.bus.close()
        for process in (self.mock, self.daemon):
            if process:
                process.terminate()
                process.wait()


@unittest.skipUnless(PROGRAM and os.path.exists(PROGRAM), "the program is not built")
@unittest.skipUnless(dbus and TEMPLATE, "python3-dbusmock and its template are needed")
class BluetoothOnBluezTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-bluez-e2e-")
        self.bus = PrivateBus()
        env = qvdriver.private_env(self.tmp)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.bus.address
        self.session, self.page, _ = start_program(self.tmp, env, "[Bluetooth]\ncompany=0x0ED7\n")

    def tearDown(self):
        self.session.close()
        self.bus.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def search(self):
        self.page.click("search-ble")
        return self.page.events_until({"found", "failed"}, timeout=60)[-1]

    def failed_with(self, sentence):
        ended = self.search()
        self.assertEqual(ended["kind"], "failed", ended)
        message = ended["page"]["message"]
        self.assertIn("The Bluetooth search failed. " + sentence, message)
        self.assertNotIn("closer", message)
        return ended["error"]

    def test_bluetooth_missing_off_and_the_configured_logger(self):
        error = self.failed_with("Bluetooth is not available: the computer's Bluetooth service (BlueZ) is not "
                                 "running.")
        self.assertEqual((error["type"], error["code1"]), ("COM_BLE", 5120), error)

        self.bus.start_bluez()
        error = self.failed_with("Bluetooth is not available: this computer has no Bluetooth adapter")
        self.assertEqual(error["code1"], 5121, error)

        adapter = self.bus.mock_call("AddAdapter", "hci0", "test host")
        self.bus.set_powered(adapter, False)
        error = self.failed_with("Bluetooth is switched off.")
        self.assertEqual(error["code1"], 5122, error)

        # On again: of two loggers in range, the one with the maker's id as
        # usb-ids.ini sets it is listed.
        self.bus.set_powered(adapter, True)
        self.bus.mock_call("AddLogger", "hci0", "C0:FF:EE:00:02:01", "Kitchen", dbus.Int16(-52),
                           dbus.UInt16(0x0ED7), dbus.Array(serial_bytes(0x00340201), signature="y"), [SERVICE])
        self.bus.mock_call("AddLogger", "hci0", "C0:FF:EE:00:02:02", "Elsewhere", dbus.Int16(-40),
                           dbus.UInt16(0xFFFF), dbus.Array(serial_bytes(0x00340202), signature="y"), [SERVICE])
        found = self.search()
        self.assertEqual(found["kind"], "found", found)
        self.assertEqual([(logger["serial"], logger["name"]) for logger in found["loggers"]],
                         [("00340201", "Kitchen")])


@unittest.skipUnless(PROGRAM and os.path.exists(PROGRAM), "the program is not built")
@unittest.skipUnless(dbus and ACTIVATION, "python3-dbusmock and the activation stand-in are needed")
class BluetoothThatCannotStartTest(unittest.TestCase):
    """A system bus that starts BlueZ when asked, on a system where the
    bluetooth unit is masked (platform/ble/tests/bluez_activation.py)."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-bluez-start-e2e-")
        self.bus = subprocess.Popen(["/usr/bin/python3", ACTIVATION, os.path.join(self.tmp, "bus"),
                                     "org.freedesktop.systemd1.UnitMasked"], stdout=subprocess.PIPE, text=True)
        env = qvdriver.private_env(self.tmp)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        self.session, self.page, _ = start_program(self.tmp, env, "[Bluetooth]\ncompany=0x0ED7\n")

    def tearDown(self):
        self.session.close()
        self.bus.terminate()
        self.bus.wait()
        self.bus.stdout.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_the_page_says_the_service_is_not_running_and_how_to_start_and_enable_it(self):
        self.page.click("search-ble")
        ended = self.page.events_until({"found", "failed"}, timeout=60)[-1]
        self.assertEqual(ended["kind"], "failed", ended)
        self.assertEqual((ended["error"]["type"], ended["error"]["code1"]), ("COM_BLE", 5120), ended["error"])
        self.assertIn("The Bluetooth search failed. Bluetooth is not available: the computer's Bluetooth service "
                      "(BlueZ) is not running. Start it and have it start with the computer (\"sudo systemctl "
                      "enable --now bluetooth\"; a service shown as masked needs \"sudo systemctl unmask "
                      "bluetooth\" first), then try again.", ended["page"]["message"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
