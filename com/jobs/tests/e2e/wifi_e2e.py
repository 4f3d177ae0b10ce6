"""The Wi-Fi/LAN loggers on the logger page, end to end in the program,
driven through WebDriver against simulated loggers (QUORVEL_SIM): the search
finds them beside a packet-family logger on the same vendor bus, and the
two bridge models behind their USB-serial bridges; downloads
show rising progress and save klz files through the record-file library,
which xmllint accepts; a cancel leaves no file; the library's failures reach
the page with their codes.

Environment: QV_E2E_PROGRAM (the program), QV_E2E_SHOT (where the screenshot goes).
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from logger_e2e import LoggerScreenTest  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

SHOT = os.environ.get("QV_E2E_SHOT", "")


class WifiLoggerPageTest(LoggerScreenTest):
    scenario = os.path.join(HERE, "wifi.json")
    tmp_prefix = "qv-wifi-e2e-"

    # ---- the road

    def test_search_download_cancel_and_failures(self):
        self.page.click("search")
        found = self.page.events_until({"found", "failed"})[-1]
        self.assertEqual(found["kind"], "found", found)
        by_serial = {}
        for logger in found["loggers"]:
            self.assertNotIn(logger["serial"], by_serial, "listed twice: %r" % logger)
            by_serial[logger["serial"]] = logger
        self.assertEqual(set(by_serial), {"00120101", "0C1A0039", "00360202", "00160303", "001A0404",
                                          "003A0A01", "003C0A02"})
        self.assertEqual((by_serial["00120101"]["model"], by_serial["00120101"]["name"]), ("KL-34wf", "Store 1"))
        self.assertEqual((by_serial["00360202"]["model"], by_serial["00360202"]["name"]), ("KL-38wb", "Kühlraum"))
        # The packet-family logger on the same bus is its own family's.
        self.assertEqual(by_serial["0C1A0039"]["model"], "KL-39U")
        # The bridge models behind their USB-serial bridges.
        self.assertEqual((by_serial["003A0A01"]["model"], by_serial["003A0A01"]["name"]), ("KL34A", "Keller Ost"))
        self.assertEqual(by_serial["003C0A02"]["model"], "KL38A")

        # A whole download: rising progress and a klz file xmllint accepts.
        self.start("00120101", "%LoggerName%_%Serial%")
        events = self.page.events_until({"saved", "failed", "cancelled"})
        self.assertEqual(events[-1]["kind"], "saved", events[-1])
        progress = [e["value"] for e in events if e["kind"] == "progress"]
        self.assertGreaterEqual(len(progress), 2, progress)
        self.assertEqual(progress, sorted(progress))
        self.assertTrue(any(0 < v < 100 for v in progress), progress)
        path = os.path.join(self.saves, "Store 1_00120101.klz")
        self.assertEqual(events[-1]["answer"]["save"], {"isSuccess": True, "path": path})
        klz = self.xmllint(path)
        for text in ("Store 1", "Plant", "Temp", "Humid"):
            self.assertIn(text, klz)
        if SHOT:
            self.session.wait(lambda d: "Download finished" in d.find_element(By.ID, "message").text, 10)
            self.session.driver.save_screenshot(SHOT)

        # A model whose names the logger keeps as UTF-8.
        self.start("00360202", "%LoggerName%_%Serial%")
        done = self.page.events_until({"saved", "failed", "cancelled"})[-1]
        self.assertEqual(done["kind"], "saved", done)
        klz = self.xmllint(os.path.join(self.saves, "Kühlraum_00360202.klz"))
        self.assertIn("Außen", klz)

        # A bridge model: its own job, the same kind of file.
        self.start("003A0A01", "%LoggerName%_%Serial%")
        events = self.page.events_until({"saved", "failed", "cancelled"})
        self.assertEqual(events[-1]["kind"], "saved", events[-1])
        progress = [e["value"] for e in events if e["kind"] == "progress"]
        self.assertEqual(progress, sorted(progress))
        klz = self.xmllint(os.path.join(self.saves, "Keller Ost_003A0A01.klz"))
        for text in ("Keller Ost", "Plant", "Temp"):
            self.assertIn(text, klz)

        # A cancel midway (while the logger holds a packet back) ends with the
        # cancel notice and leaves no file.
        self.start("00120101", "cancelled_%Serial%")
        self.progress_midway()
        ended = self.cancel()
        for e in ended:
            if e["kind"] == "cancelled":
                notice = e.get("notice") or e.get("error")
                self.assertEqual((notice["class"], notice["api"]), ("cancel", "app.com.KL3wf.getRecord"))
        self.assertEqual([n for n in os.listdir(self.saves) if n.startswith("cancelled")], [])

        # The library's failures reach the page with the family's codes.
        for serial, code1, code2, kind in (("00160303", 6203, None, "COM_EMPTY_RECDATA"),
                                           ("001A0404", 6203, -10, "COM_USB"),
                                           ("003C0A02", 9999, None, "COM_EMPTY_RECDATA")):
            self.start(serial, "failed_%Serial%")
            failed = self.page.events_until({"saved", "failed", "cancelled"})[-1]
            self.assertEqual(failed["kind"], "failed", failed)
            error = failed["error"]
            self.assertEqual((error["type"], error["code1"], error.get("code2")), (kind, code1, code2), error)
        self.assertEqual([n for n in os.listdir(self.saves) if n.startswith("failed")], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
