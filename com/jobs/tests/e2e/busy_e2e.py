"""A logger on a port that another program holds, on the logger screen of
the program, driven through WebDriver.

The scenario has two display loggers behind simulated USB-serial ports; the
port of one is held by another program. The search lists the free one as a
logger and the held one as a device in use by another program, which
cannot be chosen for a download.

Environment: QV_E2E_PROGRAM (the program).
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from logger_e2e import LoggerScreenTest  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402


class BusyLoggerTest(LoggerScreenTest):
    scenario = os.path.join(HERE, "busy_loggers.json")
    tmp_prefix = "qv-busy-e2e-"

    def test_the_busy_logger_is_listed_as_busy(self):
        self.page.click("search")
        found = self.page.events_until({"found", "failed"})[-1]
        self.assertEqual(found["kind"], "found", found)
        [free] = [logger for logger in found["loggers"] if "state" not in logger]
        [busy] = [logger for logger in found["loggers"] if "state" in logger]
        self.assertEqual((free["serial"], free["model"], free["name"]), ("00C00123", "WKL-732", "Lab 1"))
        self.assertEqual((busy["state"], busy["model"]), ("busy", "KL-30Ui"))
        port = busy["comInfo"]["port"]

        rows = self.session.driver.find_elements(By.CSS_SELECTOR, "#found tbody tr")
        texts = [row.text for row in rows]
        [row] = [r for r, text in zip(rows, texts) if "in use by another program" in text]
        self.assertIn("KL-30Ui", row.text)
        self.assertIn("USB port %d: in use by another program" % port, row.text)
        self.assertIn("1 logger found. 1 more device is there but cannot be reached",
                      self.session.driver.find_element(By.ID, "search-status").text)
        # It cannot be chosen: the free logger stays chosen.
        row.find_elements(By.TAG_NAME, "td")[1].click()
        chosen = self.session.script("return loggerPage.state().chosen;")
        self.assertEqual(found["loggers"][chosen]["serial"], "00C00123")
        self.assertTrue(row.find_element(By.TAG_NAME, "input").get_attribute("disabled"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
