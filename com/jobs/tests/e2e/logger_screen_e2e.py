"""The logger screen as a user meets it, end to end in the programs against
simulated loggers, driven through WebDriver: every listed logger can be
saved (a base station's window unit that refuses its device name, a device
name holding invisible format characters), a password goes only to the
logger it was typed for and in its form, the screen keeps its cards apart
at any window width, the "Next file" preview refuses what Download refuses,
a collector download shows its steps before its first data block, and each
program keeps its own save folder.

Each test is a case of its own for ctest (they run side by side).

Environment: QV_E2E_PROGRAM (QuorvelDesk), QV_E2E_FETCHER (RecordFetcher),
QV_E2E_SHOTS (a folder for the screenshots of the window widths; optional).
"""
import json
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tests", "support"))
import qvdriver  # noqa: E402
from logger_e2e import SCENARIO, open_logger_screen  # noqa: E402
from logger_ux_e2e import DEMO, write_scenario  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

PROGRAM = os.environ.get("QV_E2E_PROGRAM", "")
FETCHER = os.environ.get("QV_E2E_FETCHER", "")
SHOTS = os.environ.get("QV_E2E_SHOTS", "")
ENDED = {"saved", "failed", "cancelled", "ask"}

# Two base stations, each with a remote unit that keeps a device name
# (WKL764B): one unit refuses to give it, the other's holds a right-to-left
# mark and a bell.
STATIONS = {
    "timeScale": 0,
    "devices": [
        {"family": "base-station", "model": "WKL-766C", "serial": "009A0011", "name": "Dock", "port": 2,
         "window": {"serial": "00800009", "name": "Bay", "records": 50}},
        {"family": "base-station", "model": "WKL-766C", "serial": "009A0012", "name": "Lab", "port": 3,
         "window": {"serial": "0080000A", "name": "Lab", "deviceName": "Lab\u200f 2\u0007",
                    "records": 50}},
    ],
}

# A logger on an optical cable whose first data block comes late.
COLLECTOR = {
    "timeScale": 0.2,
    "devices": [
        {"family": "optical-serial", "serial": "00283A11", "name": "Freezer", "kind": 80, "chType": 13,
         "interval": 60, "start": "20260101000000", "records": 3000, "port": 3,
         "faults": [{"kind": "delay", "value": 5000, "command": "A", "block": 0}]},
    ],
}


def contrast(a, b):
    """The contrast ratio of two (r, g, b) colours (0 to 255)."""
    def luminance(rgb):
        lin = [(c / 255) / 12.92 if c / 255 <= 0.03928 else ((c / 255 + 0.055) / 1.055) ** 2.4 for c in rgb]
        return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]
    hi, lo = sorted((luminance(a), luminance(b)), reverse=True)
    return (hi + 0.05) / (lo + 0.05)


@unittest.skipUnless(PROGRAM and os.path.exists(PROGRAM), "the program is not built")
class ScreenTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-screen-e2e-")
        self.env = qvdriver.private_env(self.tmp)
        self.transcript = os.path.join(self.tmp, "transcript.txt")
        self.saves = os.path.join(self.tmp, "saved records")
        os.makedirs(self.saves)
        self.session = None

    def tearDown(self):
        if self.session:
            self.session.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def scenario(self, content):
        path = os.path.join(self.tmp, "scenario.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(content, f)
        self.env["QUORVEL_SIM"] = path

    def start(self, program=PROGRAM, url=None):
        self.assertTrue(program and os.path.exists(program), "the program is not built: %r" % program)
        self.session = qvdriver.Session(program, self.env, self.tmp)
        self.page = open_logger_screen(self.session, url=url) if url else open_logger_screen(self.session)
        return self.page

    def state(self):
        return self.session.script("return loggerPage.state();")

    def download(self, serial, file_name="%LoggerName%_%Serial%", password=None):
        p = self.page
        p.choose(serial)
        if password is not None:
            p.type("password", password)
        p.type("file-name", file_name)
        p.click("start")
        return p.events_until(ENDED)

    def cell_texts(self, column):
        return [c.text for c in self.session.driver.find_elements(
            By.CSS_SELECTOR, "#found tbody tr td:nth-child(%d)" % column)]

    def running_queries(self):
        return self.session.async_script("app.getQueryCount({}, function (n) { done(n); });")

    def test_every_window_unit_listed_is_saved_under_the_name_the_list_shows(self):
        self.scenario(STATIONS)
        p = self.start()
        p.type("folder", self.saves)
        rows = {logger["serial"]: logger for logger in self.state()["loggers"]}
        # The unit that refuses its device name is listed with its settings
        # block's name; the other without its direction mark and bell.
        self.assertEqual(rows["00800009"]["name"], "Bay")
        self.assertEqual(dict(zip(self.cell_texts(4), self.cell_texts(3))), {"00800009": "Bay", "0080000A": "Lab 2"})
        for serial, name in (("00800009", "Bay"), ("0080000A", "Lab 2")):
            with self.subTest(serial=serial):
                p.choose(serial)
                p.type("file-name", "%LoggerName%_%Serial%")
                preview = self.session.driver.find_element(By.ID, "file-preview").text
                ended = self.download(serial)[-1]
                self.assertEqual(ended["kind"], "saved", ended)
                save = ended["answer"]["save"]
                path = os.path.join(self.saves, "%s_%s.klz" % (name, serial))
                self.assertEqual(save, {"isSuccess": True, "path": path})
                self.assertEqual(preview, path)
                self.assertNotIn("\u200f", "".join(os.listdir(self.saves)))
                with open(path, encoding="utf-8") as f:
                    self.assertIn("<file", f.read())
        self.assertEqual(sorted(os.listdir(self.saves)), ["Bay_00800009.klz", "Lab 2_0080000A.klz"])

    def test_a_password_goes_only_to_the_logger_it_was_typed_for_and_in_its_form(self):
        self.env["QUORVEL_SIM"] = write_scenario(os.path.join(self.tmp, "demo.json"), DEMO,
                                                 transcript=self.transcript)
        p = self.start()
        p.type("folder", self.saves)
        p.type("ble-seconds", "1")
        p.click("search-ble")
        self.assertEqual(p.events_until({"found", "stopped", "failed"})[-1]["kind"], "found")
        d = self.session.driver

        def offered(serial):
            """The passcodes the logger was offered, and whether it got anything at all."""
            if not os.path.exists(self.transcript):
                return set(), False
            with open(self.transcript) as f:
                lines = [line.split() for line in f if line.startswith(serial + " ")]
            return {line[2] for line in lines if line[1] == "passcode"}, bool(lines)

        def asked_first(serial, password, says):
            """A download the page does not start: it asks for the password
            (saying `says`, never what was typed), and nothing reached the logger."""
            asked = self.download(serial, password=password)[-1]
            self.assertEqual((asked["kind"], asked["action"]), ("ask", "password"), asked)
            self.assertIn(says, asked["page"]["sentence"])
            if password:
                self.assertNotIn(password, asked["page"]["message"])
            self.assertEqual(self.running_queries(), 0)
            self.assertEqual(offered(serial), (set(), False))

        # The KL24 always takes its password: two digits do not fit its four,
        # and nothing starts; four do.
        asked_first("002C0101", "98", "four digits")
        saved = self.download("002C0101", password="4321")[-1]
        self.assertEqual(saved["kind"], "saved", saved)
        self.assertEqual(offered("002C0101")[0], {"31323334"})  # "4321", its first digit lowest

        # Another logger, which takes no password: the field is empty, the
        # result area its own (not the KL24's bar and file), and its download
        # offers it none.
        kl24 = saved["answer"]["save"]["path"]
        p.choose("00C30104")
        self.assertEqual(d.find_element(By.ID, "password").get_attribute("value"), "")
        fresh = self.state()
        self.assertEqual((fresh["bar"], fresh["savedPath"], fresh["sentence"]), (0, "", ""), fresh)
        self.assertEqual(d.find_element(By.ID, "saved-path").text, "No file saved yet.")
        saved = self.download("00C30104")[-1]
        self.assertEqual(saved["kind"], "saved", saved)
        self.assertEqual(offered("00C30104")[0], set())

        # A locked logger: asked for its own password, with what to type;
        # a malformed one is refused before anything reaches the logger.
        asked_first("00340102", None, "one to eight digits")
        self.assertIn("one to eight digits", d.find_element(By.ID, "password-help").text)
        asked_first("00340102", "12a", "does not fit")
        saved = self.download("00340102", password="1234")[-1]
        self.assertEqual(saved["kind"], "saved", saved)
        self.assertEqual(offered("00340102")[0], {"00001234"})
        # None of them got another's password.
        self.assertEqual(offered("002C0101")[0], {"31323334"})
        self.assertEqual(offered("00C30104")[0], set())
        # The KL24 chosen again shows its own download's result.
        p.choose("002C0101")
        again = self.state()
        self.assertEqual((again["bar"], again["savedPath"]), (100, kl24), again)
        self.assertIn("Download finished: Greenhouse", again["sentence"])

    def test_the_cards_stay_apart_and_inside_the_window_at_every_width(self):
        self.env["QUORVEL_SIM"] = write_scenario(os.path.join(self.tmp, "demo.json"), DEMO)
        p = self.start()
        p.type("ble-seconds", "1")
        p.click("search-ble")
        self.assertEqual(p.events_until({"found", "stopped", "failed"})[-1]["kind"], "found")
        # A message with a path of more than 300 characters: the file name is
        # longer than file systems take.
        folder = os.path.join(self.saves, *["folder%02d" % i for i in range(12)])
        p.type("folder", folder)
        refused = self.download("0002A017", file_name="x" * 300)[-1]
        self.assertEqual(refused["kind"], "failed", refused)
        self.assertGreater(len(refused["page"]["sentence"]), 300 + len(folder))
        s = self.session
        for width in (640, 800, 900, 1024, 1280):
            with self.subTest(width=width):
                s.driver.set_window_size(width, 700)
                s.wait(lambda d: d.execute_script("return window.innerWidth;") == width, 10)
                got = s.script(
                    "var view = document.documentElement.clientWidth;"
                    "var cards = ['find', 'download', 'result'].map(function (id) {"
                    "  var r = document.getElementById(id).getBoundingClientRect();"
                    "  return {id: id, left: r.left, right: r.right, top: r.top, bottom: r.bottom}; });"
                    "var meet = [];"
                    "cards.forEach(function (a, i) { cards.slice(i + 1).forEach(function (b) {"
                    "  if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)"
                    "    meet.push(a.id + '/' + b.id); }); });"
                    # What sticks out of its card, or out of the window.
                    "var out = [];"
                    "cards.forEach(function (c) {"
                    "  document.getElementById(c.id).querySelectorAll('*').forEach(function (e) {"
                    "    var r = e.getBoundingClientRect();"
                    "    if (r.width && (r.left < c.left - 0.5 || r.right > c.right + 0.5 || r.right > view + 0.5))"
                    "      out.push(c.id + ' ' + e.tagName + '#' + e.id + ' ' + Math.round(r.left) + '-' +"
                    "               Math.round(r.right)); }); });"
                    "var line = function (id) { return document.getElementById(id).getBoundingClientRect().top; };"
                    "return {meet: meet, out: out, scroll: document.documentElement.scrollWidth, view: view,"
                    "        stopBeside: line('stop-ble') === line('search-ble')};")
                self.assertEqual(got["meet"], [], got)
                self.assertEqual(got["out"], [], got)
                self.assertLessEqual(got["scroll"], got["view"], got)
                self.assertTrue(got["stopBeside"], "Stop left its search's line")
                if SHOTS:
                    s.script("document.getElementById('message').scrollIntoView({block: 'center'});")
                    s.driver.save_screenshot(os.path.join(SHOTS, "logger-screen-%d.png" % width))

        # The keyboard's focus ring stands out from what lies around it.
        s.driver.set_window_size(1024, 700)
        s.driver.find_element(By.ID, "folder").send_keys(Keys.TAB)
        rect = s.script("var b = document.activeElement; b.scrollIntoView({block: 'center'});"
                        "var r = b.getBoundingClientRect();"
                        "return {id: b.id, x: r.left, y: r.top + r.height / 2, right: r.right,"
                        "        visible: b.matches(':focus-visible'), ring: getComputedStyle(b).outlineStyle};")
        self.assertEqual(rect["id"], "browse")
        self.assertEqual((rect["visible"], rect["ring"]), (True, "solid"), rect)
        shot = os.path.join(self.tmp, "focus.png")

        def ring_and_card(driver):
            # The ring (2 px beside the button, 3 px wide) and the card just
            # beyond it, once the view has painted the ring.
            driver.save_screenshot(shot)
            ring = qvdriver.pixel(shot, int(rect["right"] + 3.5), int(rect["y"]))
            beyond = qvdriver.pixel(shot, int(rect["right"] + 9), int(rect["y"]))
            return (ring, beyond) if ring != beyond else False

        ring, beyond = s.wait(ring_and_card, 10, "no focus ring is drawn beside the button")
        self.assertGreaterEqual(contrast(ring, beyond), 3, (ring, beyond))

        # A row that sits partly below the window, chosen (a click the page
        # gets as it is, without the driver's own scrolling), comes whole into it.
        chosen = s.script(
            "var rows = document.querySelectorAll('#found tbody tr'); var row = rows[rows.length - 1];"
            "var r = row.getBoundingClientRect();"
            "window.scrollBy(0, r.top + r.height / 3 - window.innerHeight);"
            "var before = row.getBoundingClientRect().bottom > window.innerHeight;"
            "row.cells[2].dispatchEvent(new MouseEvent('click', {bubbles: true}));"
            "r = row.getBoundingClientRect();"
            "return {before: before, top: r.top, bottom: r.bottom, height: window.innerHeight,"
            "        serial: row.cells[3].textContent, chosen: loggerPage.state().chosen === rows.length - 1};")
        self.assertTrue(chosen["before"] and chosen["chosen"], chosen)
        self.assertTrue(0 <= chosen["top"] and chosen["bottom"] <= chosen["height"], chosen)

    def test_the_preview_refuses_what_download_refuses_with_the_same_reason(self):
        self.env["QUORVEL_SIM"] = write_scenario(os.path.join(self.tmp, "loggers.json"), SCENARIO,
                                                 transcript=self.transcript)
        p = self.start()
        open(self.transcript, "w").close()  # what the search sent is not the test's
        d = self.session.driver
        p.choose("0002A017")
        comInfo = self.state()["loggers"][self.state()["chosen"]]["comInfo"]
        set_field = ("var f = document.getElementById(arguments[0]); f.value = arguments[1];"
                     "f.dispatchEvent(new Event('input'));")
        cases = [
            (self.saves, "x" * 300, "longer than the folder's file system takes"),
            (self.saves, "report\u202eplx", "text-direction characters"),
            (self.saves, "bell\u0007", "control"),
            (os.path.join(self.saves, "..", "elsewhere"), "%Serial%", "without \"..\""),
        ]
        for folder, name, why in cases:
            with self.subTest(name=name[:12]):
                self.session.script(set_field, "folder", folder)
                self.session.script(set_field, "file-name", name)
                preview = d.find_element(By.ID, "file-preview")
                self.assertIn("warn", preview.get_attribute("class"))
                self.assertIn(why, preview.text)
                p.click("start")
                refused = p.events_until(ENDED)[-1]
                self.assertEqual((refused["kind"], refused["step"]), ("failed", "check"), refused)
                self.assertEqual(refused["page"]["sentence"], refused["page"]["preview"])
                self.assertFalse(refused["page"]["downloading"])
                # The program itself refuses the same, before the logger is touched.
                answer = self.session.async_script(
                    "app.com.getRecord({comInfo: arguments[0], mode: 'all', save: {path: arguments[1]}},"
                    "  function (a) { done({ok: a}); }, function (e) { done({failed: e}); });",
                    comInfo, folder + "/" + name)
                self.assertIn("failed", answer, answer)
        with open(self.transcript) as f:
            self.assertEqual([line for line in f if " sent " in line], [], "a logger was sent a command")
        # The longest name file systems take is shown and saved as it is.
        self.session.script(set_field, "folder", self.saves)
        self.session.script(set_field, "file-name", "y" * 251)
        path = os.path.join(self.saves, "y" * 251 + ".klx")
        self.assertEqual(d.find_element(By.ID, "file-preview").text, path)
        p.click("start")
        saved = p.events_until(ENDED)[-1]
        self.assertEqual(saved["kind"], "saved", saved)
        self.assertEqual(saved["answer"]["save"]["path"], path)

    def test_a_collector_download_tells_its_steps_before_its_first_data_block(self):
        self.scenario(COLLECTOR)
        p = self.start()
        p.type("folder", self.saves)
        events = self.download("00283A11")
        self.assertEqual(events[-1]["kind"], "saved", events[-1])
        first_data = next(i for i, e in enumerate(events) if e["kind"] == "progress" and e["value"] > 0)
        before = [e for e in events[:first_data] if e["kind"] == "phase"]
        # The screen changed at least twice before the first block (whose
        # answer the logger holds back), each time with a step in words
        # beside an empty bar.
        self.assertGreaterEqual(len({e["phase"] for e in before}), 2, events[:first_data])
        for e in before:
            self.assertTrue(e["page"]["phase"], e)
            self.assertEqual(e["page"]["bar"], 0, e)
        self.assertFalse(any(e["kind"] == "phase" for e in events[first_data:]), events)
        self.assertEqual(events[-1]["page"]["phase"], "")

    @unittest.skipUnless(FETCHER and os.path.exists(FETCHER), "RecordFetcher is not built")
    def test_record_fetcher_saves_into_its_own_folder_after_quorveldesk_changed_its_folder(self):
        self.env["QUORVEL_SIM"] = write_scenario(os.path.join(self.tmp, "loggers.json"), SCENARIO)
        p = self.start()
        elsewhere = os.path.join(self.saves, "desk")
        p.type("folder", elsewhere)
        settings = os.path.join(self.env["HOME"], "Documents", "QuorvelShare", "LoggerScreen-QuorvelDesk.json")
        self.session.wait(lambda _: os.path.exists(settings) and "desk" in open(settings).read(), 10,
                          "QuorvelDesk did not keep its folder")
        self.session.exit_app()
        self.assertEqual(self.session.exit_status(), 0)
        self.session.close()

        p = self.start(FETCHER, url=qvdriver.START_PAGE % "RecordFetcher")
        own = os.path.join(self.env["HOME"], "Documents", "RecordFetcher")
        self.assertEqual(self.session.driver.find_element(By.ID, "folder").get_attribute("value"), own)
        saved = self.download("0002A017", file_name="%Serial%")[-1]
        self.assertEqual(saved["kind"], "saved", saved)
        self.assertEqual(saved["answer"]["save"]["path"], os.path.join(own, "0002A017.klx"))
        self.assertFalse(os.path.exists(elsewhere))


if __name__ == "__main__":
    unittest.main(verbosity=2)
