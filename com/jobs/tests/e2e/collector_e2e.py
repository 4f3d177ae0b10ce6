"""The collector-family loggers end to end in the program, driven through
WebDriver.

WebKitWebDriver starts the program with QUORVEL_SIM naming a scenario of
collector-family loggers behind simulated USB-serial ports: loggers on
optical cables (KL76U8) and behind collectors (KL73DCi). The test works the
logger page with clicks: the search lists every logger behind its port, a
cable logger saves klx and a collector logger pv5 with the scale from its
memo (read back with the project's readers), each with rising progress; a
block-number mismatch, two failed blocks, a refused model and a cancel
between blocks each end with their answer and leave no file.

Environment: QV_E2E_PROGRAM (the program), QV_COLLECTOR_CHECK (the klx/pv5
reader check), QV_E2E_SHOT (where the screenshot goes).
"""
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from logger_e2e import LoggerScreenTest  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

CHECK = os.environ.get("QV_COLLECTOR_CHECK", "")
SHOT = os.environ.get("QV_E2E_SHOT", "")

# serial: (model, name, connection model, port)
LOGGERS = {
    "00283A11": ("KL-78i", "Freezer", "KL-76U8", 3),
    "002A1234": ("KL-77i-V", "Press 2", "KL-73DCi", 4),
    "00283B01": ("KL-78i", "Misnum", "KL-76U8", 5),
    "002A2222": ("KL-77i", "Noisy", "KL-73DCi", 6),
    "002C0001": ("KL24", "Other", "KL-76U8", 7),
    "00283C01": ("KL-78i", "Slow", "KL-76U8", 8),
}


class CollectorLoggerPageTest(LoggerScreenTest):
    scenario = os.path.join(HERE, "collector_loggers.json")
    tmp_prefix = "qv-collector-e2e-"

    def download(self, serial, file_name="%Serial%"):
        self.start(serial, file_name)
        return self.page.events_until({"saved", "failed", "cancelled"})

    def check(self, path, records):
        out = subprocess.run([CHECK, path, str(records)], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        return json.loads(out.stdout)

    def files_of(self, serial):
        return [n for n in os.listdir(self.saves) if serial in n]

    def test_search_download_failures_and_cancel(self):
        p = self.page
        p.click("search")
        found = p.events_until({"found", "failed"})[-1]
        self.assertEqual(found["kind"], "found", found)
        listed = {logger["serial"]: (logger["model"], logger["name"], logger["comInfo"]["model"],
                                     logger["comInfo"]["port"]) for logger in found["loggers"]}
        self.assertEqual(listed, LOGGERS)
        self.assertTrue(all(logger["optical"] and not logger["usb"] for logger in found["loggers"]))
        connections = [c.text for c in self.session.driver.find_elements(
            By.CSS_SELECTOR, "#found tbody tr td:nth-child(5)")]
        self.assertIn("Optical cable (port 3)", connections)
        self.assertIn("Collector (port 4)", connections)

        # The cable logger: rising progress and a klx file with the logger's readings.
        for serial, extension, records in (("00283A11", "klx", 6000), ("002A1234", "pvx", 2500)):
            with self.subTest(serial=serial):
                events = self.download(serial)
                self.assertEqual(events[-1]["kind"], "saved", events[-1])
                answer = events[-1]["answer"]
                self.assertTrue(answer["isSuccess"], answer)
                progress = [e["value"] for e in events if e["kind"] == "progress"]
                self.assertEqual(progress, sorted(progress))
                self.assertTrue(any(0 < v < 100 for v in progress), progress)
                path = os.path.join(self.saves, "%s.%s" % (serial, extension))
                self.assertEqual(answer["save"], {"isSuccess": True, "path": path})
                check = self.check(path, records)
                self.assertEqual(check["count"], records)
                self.assertEqual(check["name"], LOGGERS[serial][1])
                if extension == "pvx":
                    self.assertEqual((check["scale"], check["offset"], check["unit"]), (2.0, -1.5, "kPa"))
                if SHOT and serial == "00283A11":
                    self.session.wait(lambda d: "Download finished" in d.find_element(By.ID, "message").text, 10)
                    self.session.driver.save_screenshot(SHOT)

        # Failures: the job's code, what the page makes of it, and no file.
        for serial, code, told in (("00283B01", 7207, "arrived out of order"),
                                   ("002A2222", 22108, "The link to the logger kept failing")):
            with self.subTest(serial=serial):
                events = self.download(serial)
                self.assertEqual(events[-1]["kind"], "failed", events[-1])
                self.assertEqual(events[-1]["error"]["code1"], code, events[-1])
                self.assertIn(told, events[-1]["page"]["sentence"])
                self.assertIn("Check the cable", events[-1]["page"]["sentence"])
                self.assertIn("code %d" % code, events[-1]["page"]["detail"])
                self.assertEqual(self.files_of(serial), [])
        events = self.download("002C0001")
        self.assertEqual(events[-1]["kind"], "failed", events[-1])
        self.assertIn("comInfo(KL24)", json.dumps(events[-1]["error"], ensure_ascii=False))
        self.assertEqual(self.files_of("002C0001"), [])

        # A cancel between blocks: the cancel notice, and no file.
        self.download_started("00283C01", "%Serial%")
        ended = self.cancel()
        notices = [e["notice"] for e in ended if e["kind"] == "cancelled" and "notice" in e]
        self.assertEqual(notices[0]["api"], "app.com.KL76U8.getRecord")
        self.assertEqual(self.files_of("00283C01"), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
