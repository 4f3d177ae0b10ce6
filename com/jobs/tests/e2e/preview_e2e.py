"""The logger screen's "Next file" preview against what each download saves,
for every logger of the demo scenario, driven through WebDriver.

The program runs on the demo scenario (sim/scenarios/demo.json, without its
pauses); the window has the program's own size (1024x700). For each logger
the page lists, on USB, in an optical window, in front of a cable or a
collector and over Bluetooth LE, the test reads the preview, downloads the
logger and checks that the saved file is the one the preview named, name
and extension.

Environment: QV_E2E_PROGRAM (the program), QV_DEMO_SCENARIO (the demo
scenario).
"""
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from logger_e2e import LoggerScreenTest  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

DEMO = os.environ.get("QV_DEMO_SCENARIO", os.path.join(HERE, "..", "..", "..", "..", "sim", "scenarios",
                                                          "demo.json"))
PATTERN = "%LoggerName%_%Serial%"
# What the user types for the Bluetooth LE loggers: the locked one's
# password; the first link generation always takes four digits.
PASSWORDS = {"KL24": "0000", "KL28": "0000", "KL27": "0000"}


def demo_loggers():
    """The serials the screen lists for the demo: the USB ones (a base
    station by the logger in its window) and the Bluetooth LE ones."""
    with open(DEMO, encoding="utf-8") as f:
        devices = json.load(f)["devices"]
    usb, ble = [], {}
    for d in devices:
        if d["family"] == "ble":
            ble[d["serial"]] = d.get("password") or PASSWORDS.get(d.get("model"), "")
        elif "window" in d:
            usb.append(d["window"]["serial"])
        else:
            usb.append(d["serial"])
    return usb, ble


class PreviewTest(LoggerScreenTest):
    tmp_prefix = "qv-preview-e2e-"

    @classmethod
    def setUpClass(cls):
        # The demo without its pauses.
        with open(DEMO, encoding="utf-8") as f:
            scenario = json.load(f)
        scenario["timeScale"] = 0
        handle, cls.scenario = tempfile.mkstemp(prefix="qv-preview-demo-", suffix=".json")
        with os.fdopen(handle, "w", encoding="utf-8") as f:
            json.dump(scenario, f)

    @classmethod
    def tearDownClass(cls):
        os.unlink(cls.scenario)

    def field(self, element_id, text):
        box = self.session.driver.find_element(By.ID, element_id)
        box.clear()
        if text:
            box.send_keys(text)

    def preview_then_download(self, serial, password=""):
        """The preview for the logger, and the path its download saved."""
        self.page.choose(serial)
        self.field("password", password)
        self.field("file-name", PATTERN)
        preview = self.session.driver.find_element(By.ID, "file-preview").text
        self.page.click("start")
        ended = self.page.events_until({"saved", "failed", "cancelled"}, timeout=180)[-1]
        self.assertEqual(ended["kind"], "saved", ended)
        save = ended["answer"]["save"]
        self.assertTrue(save["isSuccess"], save)
        self.assertTrue(os.path.isfile(save["path"]), save)
        return preview, save["path"]

    def test_the_preview_names_the_saved_file_for_every_demo_logger(self):
        self.assertEqual(self.session.script("return [window.outerWidth, window.outerHeight];"), [1024, 700])
        usb, ble = demo_loggers()
        listed = [logger["serial"] for logger in self.session.script("return loggerPage.state().loggers;")]
        self.assertEqual(sorted(listed), sorted(usb))
        for serial in usb:
            with self.subTest(serial=serial):
                preview, saved = self.preview_then_download(serial)
                self.assertEqual(preview, saved)
                self.assertTrue(os.path.basename(saved).endswith("_%s.%s" % (serial, saved.rsplit(".", 1)[1])),
                                saved)

        # The Bluetooth LE loggers, heard by a search of their own (which,
        # without the scenario's pauses, listens no time at all).
        self.field("ble-seconds", "5")
        self.page.click("search-ble")
        ended = self.page.events_until({"stopped", "found", "failed"}, timeout=60)[-1]
        self.assertIn(ended["kind"], ("stopped", "found"), ended)
        # The list holds both searches' rows; the Bluetooth ones are its own.
        heard = [logger["serial"] for logger in ended["loggers"] if logger.get("source") == "ble"]
        self.assertEqual(sorted(heard), sorted(ble))
        for serial, password in ble.items():
            with self.subTest(serial=serial):
                preview, saved = self.preview_then_download(serial, password)
                self.assertEqual(preview, saved)
        self.assertEqual(len(os.listdir(self.saves)), len(usb) + len(ble))


if __name__ == "__main__":
    unittest.main(verbosity=2)
