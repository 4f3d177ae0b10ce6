"""The logger screens end to end in the program, against simulated loggers,
driven through WebDriver.

WebKitWebDriver starts the program (QUORVEL_SIM names the scenario); the test
follows the start page's link to the logger page and works it with clicks, following what the page does through the page's event listener,
whose events it collects in the page and reads by page script.

The graph step runs the real graph launcher (the program starts it from its
own folder); the launcher finds a stand-in viewer through a desktop entry in
the test's private data folder, and the viewer logs the path it receives.

LoggerScreenTest is what every logger-screen test here starts from: the
program on its scenario, the screen open, and the download and cancel steps.

Environment: QV_E2E_PROGRAM (the program), QV_KLX_CHECK (the klx reader
check), QV_E2E_SHOT (where the screenshot goes), QV_STANDIN_VIEWER (the
stand-in graph viewer).
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tests", "support"))
import qvdriver  # noqa: E402
from selenium.common.exceptions import WebDriverException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

PROGRAM = os.environ.get("QV_E2E_PROGRAM", "")
KLX_CHECK = os.environ.get("QV_KLX_CHECK", "")
SHOT = os.environ.get("QV_E2E_SHOT", "")
STANDIN = os.environ.get("QV_STANDIN_VIEWER", "")
SCENARIO = os.path.join(HERE, "loggers.json")
LOGGER_PAGE = "app://quorvel.local/QuorvelDesk/logger.html"


def desktop_quote(text):
    """One argument of a desktop entry's Exec key, quoted."""
    quoted = '"' + "".join("\\" + c if c in '"`$\\' else c for c in text) + '"'
    return quoted.replace("\\", "\\\\")  # the key's own escape level


# The page's events, each with the page's state at that moment, kept in the
# page until the test takes them.
LISTEN = ("window.qvEvents = [];"
          "loggerPage.onEvent = function (e) { e.page = loggerPage.state(); qvEvents.push(JSON.stringify(e)); };")


def open_logger_screen(session, listen=LISTEN, url=LOGGER_PAGE):
    """Follows the start page's link to the logger screen (unless url is the
    program's start page itself), sets the event listener and waits until the
    search the screen makes when it opens has ended. Returns the Page."""
    if url == LOGGER_PAGE:
        session.wait_loaded(qvdriver.START_PAGE % "QuorvelDesk")
        session.driver.find_element(By.ID, "open-logger").click()
    session.wait_loaded(url)
    session.script(listen)
    session.wait(lambda d: d.execute_script("var s = loggerPage.state(); return s.searched && !s.busy;"), 60,
                 "the screen did not search when it opened")
    # The opening search's own events are not the test's: one left behind
    # would answer the test's next search while that search still runs.
    session.script("qvEvents.length = 0;")
    return Page(session)


class Page:
    """The logger page in the program's main view."""

    def __init__(self, session):
        self.s = session
        self.driver = session.driver

    def event(self, timeout=60):
        # The event is read first and taken off the queue after: a result the
        # driver loses under load costs one poll, not the event.
        text = self.s.wait(lambda d: d.execute_script("return qvEvents.length ? qvEvents[0] : null;"),
                           timeout, "no event from the page within %ss" % timeout)
        try:
            self.s.script("qvEvents.shift();")
        except WebDriverException as e:
            if not qvdriver.lost_result(e):  # the shift ran all the same
                raise
        return json.loads(text)

    def events_until(self, kinds, timeout=120):
        seen = []
        end = time.monotonic() + timeout
        while True:
            e = self.event(max(1, end - time.monotonic()))
            seen.append(e)
            if e["kind"] in kinds:
                return seen

    def click(self, element_id):
        self.driver.find_element(By.ID, element_id).click()

    def choose(self, serial):
        """A click on the logger's row (on its serial) chooses it."""
        cells = self.driver.find_elements(By.CSS_SELECTOR, "#found tbody tr td:nth-child(4)")
        [cell] = [c for c in cells if c.text == serial]
        cell.click()

    def type(self, element_id, text):
        field = self.driver.find_element(By.ID, element_id)
        field.clear()
        field.send_keys(text)


@unittest.skipUnless(PROGRAM and os.path.exists(PROGRAM), "the program is not built")
class LoggerScreenTest(unittest.TestCase):
    """A test of the logger screen in a program of its own: a private
    temporary folder and environment, the class's scenario, the screen open
    with its own search on opening ended, and a save folder typed."""
    scenario = SCENARIO
    tmp_prefix = "qv-logger-e2e-"
    page_class = Page

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix=self.tmp_prefix)
        env = qvdriver.private_env(self.tmp)
        env["QUORVEL_SIM"] = self.scenario
        self.saves = os.path.join(self.tmp, "saved records")
        os.makedirs(self.saves)
        self.prepare(env)
        self.session = qvdriver.Session(PROGRAM, env, self.tmp)
        # The start page's link to the logger screen; the screen searches when
        # it opens, and the tests search again themselves.
        open_logger_screen(self.session)
        self.page = self.page_class(self.session)
        self.page.type("folder", self.saves)

    def prepare(self, env):
        """Adds to the program's environment and private folders before it starts."""

    def tearDown(self):
        self.session.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, serial, file_name):
        """Chooses the logger, names the file and starts its download."""
        self.page.choose(serial)
        self.page.type("file-name", file_name)
        self.page.click("start")

    def download_started(self, serial, file_name):
        """Starts the logger's download and waits until it is under way."""
        self.start(serial, file_name)
        first = self.page.events_until({"progress", "saved", "failed"})[-1]
        self.assertEqual(first["kind"], "progress", first)

    def progress_midway(self):
        """Waits until the running download's progress is between 0 and 100;
        returns that value."""
        while True:
            e = self.page.event()
            self.assertNotIn(e["kind"], ("saved", "failed", "cancelled"), e)
            if e["kind"] == "progress" and 0 < e["value"] < 100:
                return e["value"]

    def cancel(self, notice_timeout=60):
        """Cancels the running download; returns the page's events up to the
        program's cancel notice."""
        ended_kinds = {"saved", "failed", "cancelled"}
        self.page.click("cancel")
        ended = self.page.events_until(ended_kinds)
        self.assertEqual(ended[-1]["kind"], "cancelled", ended[-1])
        # The query's stub tells the page at once; the program's notice
        # follows once the job has stopped, wherever the cancel caught it.
        while not any("notice" in e for e in ended if e["kind"] == "cancelled"):
            ended += self.page.events_until(ended_kinds, timeout=notice_timeout)
            self.assertEqual(ended[-1]["kind"], "cancelled", ended[-1])
        return ended

    def xmllint(self, path):
        """The text of a file xmllint reads as well-formed XML."""
        out = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(path, encoding="utf-8") as f:
            return f.read()


class LoggerPageTest(LoggerScreenTest):
    def prepare(self, env):
        # The scenario runs without waiting (time scale 0), with one logger
        # more: its downloads stop before packet 300 until a cancel's abort
        # ends them, so its progress shows a value between 0 and 100 and a
        # cancel always comes in the middle of its download.
        with open(self.scenario) as f:
            scenario = json.load(f)
        scenario["devices"].append({"family": "packet-usb", "model": "KL39U", "serial": "0C1A0040",
                                    "name": "Held room", "records": 8000,
                                    "faults": [{"kind": "holdAtPacket", "value": 300}]})
        env["QUORVEL_SIM"] = os.path.join(self.tmp, "loggers.json")
        with open(env["QUORVEL_SIM"], "w") as f:
            json.dump(scenario, f)
        # The graph viewer is registered for this test only.
        self.viewer_log = os.path.join(self.tmp, "viewer.log")
        applications = os.path.join(env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "QuorvelPlotter.desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Quorvel Plotter\nExec=%s %%f\n"
                        % " ".join(desktop_quote(a) for a in (STANDIN, "--log", self.viewer_log,
                                                               "--lifetime-ms", "60000")))

    def tearDown(self):
        # Viewers the launcher started run in a session of their own: they end first.
        for line in self.viewer_lines():
            if line.startswith("started "):
                try:
                    os.kill(int(line.split()[1]), signal.SIGTERM)
                except (OSError, ValueError):
                    pass
        super().tearDown()

    def download(self, serial, file_name, overwrite=False):
        p = self.page
        p.choose(serial)
        p.type("file-name", file_name)
        if p.driver.find_element(By.ID, "overwrite").is_selected() != overwrite:
            p.click("overwrite")
        p.click("start")

    def viewer_lines(self):
        try:
            with open(self.viewer_log) as log:
                return log.read().splitlines()
        except OSError:
            return []

    def viewer_received(self, timeout=60):
        """The viewer's log once it has handled a file and come to the front."""
        return self.session.wait(lambda _: "present" in self.viewer_lines() and self.viewer_lines(), timeout,
                                 "the viewer received no file; its log: %r" % self.viewer_lines())

    def check_klx(self, path, channels, records):
        out = subprocess.run([KLX_CHECK, path, str(channels), str(records)], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        return json.loads(out.stdout)

    def test_search_download_refuse_cancel_and_faults(self):
        p = self.page
        p.click("search")
        found = p.events_until({"found", "failed"})[-1]
        self.assertEqual(found["kind"], "found", found)
        by_serial = {logger["serial"]: logger for logger in found["loggers"]}
        self.assertEqual(set(by_serial), {"0C1A0039", "0002A017", "0004B020", "0C1A0077", "0C1A0041", "0002A055",
                                          "0C1A0040"})
        self.assertEqual((by_serial["0C1A0039"]["model"], by_serial["0C1A0039"]["name"]), ("KL-39U", "Store room"))
        self.assertEqual(by_serial["0002A017"]["name"], "Cold box 2")
        self.assertTrue(all(logger["usb"] for logger in found["loggers"]))

        # A whole download of the three-channel logger: rising progress up to 100, a .thp file.
        self.download("0C1A0039", "%LoggerName%_%Serial%")
        events = p.events_until({"saved", "failed", "cancelled"})
        self.assertEqual(events[-1]["kind"], "saved", events[-1])
        progress = [e["value"] for e in events if e["kind"] == "progress"]
        self.assertGreaterEqual(len(progress), 2, progress)
        self.assertEqual(progress, sorted(progress))
        self.assertEqual(progress[-1], 100, progress)
        save = events[-1]["answer"]["save"]
        path = os.path.join(self.saves, "Store room_0C1A0039.thp")
        self.assertEqual(save, {"isSuccess": True, "path": path})
        check = self.check_klx(path, 3, 8000)
        self.assertEqual(check["names"], ["Temperature", "Humidity", "Pressure"])
        if SHOT:
            self.session.wait(lambda d: "Download finished" in d.find_element(By.ID, "message").text, 10)
            self.session.driver.save_screenshot(SHOT)

        # Open in graph: the launcher starts the registered viewer, which gets the saved file.
        self.assertTrue(STANDIN and os.path.exists(STANDIN), "QV_STANDIN_VIEWER names no program")
        p.click("plot")
        plotted = p.events_until({"plot"})[-1]
        self.assertNotIn("error", plotted, plotted)
        self.assertEqual(plotted["path"], path)
        lines = self.viewer_received()
        self.assertEqual([line for line in lines if line.startswith("open ")], ["open id=32868 path=" + path])
        self.assertEqual(plotted["page"]["sentence"], "The graph viewer opened %s." % path)
        self.assertIn("ok", self.session.driver.find_element(By.ID, "message").get_attribute("class"))

        # The same path again is refused before anything is downloaded.
        self.download("0C1A0039", "%LoggerName%_%Serial%")
        refused = p.events_until({"saved", "failed", "cancelled"})[-1]
        self.assertEqual(refused["kind"], "failed", refused)
        detail = json.loads(refused["error"]["message"])
        self.assertEqual(detail["path"], path)
        self.assertIn("msg", detail)
        self.assertIn("A file of that name exists already: " + path, refused["page"]["message"])

        # A cancel midway (the held logger shows how far it came) ends with
        # the cancel notice and leaves no file.
        self.download("0C1A0040", "cancelled_%Serial%")
        self.progress_midway()
        ended = self.cancel()
        for e in ended:
            if e["kind"] != "cancelled":
                continue
            notice = e.get("notice") or e.get("error")
            self.assertEqual(notice["class"], "cancel")
            self.assertEqual(notice["api"], "app.com.KL39U.getRecord")
            self.assertEqual(e["page"]["sentence"], "The download was cancelled. No file was saved.")
            self.assertFalse(e["page"]["busy"])
        self.assertEqual([n for n in os.listdir(self.saves) if n.startswith("cancelled")], [])

        # Loggers without records and loggers with injected faults: each family's codes.
        for serial, code1, code2, kind, text in (
                ("0004B020", 5201, -21, "COM_EMPTY_RECDATA", "holds no recorded data"),
                ("0C1A0077", 8201, None, "COM_EMPTY_RECDATA", "holds no recorded data"),
                ("0C1A0041", 8201, -12, "COM_USB", "device code -12"),  # status byte of the download reply
                ("0002A055", 5201, -4, "COM_USB", "device code -4")):   # silent once the records stream
            self.download(serial, "failed_%Serial%")
            failed = p.events_until({"saved", "failed", "cancelled"})[-1]
            self.assertEqual(failed["kind"], "failed", failed)
            error = failed["error"]
            self.assertEqual((error["type"], error["code1"], error.get("code2")), (kind, code1, code2), error)
            self.assertIn(text, failed["page"]["message"])
            self.assertIn("code %d" % code1, failed["page"]["message"])
        self.assertEqual([n for n in os.listdir(self.saves) if n.startswith("failed")], [])

        # The two-channel logger saves .klx.
        self.download("0002A017", "%LoggerName%_%Serial%")
        done = p.events_until({"saved", "failed", "cancelled"})[-1]
        self.assertEqual(done["kind"], "saved", done)
        path = os.path.join(self.saves, "Cold box 2_0002A017.klx")
        self.assertEqual(done["answer"]["save"]["path"], path)
        self.assertEqual(self.check_klx(path, 2, 2500)["names"], ["Cold box 2 Inside", "Cold box 2 Outside"])


class PageMessagesTest(LoggerScreenTest):
    """What the page makes of every kind of answer (page script only)."""

    def test_every_error_answer_has_a_clear_message(self):
        # (answer, part of the user's sentence, part of the technical detail below it)
        cases = [
            ({"class": "cancel", "id": 3, "api": "app.com.KL39U.getRecord"}, "was cancelled",
             "app.com.KL39U.getRecord"),
            ({"class": "error", "type": "API_EXECUTE", "api": "x",
              "message": json.dumps({"msg": "exists", "path": "/d/a.thp"})}, "exists already: /d/a.thp",
             "x \u00b7 API_EXECUTE \u00b7 exists"),
            ({"class": "error", "type": "COM_EMPTY_RECDATA", "code1": 8201}, "no recorded data", "code 8201"),
            ({"class": "error", "type": "COM_USB", "code1": 8201, "code2": -7,
              "message": "QvKl39UCom_GetRecData : DEVICE_IN_USE(-7)"}, "over USB failed",
             "COM_USB \u00b7 code 8201, device code -7 \u00b7 QvKl39UCom_GetRecData : DEVICE_IN_USE(-7)"),
            ({"errTag": "API_ARGUMENTS", "msg": "'comInfo' is not found."}, "refused the request",
             "API_ARGUMENTS \u00b7 'comInfo' is not found."),
            ({"class": "error", "type": "API_EXECUTE", "code1": 9999}, "No readings are left", "code 9999"),
            ({"code1": 999, "file": "KL3UiStuff", "line": 72, "msg": "illegal value."}, "internal error",
             "code 999 \u00b7 KL3UiStuff:72 \u00b7 illegal value."),
            ({"errTag": "OTHER", "msg": "null"}, "The request failed.", "OTHER \u00b7 null"),
            (None, "internal error", ""),
            ({"class": "error", "type": "COM_OPTICAL", "code1": 17010}, "optical window failed", "code 17010"),
            ({"class": "error", "type": "COM_BLE", "code1": 16001, "code2": 3}, "Bluetooth communication",
             "code 16001, device code 3"),
            ({"class": "error", "type": "COM_BLE", "code1": 5120}, "Bluetooth service (BlueZ) is not running",
             "code 5120"),
            ({"class": "error", "type": "COM_OPEN", "code1": 17000, "code2": 5123},
             "busy with another connection", "code 17000, device code 5123"),
            ({"class": "error", "type": "OTHER", "message": json.dumps(
                {"code": 10001, "findSerial": "00C00B02", "port": 2, "targetSerial": "00C00A01"})},
             "The logger on this USB port is 00C00B02, not the chosen 00C00A01", "OTHER"),
            ({"class": "error", "type": "OTHER", "api": "app.com.WKL766.getRecordViaOptical",
              "message": json.dumps({"code": 10001, "findSerial": "00840002", "targetSerial": "00840001"})},
             "The logger in the optical window is 00840002, not the chosen 00840001", "10001"),
            # A base station's window unit whose name could not be read: which one.
            ({"class": "error", "type": "COM_ERROR", "api": "app.com.WKL766.getRecordViaOptical", "code1": 1028,
              "code2": 103, "message": json.dumps({"msg": "\u5b50\u6a5f", "unit": "00800009"})},
             "The logger 00800009 in the base station's optical window did not give its name (the base station "
             "did not answer in time)",
             "COM_ERROR \u00b7 code 1028, device code 103"),
            ({"errTag": "API_ARGUMENTS", "msg": "'comInfo.password' value is invalid."},
             "The password typed does not fit", "'comInfo.password' value is invalid."),
            ({"errTag": "AUTH_BLE", "code1": 16002, "msg": "x"}, "refused the password", "code 16002"),
            ({"errTag": "AUTH_LAN", "msg": "x"}, "refused the password", "AUTH_LAN"),
            ({"errTag": "API_ARGUMENTS", "msg": "\u672a\u5b9a\u7fa9\u306e\u30de\u30af\u30ed %Foo% \u304c"
              "\u898b\u3064\u304b\u308a\u307e\u3057\u305f\u3002"}, "uses %Foo%, which the program does not know",
             "\u672a\u5b9a\u7fa9"),
            # A silent optical window is not a logger out of range.
            ({"class": "error", "type": "COM_TIMEOUT", "api": "app.com.WKL766.getRecordViaOptical"},
             "No logger answers in the base station's optical window", "COM_TIMEOUT"),
            # Blocks that keep arriving damaged: the link, and what to check.
            ({"errTag": "API_EXECUTE", "api": "app.com.KL73DCi.getRecord", "code1": 22108, "msg": ""},
             "link to the logger kept failing", "code 22108"),
            ({"errTag": "API_EXECUTE", "api": "app.com.KL76U8.getRecord", "code1": 7208, "msg": ""},
             "Check the cable of the optical cable", "code 7208"),
            ({"errTag": "API_EXECUTE", "api": "app.com.KL76U8.getRecord", "code1": 7209, "msg": ""},
             "holds no readings", "code 7209"),
            ({"class": "error", "type": "OTHER", "api": "app.com.KL73DCi.getRecord", "code1": 9999},
             "memo (its scale setting) is not in the form", "code 9999"),
            # Each 9999 with its own reason.
            ({"class": "error", "type": "API_EXECUTE", "api": "app.com.KL39U.getRecord", "code1": 9999},
             "holds no readings", "code 9999"),
            ({"class": "error", "type": "API_EXECUTE", "api": "app.com.KL3A.getRecord", "code1": 9999},
             "newest reading could not be worked out", "code 9999"),
            ({"class": "error", "type": "API_EXECUTE", "api": "app.com.WKL766.getRecordViaOptical", "code1": 9999},
             "base station is no longer connected", "code 9999"),
            ({"class": "error", "type": "API_EXECUTE", "api": "app.com.KL3Ui.getRecord", "code1": 9999,
              "message": "more readings counted than received"}, "did not fit together",
             "more readings counted than received"),
            # The save target, tried before the download.
            ({"class": "error", "type": "OTHER", "api": "app.com.KL3Ui.getRecord",
              "message": json.dumps({"msg": "\u30d5\u30a1\u30a4\u30eb\u3092\u4f5c\u6210\u3067\u304d\u307e\u305b"
                                            "\u3093\u3067\u3057\u305f\u3002", "path": "/ro/a.klx",
                                     "cause": "notWritable", "reason": "Permission denied"})},
             "cannot be written to /ro/a.klx: the program may not write in that folder", "Permission denied"),
            ({"class": "error", "type": "OTHER",
              "message": json.dumps({"msg": "x", "path": "/d/n.klx", "cause": "nameTooLong",
                                     "reason": "File name too long"})},
             "longer than the folder's file system takes", "File name too long"),
        ]
        saves = [({"path": "/d/a.klx", "isSuccess": False, "code1": 905, "code2": 0}, "no file was written",
                  "code 905, 0"),
                 ({"path": "/d/a.klx", "isSuccess": False, "code1": 901, "code2": 1300},
                  "could not be written: /d/a.klx", "code 901, 1300"),
                 # A late failure: the path and the reason, never an empty path.
                 ({"path": "/d/b.klz", "isSuccess": False, "code1": 901, "code2": 100, "cause": "noSpace",
                   "reason": "No space left on device", "errMsg": "x"},
                  "cannot be written to /d/b.klz: the disk is full", "No space left on device"),
                 ({"path": "/d/c.klz", "isSuccess": False, "code1": 901, "code2": 0,
                   "errMsg": json.dumps({"msg": "\u6307\u5b9a\u3057\u305f\u30d5\u30a1\u30a4\u30eb\u306f"
                                                "\u65e2\u306b\u5b58\u5728\u3057\u307e\u3059\u3002",
                                         "path": "/d/c.klz"})},
                  "exists already: /d/c.klz", "code 901, 0"),
                 # A reason from the records themselves stands in place of the folder advice.
                 ({"path": "/d/a.pvx", "isSuccess": False, "code1": 901, "code2": 2300,
                   "reason": "The scale unit \"kilopascal\" in the logger's memo is longer than 8 bytes."},
                  "\"kilopascal\"", "code 901, 2300")]
        told = self.session.script("return {errors: arguments[0].map(loggerPage.explain),"
                                   " saves: arguments[1].map(loggerPage.explainSave),"
                                   " lines: arguments[0].map(loggerPage.describe)};",
                                   [c[0] for c in cases], [c[0] for c in saves])
        for (answer, sentence, detail), got in zip(cases + saves, told["errors"] + told["saves"]):
            self.assertIn(sentence, got["text"], answer)
            self.assertIn(detail, got["detail"], answer)
            self.assertNotIn("out of range", got["text"] if "Optical" in str(answer) else "", answer)
            # The sentence is for the user: no codes or function names in it.
            self.assertNotRegex(got["text"], r"code \d|getRecord|COM_|API_", answer)
        # What the graph launcher's end says: (exit status, style, sentence).
        launcher = "\u30b0\u30e9\u30d5\u30e9\u30f3\u30c1\u30e3\u30fc\u304c\u30a8\u30e9\u30fc\u3067\u7d42" \
                   "\u4e86\u3057\u307e\u3057\u305f\u3002"
        ends = [(1, "error", "not installed or could not be started"), (2, "error", "did not take the file"),
                (3, "", "could not be brought to the front"), (4, "", "No viewer window was chosen"),
                (137, "error", "stopped unexpectedly (signal 9)"), (7, "error", "ended with an error (status 7)")]
        plots = self.session.script(
            "return arguments[0].map(function (n) { return loggerPage.explainPlot(new Error(JSON.stringify("
            "{api: 'app.plotLauncher', msg: JSON.stringify({code: 0, msg: arguments[1], path: '/d/a.klx',"
            " exitStatus: n})})), '/d/a.klx'); });".replace("arguments[1]", "'%s'" % launcher),
            [e[0] for e in ends])
        for (status, kind, sentence), got in zip(ends, plots):
            self.assertEqual(got["kind"], kind, status)
            self.assertIn(sentence, got["text"], status)
            self.assertIn("exit status %d" % status, got["detail"], status)

        # One line of both, for places with room for one.
        self.assertIn("over USB failed", told["lines"][3])
        self.assertIn("device code -7", told["lines"][3])


if __name__ == "__main__":
    unittest.main(verbosity=2)
