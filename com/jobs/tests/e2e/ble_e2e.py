"""The logger page's Bluetooth search and downloads end to end in the program,
against simulated Bluetooth LE loggers of both link generations, driven
through WebDriver.

The page lists every logger the moment it is heard and keeps the list when
the search is stopped; each of the five families is then downloaded (locked
ones with their password) and saved as a klz file that xmllint reads; a
wrong password, a cancel and a logger that goes away midway each end with
their answer and leave no file.

Environment: QV_E2E_PROGRAM (the program), QV_E2E_BLE_SHOT (where the
screenshot of the heard loggers goes).
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from logger_e2e import LoggerScreenTest  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

SHOT = os.environ.get("QV_E2E_BLE_SHOT", "")


class BluetoothPageTest(LoggerScreenTest):
    scenario = os.path.join(HERE, "ble-loggers.json")
    tmp_prefix = "qv-ble-e2e-"

    # ---- the page

    def type(self, element_id, text):
        # An empty text only clears the field.
        field = self.session.driver.find_element(By.ID, element_id)
        field.clear()
        if text:
            field.send_keys(text)

    def rows(self):
        return self.session.script(
            "return Array.from(document.querySelectorAll('#found tbody tr'))"
            ".map(function (tr) { return Array.from(tr.cells).map(function (td) { return td.textContent; }); });")

    def download(self, serial, password="", file_name="%LoggerName%_%Serial%"):
        self.page.choose(serial)
        self.type("password", password)
        self.type("file-name", file_name)
        self.page.click("start")

    # ---- the test

    def test_search_as_heard_then_download_every_family(self):
        # The search lists each logger as it is heard, while it still listens.
        self.type("ble-seconds", "60")
        self.page.click("search-ble")
        heard = {}
        while len(heard) < 7:
            e = self.page.event(30)
            self.assertEqual(e["kind"], "heard", e)
            heard[e["logger"]["serial"]] = e["logger"]
        self.assertTrue(self.session.driver.find_element(By.ID, "search-ble").get_attribute("disabled"))
        self.assertIn("heard so far", self.session.driver.find_element(By.ID, "search-status").text)
        self.assertEqual(heard["002C0101"]["model"], "KL24")
        self.assertEqual(heard["002C0101"]["name"], "Greenhouse")
        self.assertEqual(heard["002C0101"]["rssi"], -48)
        self.assertTrue(heard["002C0101"]["locked"])
        self.assertEqual(heard["00C30104"]["model"], "WKL767B-mA")
        rows = {r[3]: r for r in self.rows()}
        self.assertEqual(rows["00340102"][4], "Bluetooth -61 dBm, locked")
        self.assertEqual(rows["003A0103"][4], "Bluetooth -70 dBm")
        if SHOT:
            # The rows are in the page; the screenshot follows the next frame painted.
            self.session.async_script("requestAnimationFrame(function () { requestAnimationFrame(done); });")
            self.session.driver.save_screenshot(SHOT)

        # Stop: the search ends with the stop's answer (its own minute would
        # end it as "found") and what was heard stays listed.
        self.page.click("stop-ble")
        stopped = self.page.events_until({"stopped", "found", "failed"}, timeout=60)[-1]
        self.assertEqual(stopped["kind"], "stopped", stopped)
        self.assertEqual(len(stopped["loggers"]), 7)
        self.assertFalse(stopped["page"]["busy"])

        # Every family downloads and saves its klz file; the locked ones with
        # their password.
        for serial, password, name in (("002C0101", "2468", "Greenhouse"), ("00340102", "1234", "Kitchen"),
                                       ("003A0103", "", "Freezer"), ("00C30104", "", "Pumphall"),
                                       ("00440105", "1234", "Office")):
            self.download(serial, password)
            events = self.page.events_until({"saved", "failed", "cancelled"})
            self.assertEqual(events[-1]["kind"], "saved", events[-1])
            answer = events[-1]["answer"]
            self.assertTrue(answer["isSuccess"], answer)
            path = os.path.join(self.saves, "%s_%s.klz" % (name, serial))
            self.assertEqual(answer["save"], {"isSuccess": True, "path": path})
            self.xmllint(path)
            progress = [e["value"] for e in events if e["kind"] == "progress"]
            self.assertTrue(progress, serial)
            self.assertEqual(progress, sorted(progress), serial)
            self.assertEqual(progress[-1], 100, serial)

        # A wrong password: the logger refuses it, nothing is saved.
        self.download("00340102", "9999", "refused_%Serial%")
        refused = self.page.events_until({"saved", "failed", "cancelled"})[-1]
        self.assertEqual(refused["kind"], "failed", refused)
        self.assertEqual((refused["error"]["type"], refused["error"]["code1"]), ("COM_AUTH", 17002))
        self.assertIn("refused the password", refused["page"]["message"])

        # A cancel in the middle of a download (the largest logger's) leaves no file.
        self.download("00340107", "", "cancelled_%Serial%")
        first = self.page.events_until({"progress", "saved", "failed"})[-1]
        self.assertEqual(first["kind"], "progress", first)
        self.page.click("cancel")
        ended = self.page.events_until({"saved", "failed", "cancelled"})[-1]
        self.assertEqual(ended["kind"], "cancelled", ended)
        self.assertEqual(ended["page"]["sentence"], "The download was cancelled. No file was saved.")

        # A logger that goes away in the middle of its download.
        self.download("00360106", "", "gone_%Serial%")
        gone = self.page.events_until({"saved", "failed", "cancelled"})[-1]
        self.assertEqual(gone["kind"], "failed", gone)
        error = gone["error"]
        self.assertEqual((error["type"], error["code1"], error["code2"]), ("COM_ERROR", 17004, 5111))
        self.assertIn("broke off", gone["page"]["message"])

        # Once no query of the page runs, every job has ended: a late write
        # of the cancelled one would be there.
        self.session.wait(lambda _: self.session.async_script(
            "app.getQueryCount({}, done, function () { done(-1); });") == 0, 10, "a job is still running")
        left = sorted(os.listdir(self.saves))
        self.assertEqual([n for n in left if n.split("_")[0] in ("refused", "cancelled", "gone")], [], left)


if __name__ == "__main__":
    unittest.main(verbosity=2)
