"""Base stations and KL366W loggers end to end in the program, against
simulated devices, driven through WebDriver on the logger page.

The scenario (basestations.json) puts base stations on bridge ports, one of
them held by another program, each with a remote unit in its optical window
(the first also hears units over the air), and two KL366W loggers. The test
searches, downloads through an optical window and from a KL366W logger with
progress, saves klz files that xmllint reads, cancels a download, and reads
the codes of a refused command and a failing logger.

Environment: QV_E2E_PROGRAM (the program), QV_E2E_SHOT (where the screenshot
goes).
"""
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from logger_e2e import LoggerScreenTest, Page  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

SHOT = os.environ.get("QV_E2E_SHOT", "")


def xml_well_formed(path):
    return subprocess.run(["xmllint", "--noout", path], capture_output=True).returncode == 0


class StationPage(Page):
    """The logger page; an event that does not come reports what the page says."""

    def event(self, timeout=60):
        try:
            return super().event(timeout)
        except Exception:
            message = self.driver.find_element(By.ID, "message").text
            raise AssertionError("no event from the page within %ss; the page says: %r" % (timeout, message))


class BaseStationPageTest(LoggerScreenTest):
    scenario = os.path.join(HERE, "basestations.json")
    tmp_prefix = "qv-basestation-e2e-"
    page_class = StationPage

    def download(self, serial, file_name):
        self.start(serial, file_name)
        return self.page.events_until({"saved", "failed", "cancelled"})

    def test_search_download_save_cancel_and_faults(self):
        self.page.click("search")
        found = self.page.events_until({"found", "failed"})[-1]
        self.assertEqual(found["kind"], "found", found)
        by_serial = {logger["serial"]: logger for logger in found["loggers"] if "state" not in logger}
        # The units in the windows of the stations on ports 2, 5, 6 and 8 (the
        # one on port 4 is held by another program and the stations after it
        # keep their own ports), and the two KL366W loggers; no unit heard over
        # the air, and no station itself. The held station is listed as busy.
        self.assertEqual(set(by_serial), {"00840001", "00840003", "00840004", "00840005", "00700001", "00700002"})
        busy = [logger for logger in found["loggers"] if "state" in logger]
        self.assertEqual([(b["state"], b["comInfo"]["port"]) for b in busy], [("busy", 4)])
        cold = by_serial["00840001"]
        self.assertEqual((cold["model"], cold["name"], cold["optical"], cold["usb"]),
                         ("WKL769B", "Cold room", True, False))
        self.assertEqual((cold["comInfo"]["serial"], cold["comInfo"]["port"], cold["comInfo"]["model"]),
                         ("009A0001", 2, "WKL-766C"))
        self.assertEqual(by_serial["00840003"]["comInfo"]["port"], 5)
        office = by_serial["00700001"]
        self.assertEqual((office["model"], office["name"], office["usb"], office["comInfo"]["port"]),
                         ("KL-364NW", "Office", True, 7))
        rows = [r.text for r in self.session.driver.find_elements(By.CSS_SELECTOR, "#found tbody tr")]
        self.assertTrue(any("Optical window of WKL-766C \u201cHall\u201d (port 2)" in r for r in rows), rows)

        # Through the optical window: rising progress, a klz file through the record-file library.
        events = self.download("00840001", "%LoggerName%_%Serial%")
        self.assertEqual(events[-1]["kind"], "saved", events[-1])
        progress = [e["value"] for e in events if e["kind"] == "progress"]
        self.assertTrue(progress and progress == sorted(progress) and progress[-1] <= 100, progress)
        save = events[-1]["answer"]["save"]
        path = os.path.join(self.saves, "Cold room_00840001.klz")
        self.assertEqual(save, {"isSuccess": True, "path": path})
        self.assertTrue(events[-1]["answer"]["isSuccess"])
        self.assertTrue(xml_well_formed(path), path)
        with open(path, encoding="utf-8") as f:
            klz = f.read()
        self.assertIn("009A0001", klz)  # the base station
        if SHOT:
            self.session.wait(lambda d: "Download finished" in d.find_element(By.ID, "message").text, 10)
            self.session.driver.save_screenshot(SHOT)

        # The KL366W logger.
        events = self.download("00700001", "%LoggerName%_%Serial%")
        self.assertEqual(events[-1]["kind"], "saved", events[-1])
        path = os.path.join(self.saves, "Office_00700001.klz")
        self.assertEqual(events[-1]["answer"]["save"], {"isSuccess": True, "path": path})
        self.assertTrue(xml_well_formed(path), path)
        progress = [e["value"] for e in events if e["kind"] == "progress"]
        self.assertTrue(progress and progress == sorted(progress), progress)

        # A cancel during a slow download: the query ends as cancelled once
        # its exchange is done, and no file is left.
        self.download_started("00840003", "cancelled_%Serial%")
        # The program's notice follows once the job has stopped (after its
        # running exchange, before any save).
        self.cancel(notice_timeout=60)
        self.assertEqual([n for n in os.listdir(self.saves) if n.startswith("cancelled")], [])

        # A station that refuses the download command (10000 with its status,
        # inside the answer's message), a logger that fails its download.
        refused = self.download("00840004", "failed_%Serial%")[-1]
        self.assertEqual(refused["kind"], "failed", refused)
        detail = json.loads(refused["error"]["message"])
        self.assertEqual((detail["code"], detail["status"]), (10000, 20001), detail)
        self.assertIn("base station refused a command (code 10000, status 20001)", refused["page"]["message"])
        failed = self.download("00700002", "failed_%Serial%")[-1]
        self.assertEqual(failed["kind"], "failed", failed)
        error = failed["error"]
        self.assertEqual((error["type"], error["code1"], error.get("code2")), ("API_EXECUTE", 15203, 30002), error)
        self.assertIn("refused the download", failed["page"]["message"])
        empty = self.download("00840005", "failed_%Serial%")[-1]
        self.assertEqual(empty["kind"], "saved", empty)
        self.assertEqual(empty["answer"]["save"]["code1"], 905)
        self.assertEqual(empty["answer"]["error"]["code1"], 17010)
        self.assertIn("no readings", empty["page"]["message"])
        self.assertEqual([n for n in os.listdir(self.saves) if n.startswith("failed")], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
