"""scripts/install-udev-rules.sh on settings files of the test's own, into a
rules file of the test's own (no root needed): two rules per configured USB id
(its tty and its USB device node), for the active local session or a group;
nothing written for a file with a value that is no id, and no control
character of a path or a file let through to the rules or the terminal."""
import grp
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "install-udev-rules.sh")
# The device families' sections the build writes beside the programs.
SECTIONS = os.environ.get("QV_USB_ID_SECTIONS", "")

IDS = """; bridges of the test
[QvWKL732Com]
vendor=10c4
product=EA60
[qvkl32uicom]
vendor = 0x10C4
product = ea60
[KL76U8]
vendor=0403
product=6001
[QvWKL766Comm]
vendor=0f76
[QvWKL766Comm-2]
vendor=0f77
[WKL766]
product=0766
[WKL73U_01_DLL]
vendor=1234
product=0201
[Bluetooth]
company=0x0ED7
"""

# The two rules of one id: the tty below the USB device, and the USB device
# node itself (nothing else below the device), each with what it grants.
TTY_RULE = re.compile(r'^SUBSYSTEM=="tty", SUBSYSTEMS=="usb", ATTRS\{idVendor\}=="([0-9a-f]{4})", '
                      r'ATTRS\{idProduct\}=="([0-9a-f]{4})", (.+)$')
USB_RULE = re.compile(r'^SUBSYSTEM=="usb", ENV\{DEVTYPE\}=="usb_device", ATTR\{idVendor\}=="([0-9a-f]{4})", '
                      r'ATTR\{idProduct\}=="([0-9a-f]{4})", (.+)$')
SEAT = 'TAG+="uaccess"'


class InstallUdevRules(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="qv-udev-")
        self.root = self.dir.name
        self.rules = os.path.join(self.root, "rules.d", "70-quorvel-loggers.rules")
        os.makedirs(os.path.dirname(self.rules))
        if SECTIONS:
            shutil.copy(SECTIONS, self.root)

    def tearDown(self):
        self.dir.cleanup()

    def run_script(self, ids, collector=None, folder=None, options=()):
        folder = folder or self.root
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "usb-ids.ini"), "w") as f:
            f.write(ids)
        args = [SCRIPT, *options, "--ids", os.path.join(folder, "usb-ids.ini")]
        if collector is not None:
            with open(os.path.join(folder, "QvW7_CmnUSB.ini"), "w") as f:
                f.write(collector)
            args += ["--collector", os.path.join(folder, "QvW7_CmnUSB.ini")]
        # Bytes: what reaches the terminal is checked as it is.
        out = subprocess.run(args + [self.rules], capture_output=True, timeout=60)
        return subprocess.CompletedProcess(out.args, out.returncode, out.stdout.decode(errors="replace"),
                                           out.stderr.decode(errors="replace"))

    def rules_written(self, grant=SEAT):
        """The ids the rules give, each checked to come as a tty rule and a
        USB device rule that grant the same."""
        with open(self.rules) as f:
            lines = [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]
        self.assertEqual(len(lines) % 2, 0, lines)
        pairs = []
        for tty, usb in zip(lines[0::2], lines[1::2]):
            tty_match, usb_match = TTY_RULE.match(tty), USB_RULE.match(usb)
            self.assertTrue(tty_match and usb_match, (tty, usb))
            self.assertEqual(tty_match.groups(), usb_match.groups())
            self.assertEqual(tty_match.group(3), grant)
            pairs.append(tty_match.groups()[:2])
        return pairs

    def assert_nothing_written(self, out):
        self.assertEqual(out.returncode, 1, out.stderr)
        self.assertIn("nothing written", out.stderr)
        self.assertFalse(os.path.exists(self.rules))
        self.assertEqual(os.listdir(os.path.dirname(self.rules)), [])

    def test_one_rule_per_configured_id(self):
        out = self.run_script(IDS, "[MachineKind]\nUSBInstanceCount=1\npidName=pid_0202\n")
        self.assertEqual(out.returncode, 0, out.stderr)
        # The two display families share one id; a station family's product
        # goes with the vendor of each link section; the collector transport's
        # product with the collector's vendor.
        self.assertEqual(sorted(self.rules_written()), sorted([
            ("10c4", "ea60"), ("0403", "6001"), ("0f76", "0766"), ("0f77", "0766"), ("1234", "0201"),
            ("1234", "0202")]))
        self.assertEqual(oct(os.stat(self.rules).st_mode & 0o777), "0o644")
        self.assertIn("12 rules written to " + self.rules, out.stdout)

    def test_group_gives_the_devices_to_a_group_for_users_away_from_the_seat(self):
        group = grp.getgrgid(os.getgid()).gr_name
        out = self.run_script("[QvWKL732Com]\nvendor=10c4\nproduct=ea60\n", options=("--group", group))
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(self.rules_written('GROUP="%s", MODE="0660"' % group), [("10c4", "ea60")])
        os.remove(self.rules)
        for name, why in (("no-such-group-of-qv", 'there is no group "no-such-group-of-qv"'),
                          ("Bad Name", '"Bad Name" is not a group name')):
            with self.subTest(group=name):
                out = self.run_script("[QvWKL732Com]\nvendor=10c4\nproduct=ea60\n", options=("--group", name))
                self.assert_nothing_written(out)
                self.assertIn(why, out.stderr)

    def test_no_control_character_reaches_the_rules_or_the_terminal(self):
        ids = "[QvWKL732Com]\nvendor=10c4\nproduct=ea60\n"
        # A checkout folder whose name holds a line of its own for the rules.
        planted = os.path.join(self.root, 'checkout\nRUN+="/bin/sh -c id"\n')
        out = self.run_script(ids, folder=planted)
        self.assert_nothing_written(out)
        self.assertIn('checkout?RUN+="/bin/sh -c id"?/usb-ids.ini" holds a control character', out.stderr)
        self.assertNotIn("\n" + 'RUN+=', out.stderr)
        # Escape sequences in the file: in a value, a section name, or the collector's file.
        for text, collector, named in (
                ("[QvWKL732Com]\nvendor=\x1b]0;owned\x07\nproduct=ea60\n", None, "usb-ids.ini, line 2"),
                ("[QvWKL732Com\x1b[2J]\nvendor=10c4\nproduct=ea60\n", None, "usb-ids.ini, line 1"),
                (ids, "[MachineKind]\npidName=pid_\x1b[1m0202\n", "QvW7_CmnUSB.ini, line 2")):
            with self.subTest(named=named):
                out = self.run_script(text, collector)
                self.assert_nothing_written(out)
                self.assertIn(named + ": the line holds a control character", out.stderr)
                self.assertNotIn("\x1b", out.stderr + out.stdout)
        # A comment may hold anything: it reaches nothing.
        self.assertEqual(self.run_script("; \x1b[31m red\n" + ids).returncode, 0)

    def test_settings_files_that_would_never_end_are_refused(self):
        fifo = os.path.join(self.root, "fifo.ini")
        os.mkfifo(fifo)
        for path in (fifo, "/dev/zero"):
            with self.subTest(path=path):
                out = subprocess.run([SCRIPT, "--ids", path, self.rules], capture_output=True, text=True, timeout=60)
                self.assert_nothing_written(out)
                self.assertIn(path + " is no regular file of at most 1 MiB", out.stderr)

    def test_sections_that_give_no_rule_are_named(self):
        out = self.run_script("[QvWKL732Com]\nvendor=10c4\n[KL73DCi]\nvendor=10c4\nproduct=ea61\n[Typo]\nvendor=1\n"
                              "[QvWKL766Comm]\nvendor=0f76\n[WKL766BW]\nvendor=0f77\nproduct=0768\n")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(self.rules_written(), [("10c4", "ea61")])
        self.assertIn("section [QvWKL732Com]: it needs vendor= and product=", out.stderr)
        self.assertIn("section [Typo]: no such section", out.stderr)
        # As the programs read it: a station family's vendor is none the
        # base-station link looks under, and the section is not used.
        self.assertIn("section [WKL766BW], line 11: vendor= is not read in this section", out.stderr)

    def test_the_family_sections_come_from_the_list_beside_the_ids(self):
        with open(os.path.join(self.root, "usb-id-sections.txt"), "w") as f:
            f.write("# a family of the test\nNewFamily vendor-product\nNewStation product\n")
        out = self.run_script("[NewFamily]\nvendor=1a2b\nproduct=0739\n[QvWKL766Comm]\nvendor=0f76\n"
                              "[NewStation]\nproduct=0766\n[QvWKL732Com]\nvendor=10c4\nproduct=ea60\n")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(sorted(self.rules_written()), [("0f76", "0766"), ("1a2b", "0739")])
        self.assertIn("section [QvWKL732Com]: no such section", out.stderr)

    def test_a_value_that_is_no_id_writes_nothing(self):
        for ids, collector, named in (
                ("[KL76U8]\nvendor=04o3\nproduct=6001\n", None, "section [KL76U8]: vendor=\"04o3\""),
                ("[WKL73U_01_DLL]\nvendor=1234\nproduct=0201\n", "[MachineKind]\npidName=0202\n",
                 "QvW7_CmnUSB.ini, section [MachineKind]: pidName=\"0202\"")):
            with self.subTest(named=named):
                out = self.run_script(ids, collector)
                self.assertIn(named, out.stderr)
                self.assert_nothing_written(out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
