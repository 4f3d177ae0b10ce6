"""scripts/install-udev-rules.sh on settings files of the test's own, into a
rules file of the test's own (no root needed): one rule per configured USB id,
nothing written for a file with a value that is no id."""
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

RULE = re.compile(r'^SUBSYSTEMS=="usb", ATTRS\{idVendor\}=="([0-9a-f]{4})", '
                  r'ATTRS\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess"$')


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

    def run_script(self, ids, collector=None):
        with open(os.path.join(self.root, "usb-ids.ini"), "w") as f:
            f.write(ids)
        args = [SCRIPT, "--ids", os.path.join(self.root, "usb-ids.ini")]
        if collector is not None:
            with open(os.path.join(self.root, "QvW7_CmnUSB.ini"), "w") as f:
                f.write(collector)
            args += ["--collector", os.path.join(self.root, "QvW7_CmnUSB.ini")]
        return subprocess.run(args + [self.rules], capture_output=True, text=True)

    def rules_written(self):
        with open(self.rules) as f:
            lines = [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]
        pairs = []
        for line in lines:
            match = RULE.match(line)
            self.assertTrue(match, line)
            pairs.append(match.groups())
        return pairs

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
        self.assertIn("6 rules written to " + self.rules, out.stdout)

    def test_sections_that_give_no_rule_are_named(self):
        out = self.run_script("[QvWKL732Com]\nvendor=10c4\n[KL73DCi]\nvendor=10c4\nproduct=ea61\n[Typo]\nvendor=1\n")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(self.rules_written(), [("10c4", "ea61")])
        self.assertIn("section [QvWKL732Com]: it needs vendor= and product=", out.stderr)
        self.assertIn("section [Typo]: no such section", out.stderr)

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
                self.assertEqual(out.returncode, 1)
                self.assertIn(named, out.stderr)
                self.assertIn("nothing written", out.stderr)
                self.assertFalse(os.path.exists(self.rules))
                self.assertEqual(os.listdir(os.path.dirname(self.rules)), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
