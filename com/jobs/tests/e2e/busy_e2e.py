"""A logger on a port that another program holds, on the logger screen of
the program, driven through WebDriver.

The scenario has two display loggers behind simulated USB-serial ports; the
port of one is held by another program. The search lists the free one as a
logger and the held one as a device in use by another program, which
cannot be chosen for a download.

A second case has only the held logger on this computer: a Bluetooth
logger heard by a search is then the one chosen, while the search listens
and once it is stopped.

Environment: QV_E2E_PROGRAM (the program).
"""
import json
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


class BusyAloneTest(LoggerScreenTest):
    tmp_prefix = "qv-busy-alone-e2e-"

    def prepare(self, env):
        # The held logger alone on this computer, and one Bluetooth logger in
        # range (in real time: the search listens on until the test stops it,
        # however long a busy machine takes to get there).
        with open(BusyLoggerTest.scenario) as f:
            scenario = json.load(f)
        with open(os.path.join(HERE, "ble-loggers.json")) as f:
            ble = [d for d in json.load(f)["devices"] if d["serial"] == "003A0103"]
        scenario["timeScale"] = 1
        scenario["devices"] = [d for d in scenario["devices"] if d.get("busy")] + ble
        env["QUORVEL_SIM"] = os.path.join(self.tmp, "busy-alone.json")
        with open(env["QUORVEL_SIM"], "w") as f:
            json.dump(scenario, f)

    @staticmethod
    def chosen(state):
        """The serial of the chosen row in the page's state; None when none is."""
        return state["loggers"][state["chosen"]]["serial"] if state["chosen"] >= 0 else None

    def test_a_bluetooth_logger_heard_beside_a_busy_device_is_chosen(self):
        p = self.page
        self.assertEqual(self.session.script("return loggerPage.state().chosen;"), -1)
        p.type("ble-seconds", "60")
        p.click("search-ble")
        heard = p.events_until({"heard", "found", "stopped", "failed"}, timeout=60)[-1]
        self.assertEqual(heard["kind"], "heard", heard)
        self.assertEqual(self.chosen(heard["page"]), "003A0103")
        p.click("stop-ble")
        stopped = p.events_until({"stopped", "found", "failed"}, timeout=60)[-1]
        self.assertEqual(stopped["kind"], "stopped", stopped)
        self.assertEqual(self.chosen(stopped["page"]), "003A0103")
        self.assertTrue(self.session.driver.find_element(By.ID, "start").is_enabled())


if __name__ == "__main__":
    unittest.main(verbosity=2)
