"""What a user meets on the logger screen and the start page, end to end in
the programs against simulated loggers, driven through WebDriver: readable
Japanese error texts, the browser's folders outside the documents folder,
the screen's work kept across a trip to the start page, the question before
the window closes during a download, and RecordFetcher opening on the logger
screen.

Environment: QV_E2E_PROGRAM (QuorvelDesk), QV_E2E_FETCHER (RecordFetcher).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tests", "support"))
import qvdriver  # noqa: E402
from logger_e2e import LISTEN, LOGGER_PAGE, SCENARIO, Page, open_logger_screen  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

PROGRAM = os.environ.get("QV_E2E_PROGRAM", "")
FETCHER = os.environ.get("QV_E2E_FETCHER", "")
START = qvdriver.START_PAGE % "QuorvelDesk"

# Each event also carries the bar's drawn width (in percent of the whole bar)
# and the number the percentage shows, read at the same moment.
LISTEN_BAR = LISTEN + (
    "var qvListen = loggerPage.onEvent;"
    "loggerPage.onEvent = function (e) {"
    "  var bar = document.getElementById('bar').getBoundingClientRect().width;"
    "  e.drawn = 100 * document.getElementById('bar-fill').getBoundingClientRect().width / bar;"
    "  e.shown = parseFloat(document.getElementById('percent').textContent);"
    "  qvListen(e); };")


def ink(shot, rect):
    """(mean and standard deviation of the grey levels, the pixels turned
    black or white) of one rectangle {x, y, width, height} of a screenshot file."""
    crop = ["convert", shot, "-crop", "%dx%d+%d+%d" % (rect["width"], rect["height"], rect["x"], rect["y"]),
            "+repage"]
    stats = subprocess.run(crop + ["-colorspace", "Gray", "-format", "%[fx:mean] %[fx:standard_deviation]", "info:"],
                           capture_output=True, check=True, text=True).stdout.split()
    raw = subprocess.run(crop + ["-colorspace", "Gray", "-threshold", "50%", "gray:-"],
                         capture_output=True, check=True).stdout
    return float(stats[0]), float(stats[1]), raw


class UxTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-ux-e2e-")
        self.env = qvdriver.private_env(self.tmp)
        self.env["QUORVEL_SIM"] = SCENARIO
        self.saves = os.path.join(self.tmp, "saved records")
        os.makedirs(self.saves)
        self.session = None

    def tearDown(self):
        if self.session:
            self.session.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, program=PROGRAM):
        self.assertTrue(program and os.path.exists(program), "the program is not built: %r" % program)
        self.session = qvdriver.Session(program, self.env, self.tmp)
        return self.session

    def open_logger_screen(self, url=LOGGER_PAGE, listen=LISTEN):
        """The logger screen, once its search on opening has ended."""
        return open_logger_screen(self.session, listen, url)

    def choose(self, serial):
        Page(self.session).choose(serial)

    def state(self):
        return self.session.script("return loggerPage.state();")

    def test_a_japanese_error_text_is_drawn_with_glyphs_below_the_sentence(self):
        fonts = subprocess.run(["fc-list", ":lang=ja", "family"], capture_output=True, text=True).stdout
        self.assertTrue(fonts.strip(), "no font on this system draws Japanese")
        self.start()
        p = self.open_logger_screen()
        # The save folder lies below a plain file: the download's folder cannot be made.
        blocker = os.path.join(self.saves, "a file")
        with open(blocker, "w") as f:
            f.write("x")
        p.type("folder", os.path.join(blocker, "records"))
        p.type("file-name", "%Serial%")
        self.choose("0C1A0039")
        p.click("start")
        failed = p.events_until({"saved", "failed", "cancelled"})[-1]
        self.assertEqual(failed["kind"], "failed", failed)
        japanese = "フォルダを作成できませんでした。"
        self.assertTrue(failed["error"]["message"].startswith(japanese), failed)
        # The user's sentence first, the technical detail (function, type, the program's text) below it.
        page = failed["page"]
        self.assertTrue(page["sentence"].startswith("The folder for the file could not be created."), page)
        self.assertNotIn(japanese, page["sentence"])
        self.assertIn("app.com.KL39U.getRecord", page["detail"])
        self.assertIn(japanese, page["detail"])
        d = self.session.driver
        text, detail = d.find_element(By.ID, "message-text"), d.find_element(By.ID, "message-detail")
        self.assertTrue(text.is_displayed() and detail.is_displayed())
        self.assertLess(text.location["y"], detail.location["y"])
        self.assertIn(japanese, detail.text)
        size = lambda e: float(d.execute_script("return parseFloat(getComputedStyle(arguments[0]).fontSize);", e))
        self.assertLess(size(detail), size(text))

        # The characters of the detail line are drawn as glyphs: without a
        # font for them every one would be the same empty box. Each probe
        # stands in the detail line, in its font, one character large, black
        # on white so that only the glyph tells them apart.
        probes = ["フ", "ォ", "作", "\u0378"]  # the last is no character at all: the box
        rects = self.session.script(
            "var box = document.createElement('div'); box.style.whiteSpace = 'nowrap';"
            "document.getElementById('message-detail').appendChild(box);"
            "var probes = arguments[0].map(function (c) {"
            "  var s = document.createElement('span'); s.textContent = c; s.style.display = 'inline-block';"
            "  s.style.width = s.style.height = s.style.lineHeight = '64px'; s.style.fontSize = '48px';"
            "  s.style.background = '#fff'; s.style.color = '#000'; s.style.textAlign = 'center';"
            "  box.appendChild(s); return s; });"
            "box.scrollIntoView({block: 'center'});"
            "return probes.map(function (s) { var r = s.getBoundingClientRect();"
            "  return {x: Math.ceil(r.left), y: Math.ceil(r.top), width: Math.floor(r.width),"
            "          height: Math.floor(r.height)}; });", probes)
        height = self.session.script("return window.innerHeight;")
        self.assertTrue(all(0 <= r["y"] and r["y"] + r["height"] <= height for r in rects), rects)
        shot = os.path.join(self.tmp, "glyphs.png")

        def painted(driver):
            # The probes reach the screen a little after they are in the page:
            # until then their white boxes are not in the shot.
            driver.save_screenshot(shot)
            got = [ink(shot, r) for r in rects]
            return got if all(mean > 0.5 for mean, _, _ in got) else False

        shots = self.session.wait(painted, 10, "the probes were not painted")
        for i, (_, sd, _) in enumerate(shots):
            self.assertGreater(sd, 0.01, "probe %r shows nothing" % probes[i])
        raws = [raw for _, _, raw in shots]
        self.assertEqual(len(set(raws)), len(raws), "Japanese characters are drawn as identical boxes")

    def test_the_browser_keeps_its_folders_outside_the_documents_folder(self):
        s = self.start()
        self.open_logger_screen()
        # Local storage and a cookie are written, as a page would.
        s.script("localStorage.setItem('x', '1'); document.cookie = 'c=1';")
        s.exit_app()
        self.assertEqual(s.exit_status(), 0, s.log()[-2000:])
        documents = os.path.join(self.env["HOME"], "Documents")
        kept = sorted(os.path.relpath(os.path.join(root, name), documents)
                      for root, folders, names in os.walk(documents) for name in folders + names)
        # The documents folder holds at most the settings files and the pages' own folder (made at start
        # so the web processes' sandbox can see it, and left empty), and nothing of the browser.
        self.assertEqual([k for k in kept if not re.fullmatch(r"QuorvelShare(/AppData[123]\.dat)?|QuorvelDesk", k)],
                         [], kept)
        cache, data = (os.path.join(base, "QuorvelDesk") for base in (self.env["XDG_CACHE_HOME"],
                                                                      self.env["XDG_DATA_HOME"]))
        for folder in (cache, data):
            self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700, folder)
        self.assertTrue(os.listdir(cache))
        self.assertTrue(os.path.isfile(os.path.join(data, "cookies.sqlite")))
        stored = [os.path.join(root, name) for root, _, names in os.walk(data) for name in names]
        self.assertTrue(any("localstorage" in path for path in stored), stored)

    def test_the_screen_searches_on_opening_and_keeps_its_work_across_the_start_page(self):
        s = self.start()
        s.wait_loaded(START)
        # Before any work: what the program does, no developer details in sight.
        d = s.driver
        self.assertIn("Nothing downloaded", d.find_element(By.ID, "status").text)
        self.assertFalse(d.find_element(By.ID, "about").is_displayed())
        self.assertNotIn("Secure context", d.find_element(By.TAG_NAME, "main").text)

        p = self.open_logger_screen(listen=LISTEN_BAR)
        found = self.state()
        self.assertEqual(len(found["loggers"]), 6, found)
        self.assertEqual(found["chosen"], 0)
        self.choose("0002A017")
        p.type("folder", self.saves)
        p.type("file-name", "%LoggerName%_%Serial%")
        p.click("overwrite")
        path = os.path.join(self.saves, "Cold box 2_0002A017.klx")
        # The preview names the file the download is going to write.
        self.assertEqual(d.find_element(By.ID, "file-preview").text, path)
        self.assertIn("%LoggerName%", d.find_element(By.ID, "file-name-help").text)
        p.click("start")
        events = p.events_until({"saved", "failed", "cancelled"})
        self.assertEqual(events[-1]["kind"], "saved", events[-1])
        self.assertEqual(events[-1]["answer"]["save"]["path"], path)
        # The bar is as wide as the percentage beside it says, at every step.
        progress = [e for e in events if e["kind"] == "progress"]
        self.assertTrue(progress)
        for e in progress:
            self.assertAlmostEqual(e["drawn"], e["shown"], delta=0.6, msg=e)
            self.assertAlmostEqual(e["shown"], e["value"], delta=0.051, msg=e)

        # To the start page: it tells the outcome of the last action. (A
        # password typed for a locked logger is not kept.)
        p.type("password", "4321")
        d.find_element(By.ID, "back").click()
        s.wait_loaded(START)
        self.assertIn("Download finished: Cold box 2 (0002A017) saved.", d.find_element(By.ID, "status").text)
        # And back: the list, the chosen logger, the fields and the saved file are there, with no new search.
        d.find_element(By.ID, "open-logger").click()
        s.wait_loaded(LOGGER_PAGE)
        back = self.state()
        self.assertFalse(back["searching"], back)
        self.assertEqual(back["loggers"], found["loggers"])
        self.assertEqual(back["loggers"][back["chosen"]]["serial"], "0002A017")
        self.assertEqual((back["folder"], back["fileName"], back["overwrite"], back["savedPath"]),
                         (self.saves, "%LoggerName%_%Serial%", True, path))
        self.assertIn("Search again", d.find_element(By.ID, "search-status").text)
        self.assertEqual(d.find_element(By.ID, "saved-path").text, path)
        self.assertTrue(d.find_element(By.ID, "plot").is_enabled())
        self.assertEqual(d.find_element(By.ID, "file-preview").text, path)
        self.assertEqual(d.find_element(By.ID, "password").get_attribute("value"), "")
        self.assertNotIn("4321", s.script("return JSON.stringify(Object.assign({}, sessionStorage));"))

    def test_file_names_the_program_would_refuse_are_told_before_downloading(self):
        self.start()
        p = self.open_logger_screen()
        p.type("folder", self.saves)
        d = self.session.driver
        self.choose("0C1A0039")
        month = time.strftime("%b")
        # Names as the program makes them: "%%" before a macro stays as it is.
        for pattern, name in (("%Serial%_%MMM%", "0C1A0039_%s.thp" % month), ("%%%Serial%", "%%0C1A0039.thp")):
            p.type("file-name", pattern)
            self.assertEqual(d.find_element(By.ID, "file-preview").text, os.path.join(self.saves, name))
        # The page fills macros as the program does (fixed values here).
        values = {"LoggerName": "Room1", "Serial": "00001A2B", "yyyy": "2024", "MM": "03", "dd": "05"}
        for pattern, out in (("%LoggerName%_%yyyy%%MM%%dd%.klz", "Room1_20240305.klz"),
                             ("%%%Serial%.klz", "%%00001A2B.klz"), ("50%%.klz", "50%"), ("report%.klz", "report"),
                             ("%yyyy.klz", ""), ("%x%.klz", ".klz")):
            got = self.session.script("return loggerPage.expand(arguments[0], arguments[1]);", pattern, values)
            self.assertEqual(got["text"], out, pattern)
            self.assertEqual((got["unclosed"], got["unknown"]),
                             (pattern in ("50%%.klz", "report%.klz", "%yyyy.klz"), ["%x%"] if "%x%" in pattern else []))
        # Names the program would refuse, or cut short without the extension.
        for pattern, shown in (("%Unknown%", "%Unknown%, which the program does not know"),
                               ("report%", "is not closed"), ("%yyyy", "is not closed"), ("50%%", "is not closed")):
            p.type("file-name", pattern)
            self.assertIn(shown, d.find_element(By.ID, "file-preview").text)
            p.click("start")
            told = self.state()
            self.assertIn(shown, told["sentence"])
            self.assertFalse(told["busy"])
        self.assertEqual(os.listdir(self.saves), [])

    def test_closing_during_a_download_asks_and_a_confirmed_close_ends_it_cleanly(self):
        # The big logger alone, its protocol waits eight times as long: the
        # download runs for about ten seconds while the test closes twice.
        with open(SCENARIO) as f:
            scenario = json.load(f)
        scenario["timeScale"] = 8
        scenario["devices"] = [dev for dev in scenario["devices"] if dev["serial"] == "0C1A0039"]
        self.env["QUORVEL_SIM"] = os.path.join(self.tmp, "slow.json")
        with open(self.env["QUORVEL_SIM"], "w") as f:
            json.dump(scenario, f)
        s = self.start()
        p = self.open_logger_screen()
        p.type("folder", self.saves)
        p.type("file-name", "closed_%Serial%")
        self.choose("0C1A0039")
        p.click("start")
        self.assertEqual(p.events_until({"progress", "saved", "failed"})[-1]["kind"], "progress")

        def close_window():
            # The frame's close request, as the window's close button makes it.
            # (The driver's own window close cannot be used here: the driver
            # forgets the window even when the program keeps it open.)
            s.script("setTimeout(function () { app.exit(false); }, 0);")

        # The close request: the page answers no and asks; the download runs on.
        close_window()
        asked = p.events_until({"ask", "saved", "failed", "cancelled"})[-1]
        self.assertEqual(asked, dict(asked, kind="ask", action="close"))
        self.assertTrue(s.running())
        d = s.driver
        self.assertTrue(d.find_element(By.ID, "ask").is_displayed())
        self.assertIn("no file is saved", d.find_element(By.ID, "ask-text").text)
        p.click("ask-keep")
        self.assertFalse(d.find_element(By.ID, "ask").is_displayed())
        ran_on = p.events_until({"progress", "saved", "failed", "cancelled"})[-1]
        self.assertEqual(ran_on["kind"], "progress", ran_on)
        self.assertTrue(ran_on["page"]["downloading"])
        # The way back to the start page asks the same before it stops the download.
        p.click("back")
        self.assertEqual(p.events_until({"ask", "saved", "failed", "cancelled"})[-1]["action"], "leave")
        p.click("ask-keep")
        self.assertEqual(d.current_url, LOGGER_PAGE)
        self.assertTrue(self.state()["downloading"])

        # Asked again and confirmed: the download stops, the program ends normally, no file stays.
        close_window()
        self.assertEqual(p.events_until({"ask", "saved", "failed", "cancelled"})[-1]["kind"], "ask")
        p.click("ask-confirm")
        self.assertEqual(s.exit_status(), 0, s.log()[-3000:])
        self.assertEqual(os.listdir(self.saves), [])

    def test_record_fetcher_opens_on_the_logger_screen_and_downloads(self):
        s = self.start(FETCHER)
        start = qvdriver.START_PAGE % "RecordFetcher"
        p = self.open_logger_screen(url=start)
        d = s.driver
        # Its start page is the logger screen: it searched, and has no start page to go back to.
        self.assertEqual(len(self.state()["loggers"]), 6)
        self.assertFalse(d.find_element(By.ID, "back").is_displayed())
        self.assertIn("download its records", d.find_element(By.CSS_SELECTOR, "header .sub").text)
        p.type("folder", self.saves)
        p.type("file-name", "%LoggerName%_%Serial%")
        self.choose("0002A017")
        p.click("start")
        saved = p.events_until({"saved", "failed", "cancelled"})[-1]
        self.assertEqual(saved["kind"], "saved", saved)
        self.assertEqual(saved["answer"]["save"], {"isSuccess": True,
                                                  "path": os.path.join(self.saves, "Cold box 2_0002A017.klx")})
        self.assertIn("Download finished", d.find_element(By.ID, "message").text)
        # Its browser folders are its own.
        self.assertTrue(os.path.isdir(os.path.join(self.env["XDG_CACHE_HOME"], "RecordFetcher")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
