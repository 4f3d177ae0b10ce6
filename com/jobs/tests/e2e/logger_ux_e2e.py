"""What a user meets on the logger screen and the start page, end to end in
the programs against simulated loggers, driven through WebDriver: readable
Japanese error texts, the browser's folders outside the documents folder,
the screen's work kept across a trip to the start page and across starts,
the question before the window closes during a download, RecordFetcher
opening on the logger screen; and on the demo's whole list at the window's
size of 1024x700: results and errors in view, one list for USB and
Bluetooth, the password asked for first, a folder the program may not write
in found before the download, and "Open in graph" without a viewer.

Each test is a case of its own for ctest (they run side by side); the
simulated loggers run without their protocol waits (time scale 0) unless a
case needs a download that takes a while.

Environment: QV_E2E_PROGRAM (QuorvelDesk), QV_E2E_FETCHER (RecordFetcher),
QV_E2E_ANSWERING_LAUNCHER (a graph launcher whose dialogs answer
themselves), QV_E2E_VERSION (the version the build gives the programs).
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
ANSWERING_LAUNCHER = os.environ.get("QV_E2E_ANSWERING_LAUNCHER", "")
VERSION = os.environ.get("QV_E2E_VERSION", "")
START = qvdriver.START_PAGE % "QuorvelDesk"
DEMO = os.path.join(HERE, "..", "..", "..", "..", "sim", "scenarios", "demo.json")


def write_scenario(path, source, time_scale=0, serials=None, **extra):
    """A copy of the scenario file `source` at `path`, at another time scale,
    with only the devices of `serials` (all when None) and the top-level keys
    of extra."""
    with open(source) as f:
        scenario = json.load(f)
    scenario["timeScale"] = time_scale
    if serials is not None:
        scenario["devices"] = [dev for dev in scenario["devices"] if dev["serial"] in serials]
    scenario.update(extra)
    with open(path, "w") as f:
        json.dump(scenario, f)
    return path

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
        self.env["QUORVEL_SIM"] = write_scenario(os.path.join(self.tmp, "loggers.json"), SCENARIO)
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
        self.assertEqual([k for k in kept if not re.fullmatch(r"QuorvelShare(/AppData[123]\.dat|"
                                                               r"/LoggerScreen-QuorvelDesk\.json)?|QuorvelDesk", k)],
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
        # The demo's CO2 display logger alone (8000 records over its serial
        # link), its protocol waits twice as long: the download runs for
        # about ten seconds while the test closes twice, and the search
        # before it stays short.
        self.env["QUORVEL_SIM"] = write_scenario(os.path.join(self.tmp, "slow.json"), DEMO, 2, {"000E0ABC"})
        s = self.start()
        p = self.open_logger_screen()
        p.type("folder", self.saves)
        p.type("file-name", "closed_%Serial%")
        self.choose("000E0ABC")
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


class DemoScreenTest(unittest.TestCase):
    """The logger screen on the demo's loggers (every family, USB and
    Bluetooth), at the window's own size, without protocol waits. Every
    vendor-USB logger writes what it receives to the transcript file."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-demo-e2e-")
        self.env = qvdriver.private_env(self.tmp)
        self.transcript = os.path.join(self.tmp, "transcript.txt")
        self.env["QUORVEL_SIM"] = write_scenario(os.path.join(self.tmp, "demo.json"), DEMO,
                                                 transcript=self.transcript)
        self.saves = os.path.join(self.tmp, "saved records")
        os.makedirs(self.saves)
        self.session = None

    def tearDown(self):
        if self.session:
            self.session.close()
        for root, folders, _ in os.walk(self.tmp):
            for name in folders:
                os.chmod(os.path.join(root, name), 0o700)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, program=PROGRAM, prefix=()):
        self.assertTrue(program and os.path.exists(program), "the program is not built: %r" % program)
        self.session = qvdriver.Session(program, self.env, self.tmp, prefix=prefix)
        self.page = open_logger_screen(self.session)
        self.page.type("folder", self.saves)
        return self.page

    def state(self):
        return self.session.script("return loggerPage.state();")

    def search_bluetooth(self):
        """A Bluetooth search of one second (of the simulated clock); returns its end event."""
        p = self.page
        p.type("ble-seconds", "1")
        p.click("search-ble")
        found = p.events_until({"found", "stopped", "failed"})[-1]
        self.assertEqual(found["kind"], "found", found)
        return found

    def rows(self):
        """{serial: (model, name, connection, source)} of the list's rows."""
        return {r[2]: (r[0], r[1], r[3], r[4]) for r in self.session.script(
            "return Array.from(document.querySelectorAll('#found tbody tr')).map(function (tr) {"
            "  return [tr.cells[1].textContent, tr.cells[2].textContent, tr.cells[3].textContent,"
            "          tr.cells[4].textContent, tr.dataset.source]; });")}

    def download(self, serial, file_name, password=None):
        p = self.page
        p.choose(serial)
        if password == "":
            p.driver.find_element(By.ID, "password").clear()
        elif password is not None:
            p.type("password", password)
        p.type("file-name", file_name)
        p.click("start")
        return p.events_until({"saved", "failed", "cancelled", "ask"})[-1]

    def in_view(self, *ids):
        """The rectangles of the elements whose whole height lies outside the window."""
        return self.session.script(
            "return arguments[0].map(function (id) { var r = document.getElementById(id).getBoundingClientRect();"
            "  return {id: id, top: r.top, bottom: r.bottom, height: r.height}; }).filter(function (r) {"
            "  return r.height === 0 || r.top < 0 || r.bottom > window.innerHeight; });", list(ids))

    def sent_to_loggers(self):
        with open(self.transcript) as f:
            return [line for line in f.read().splitlines() if " sent " in line]

    def test_results_and_errors_lie_in_the_window_of_1024x700_with_the_whole_list(self):
        self.start()
        self.search_bluetooth()
        s = self.session
        size = s.script("return [window.innerWidth, window.innerHeight, document.documentElement.scrollHeight,"
                        " document.documentElement.clientWidth];")
        self.assertEqual(size[:2], [1024, 700], size)
        # The list is longer than the window: the page scrolls, with a
        # scrollbar that takes its own room (not one that shows only while
        # scrolling) and is drawn.
        self.assertGreater(size[2], size[1], size)
        self.assertLess(size[3], size[0], size)
        shot = os.path.join(self.tmp, "scrollbar.png")

        def thumb(driver):
            # The view paints a moment after the page changed.
            driver.save_screenshot(shot)
            return min(qvdriver.pixel(shot, size[0] - 6, 30)) > 150

        s.wait(thumb, 10, "no scrollbar is drawn at the window's right edge")

        # The last row of the list (the page scrolls to reach it) and the first.
        serials = list(self.rows())
        self.assertEqual(serials[-1], "00C30104")  # Bluetooth, no password
        for serial, scrolled in ((serials[-1], True), (serials[0], False)):
            with self.subTest(serial=serial):
                saved = self.download(serial, "%LoggerName%_%Serial%")
                self.assertEqual(saved["kind"], "saved", saved)
                self.assertIn("Download finished", saved["page"]["sentence"])
                self.assertEqual(self.in_view("message", "saved-path", "plot"), [])
                if scrolled:  # the list went up to show the row; the result stayed in the window
                    self.assertGreater(s.script("return window.scrollY;"), 0)
                self.assertEqual(s.driver.find_element(By.ID, "saved-path").text, saved["answer"]["save"]["path"])
                # The same name again: refused, and the error is in view too.
                refused = self.download(serial, "%LoggerName%_%Serial%")
                self.assertEqual(refused["kind"], "failed", refused)
                self.assertIn("exists already", refused["page"]["sentence"])
                self.assertEqual(self.in_view("message-text", "message-detail"), [])

    def test_usb_and_bluetooth_loggers_share_one_list_and_each_search_keeps_the_others(self):
        self.start()
        usb = self.rows()
        self.assertEqual({r[3] for r in usb.values()}, {"usb"})
        self.assertEqual(usb["0002A017"][2], "USB")
        self.assertEqual(usb["00840001"][2], "Optical window of WKL-766C \u201cHall\u201d (port 5)")
        self.search_bluetooth()
        both = self.rows()
        ble = {k: v for k, v in both.items() if v[3] == "ble"}
        self.assertEqual(set(ble), {"002C0101", "00340102", "00C30104"})
        self.assertEqual({k: v for k, v in both.items() if v[3] == "usb"}, usb)
        self.assertEqual(ble["00340102"][2], "Bluetooth -61 dBm, locked")
        self.assertEqual(ble["002C0101"][2], "Bluetooth -72 dBm, password needed")
        self.assertIn("Bluetooth loggers heard", self.session.driver.find_element(By.ID, "search-status").text)

        # The search of this computer refreshes its rows and leaves the
        # Bluetooth ones (and the chosen one) as they are.
        p = self.page
        p.choose("00C30104")
        p.click("search")
        found = p.events_until({"found", "failed"})[-1]
        self.assertEqual(found["kind"], "found", found)
        self.assertEqual(self.rows(), both)
        state = self.state()
        self.assertEqual(state["loggers"][state["chosen"]]["serial"], "00C30104")
        # And a Bluetooth search leaves the rows of this computer.
        self.search_bluetooth()
        self.assertEqual(self.rows(), both)

    def test_a_logger_that_always_takes_its_password_is_asked_for_it_before_the_download(self):
        self.start()
        self.search_bluetooth()
        s, p = self.session, self.page
        d = s.driver
        # KL24 is not locked, and yet its download takes the password.
        p.choose("002C0101")
        self.assertEqual(d.find_element(By.ID, "password-label").text, "Password of Greenhouse (KL24, needed)")
        asked = self.download("002C0101", "%LoggerName%_%Serial%", password="")
        self.assertEqual((asked["kind"], asked["action"]), ("ask", "password"), asked)
        self.assertFalse(asked["page"]["downloading"])
        self.assertIn("Greenhouse (KL24) needs its password", asked["page"]["sentence"])
        self.assertEqual(d.switch_to.active_element.get_attribute("id"), "password")
        self.assertIn("asking", d.find_element(By.ID, "password-field").get_attribute("class"))
        # Nothing was started: no query runs, and nothing follows the question
        # (the page's tasks queued by then have run when the timer's turn comes).
        self.assertEqual(s.async_script("app.getQueryCount({}, function (n) { done(n); });"), 0)
        self.assertEqual(s.async_script("setTimeout(function () { done(qvEvents.length); }, 0);"), 0)
        self.assertEqual(os.listdir(self.saves), [])
        # With the password the download runs.
        saved = self.download("002C0101", "%LoggerName%_%Serial%", password="4321")
        self.assertEqual(saved["kind"], "saved", saved)
        self.assertTrue(saved["answer"]["save"]["isSuccess"], saved)
        self.assertNotIn("asking", d.find_element(By.ID, "password-field").get_attribute("class"))
        # A logger that needs none keeps the plain label.
        p.choose("0002A017")
        self.assertEqual(d.find_element(By.ID, "password-label").text, "Password (locked Bluetooth loggers)")

    def test_open_in_graph_without_a_viewer_says_so_in_the_error_style(self):
        # No viewer is registered; the launcher's error dialog answers itself
        # (a launcher built for tests) and notes what it showed.
        self.assertTrue(ANSWERING_LAUNCHER and os.path.exists(ANSWERING_LAUNCHER), ANSWERING_LAUNCHER)
        dialogs = os.path.join(self.tmp, "dialogs.log")
        self.env.update(QUORVEL_LAUNCHER_DIALOG_HOOK="ok", QUORVEL_LAUNCHER_DIALOG_LOG=dialogs)
        program = qvdriver.program_folder(self.tmp, PROGRAM, replace={"PlotLauncher": ANSWERING_LAUNCHER})
        p = self.start(program)
        saved = self.download("0002A017", "%Serial%")
        self.assertEqual(saved["kind"], "saved", saved)
        p.click("plot")
        plotted = p.events_until({"plot"})[-1]
        self.assertIn("error", plotted)
        page = plotted["page"]
        self.assertIn("graph viewer (Quorvel Plotter) is not installed or could not be started", page["sentence"])
        self.assertIn("exit status 1", page["detail"])
        d = self.session.driver
        self.assertIn("error", d.find_element(By.ID, "message").get_attribute("class"))
        self.assertEqual(self.in_view("message"), [])
        # The page waited for the launcher, which showed its dialog first.
        with open(dialogs) as f:
            self.assertIn("dialog=error", f.read())
        self.assertTrue(d.find_element(By.ID, "plot").is_enabled())

    def test_a_folder_the_program_may_not_write_in_is_told_before_the_logger_is_touched(self):
        read_only = os.path.join(self.tmp, "read-only")
        os.makedirs(read_only)
        os.chmod(read_only, 0o555)
        # (root may write anywhere: the program runs without that right here)
        prefix = qvdriver.without_file_access_override()
        if prefix is None:
            self.skipTest("the right to ignore file permissions cannot be taken from the program here")
        p = self.start(prefix=prefix)
        open(self.transcript, "w").close()
        for folder, name, told in ((read_only, "%Serial%", "the program may not write in that folder"),
                                   (self.saves, "x" * 300, "longer than the folder's file system takes")):
            with self.subTest(name=name[:10]):
                p.type("folder", folder)
                failed = self.download("0002A017", name)
                self.assertEqual(failed["kind"], "failed", failed)
                self.assertIn("The file cannot be written to " + folder + "/", failed["page"]["sentence"])
                self.assertIn(told, failed["page"]["sentence"])
                self.assertEqual(self.in_view("message"), [])
                # No command reached the logger: the check came first.
                self.assertEqual(self.sent_to_loggers(), [])
        self.assertEqual(os.listdir(read_only), [])
        self.assertEqual(os.listdir(self.saves), [])
        # A writable folder downloads (and the logger gets its commands).
        p.type("folder", self.saves)
        saved = self.download("0002A017", "%Serial%")
        self.assertEqual(saved["kind"], "saved", saved)
        self.assertTrue(any(line.startswith("0002A017 sent") for line in self.sent_to_loggers()))

    def test_the_folder_and_file_name_are_kept_across_starts_and_about_tells_the_version(self):
        p = self.start()
        folder = os.path.join(self.saves, "kept")
        p.type("folder", folder)
        p.type("file-name", "%Serial%_kept")
        # The fields are written when they change (a moment after the last key).
        settings = os.path.join(self.env["HOME"], "Documents", "QuorvelShare", "LoggerScreen-QuorvelDesk.json")
        self.session.wait(lambda _: os.path.exists(settings) and "_kept" in open(settings).read(), 10,
                          "the settings file was not written")
        self.session.exit_app()
        self.assertEqual(self.session.exit_status(), 0)
        self.session.close()

        self.session = qvdriver.Session(PROGRAM, self.env, self.tmp)
        s = self.session
        s.wait_loaded(START)
        d = s.driver
        d.find_element(By.TAG_NAME, "summary").click()
        about = s.script("return Array.from(document.querySelectorAll('#about dt')).map(function (dt) {"
                         "  return [dt.textContent, dt.nextElementSibling.textContent]; });")
        self.assertTrue(VERSION, "QV_E2E_VERSION is not set")
        self.assertEqual(about, [["Program", "Quorvel Desk"], ["Version", VERSION]])
        self.assertTrue(d.find_element(By.ID, "about").is_displayed())
        open_logger_screen(s)
        self.assertEqual(d.find_element(By.ID, "folder").get_attribute("value"), folder)
        self.assertEqual(d.find_element(By.ID, "file-name").get_attribute("value"), "%Serial%_kept")


if __name__ == "__main__":
    unittest.main(verbosity=2)
