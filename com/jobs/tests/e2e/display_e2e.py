"""The display loggers end to end in the program, driven through WebDriver.

WebKitWebDriver starts the program with QUORVEL_SIM naming a scenario of four
simulated display loggers behind simulated USB-serial ports (one of each
family). The test works the logger page with clicks: the search lists the
four models with their names, each downloads with rising progress and saves
its file (klz through the record-file library for WKL732 and WKL730, klx for
KL32Ui, pv5 for KL30Ui), read back with the project's readers; a cancel
leaves no file.

Environment: QV_E2E_PROGRAM (the program), QV_DISPLAY_CHECK (the klx/pv5
reader check), QV_E2E_SHOT (where the screenshot goes).
"""
import json
import os
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from logger_e2e import LoggerScreenTest  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

CHECK = os.environ.get("QV_DISPLAY_CHECK", "")
SHOT = os.environ.get("QV_E2E_SHOT", "")

# serial: (model text, name, extension, channels, records)
LOGGERS = {
    "00C00123": ("WKL-732", "Lab 1", "klz", 4, 8000),
    "00C40456": ("WKL-730", "Lab 2", "klz", 3, 8000),
    "000A0789": ("KL-32Ui", "Greenhouse east wing", "iur", 4, 6000),
    "000E0ABC": ("KL-30Ui", "Meeting room", "thc", 3, 8000),
}


class DisplayLoggerPageTest(LoggerScreenTest):
    scenario = os.path.join(HERE, "display_loggers.json")
    tmp_prefix = "qv-display-e2e-"

    def check_binary(self, path, channels, records):
        out = subprocess.run([CHECK, path, str(channels), str(records)], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        return json.loads(out.stdout)

    def check_klz(self, path, serial, channels, records):
        self.xmllint(path)
        root = ElementTree.parse(path).getroot()
        self.assertEqual(root.get("format"), "recorded_data")
        self.assertEqual(root.find("base/serial").text, serial)
        counts = [int(ch.find("count").text) for ch in root.findall("ch")]
        # The radio light logger adds its two cumulative values as channels of one value each.
        self.assertEqual(counts, [records] * channels + ([1, 1] if channels == 4 else []))

    def test_search_download_every_family_and_cancel(self):
        p = self.page
        p.click("search")
        found = p.events_until({"found", "failed"})[-1]
        self.assertEqual(found["kind"], "found", found)
        listed = {logger["serial"]: (logger["model"], logger["name"]) for logger in found["loggers"]}
        self.assertEqual(listed, {serial: spec[:2] for serial, spec in LOGGERS.items()})
        self.assertTrue(all(logger["usb"] and logger["comInfo"]["port"] >= 1 for logger in found["loggers"]))

        for serial, (model, name, extension, channels, records) in LOGGERS.items():
            with self.subTest(model=model):
                self.start(serial, "%Serial%")
                events = p.events_until({"saved", "failed", "cancelled"})
                self.assertEqual(events[-1]["kind"], "saved", events[-1])
                progress = [e["value"] for e in events if e["kind"] == "progress"]
                self.assertEqual(progress, sorted(progress))
                self.assertTrue(any(0 < v < 100 for v in progress), progress)
                path = os.path.join(self.saves, "%s.%s" % (serial, extension))
                self.assertEqual(events[-1]["answer"]["save"], {"isSuccess": True, "path": path})
                if extension == "klz":
                    self.check_klz(path, serial, channels, records)
                else:
                    check = self.check_binary(path, channels, records)
                    self.assertEqual(check["counts"], [records] * channels)
                if SHOT and serial == "000A0789":
                    self.session.wait(lambda d: "Download finished" in d.find_element(By.ID, "message").text, 10)
                    self.session.driver.save_screenshot(SHOT)

        # A cancel midway ends with the cancel notice and leaves no file.
        self.download_started("000E0ABC", "cancelled_%Serial%")
        ended = self.cancel()
        notices = [e["notice"] for e in ended if e["kind"] == "cancelled" and "notice" in e]
        self.assertEqual(notices[0]["api"], "app.com.KL30Ui.getRecord")
        self.assertEqual([n for n in os.listdir(self.saves) if n.startswith("cancelled")], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
