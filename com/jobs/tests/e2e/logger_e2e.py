#!/usr/bin/env python3
"""The logger screens end to end in the program, against simulated loggers.

The program runs with its test hooks on (it prints "page-loaded <url>",
"open-externally <url>" and takes "eval <script>" on standard input) and with
QUORVEL_SIM naming a scenario. The test serves the logger page as the start
page, clicks through it by script, and follows what the page does through the
page's event listener, which reports each event by opening an outside address
that the hooks print instead of opening.

The graph step runs the real graph launcher (the program starts it from its
own folder); the launcher finds a stand-in viewer through a desktop entry in
the test's private data folder, and the viewer logs the path it receives.

Environment: QV_E2E_PROGRAM (the program), QV_KLX_CHECK (the klx reader
check), QV_E2E_SHOT (where the screenshot goes), QV_PAGES (the page sources),
QV_STANDIN_VIEWER (the stand-in graph viewer).
"""
import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.environ.get("QV_E2E_PROGRAM", "")
KLX_CHECK = os.environ.get("QV_KLX_CHECK", "")
SHOT = os.environ.get("QV_E2E_SHOT", "")
STANDIN = os.environ.get("QV_STANDIN_VIEWER", "")
PAGES = os.environ.get("QV_PAGES", os.path.join(HERE, "..", "..", "..", "..", "pages", "QuorvelDesk"))
SCENARIO = os.path.join(HERE, "loggers.json")
REPORT = "https://report.invalid/#"

def desktop_quote(text):
    """One argument of a desktop entry's Exec key, quoted."""
    quoted = '"' + "".join("\\" + c if c in '"`$\\' else c for c in text) + '"'
    return quoted.replace("\\", "\\\\")  # the key's own escape level


LISTEN = ("loggerPage.onEvent = function (e) { e.page = loggerPage.state();"
          " window.open('%s' + encodeURIComponent(JSON.stringify(e))); };" % REPORT)


class Program:
    """The running program: its output lines arrive in a queue."""

    def __init__(self, env):
        self.proc = subprocess.Popen([PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.err = []
        threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines.put), daemon=True).start()
        threading.Thread(target=self._pump, args=(self.proc.stderr, self.err.append), daemon=True).start()

    @staticmethod
    def _pump(stream, sink):
        for line in stream:
            sink(line.rstrip("\n"))

    def line(self, prefix, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            try:
                text = self.lines.get(timeout=max(0.05, end - time.time()))
            except queue.Empty:
                break
            if text.startswith(prefix):
                return text
        raise AssertionError("no %r within %ss; stderr:\n%s" % (prefix, timeout, "\n".join(self.err[-30:])))

    def event(self, timeout=60):
        text = self.line("open-externally " + REPORT, timeout)
        return json.loads(urllib.parse.unquote(text[len("open-externally " + REPORT):]))

    def events_until(self, kinds, timeout=120):
        seen = []
        end = time.time() + timeout
        while True:
            e = self.event(max(1, end - time.time()))
            seen.append(e)
            if e["kind"] in kinds:
                return seen

    def run(self, script):
        self.proc.stdin.write("eval " + script.replace("\n", " ") + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass


@unittest.skipUnless(PROGRAM and os.path.exists(PROGRAM), "the program is not built")
class LoggerPageTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-logger-e2e-")
        home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "run")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.saves = os.path.join(self.tmp, "saved records")
        os.makedirs(self.saves)
        # The logger page is the start page of a page folder of the test's own.
        folder = os.path.join(self.tmp, "program")
        pages = os.path.join(folder, "QuorvelDesk.appres")
        os.makedirs(pages)
        shutil.copy(os.path.join(PAGES, "app-settings.txt"), pages)
        for name in ("logger.js", "logger.css"):
            shutil.copy(os.path.join(PAGES, name), pages)
        shutil.copy(os.path.join(PAGES, "logger.html"), os.path.join(pages, "index.html"))
        # The graph viewer is registered for this test only.
        self.viewer_log = os.path.join(self.tmp, "viewer.log")
        applications = os.path.join(home, ".local", "share", "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "QuorvelPlotter.desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Quorvel Plotter\nExec=%s %%f\n"
                        % " ".join(desktop_quote(a) for a in (STANDIN, "--log", self.viewer_log,
                                                               "--lifetime-ms", "60000")))
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_CACHE_HOME=home + "/.cache",
                   XDG_DATA_HOME=home + "/.local/share", XDG_DOCUMENTS_DIR=home + "/Documents",
                   XDG_RUNTIME_DIR=runtime, QUORVEL_RUNTIME_DIR=runtime + "/quorvel", QUORVEL_TEST_HOOKS="1",
                   QUORVEL_TEST_PROGRAM_FOLDER=folder, QUORVEL_SIM=SCENARIO, DBUS_SESSION_BUS_ADDRESS="disabled:")
        self.program = Program(env)
        self.program.line("page-loaded")
        self.program.run(LISTEN)
        self.program.run("document.getElementById('folder').value = %s;" % json.dumps(self.saves))

    def tearDown(self):
        # Viewers the launcher started run in a session of their own and hold
        # the program's output open: they end first.
        for line in self.viewer_lines():
            if line.startswith("started "):
                try:
                    os.kill(int(line.split()[1]), signal.SIGTERM)
                except (OSError, ValueError):
                    pass
        self.program.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def download(self, serial, file_name, overwrite=False):
        self.program.run(
            "var rows = document.querySelectorAll('#found tbody tr');"
            "for (var i = 0; i < rows.length; i++) { if (rows[i].cells[3].textContent === %s) rows[i].click(); }"
            "document.getElementById('file-name').value = %s;"
            "document.getElementById('overwrite').checked = %s;"
            "document.getElementById('start').click();"
            % (json.dumps(serial), json.dumps(file_name), "true" if overwrite else "false"))

    def viewer_lines(self):
        try:
            with open(self.viewer_log) as log:
                return log.read().splitlines()
        except OSError:
            return []

    def viewer_received(self, timeout=20):
        """The viewer's log once it has handled a file and come to the front."""
        end = time.time() + timeout
        while time.time() < end:
            lines = self.viewer_lines()
            if "present" in lines:
                return lines
            time.sleep(0.1)
        self.fail("the viewer received no file; its log: %r" % self.viewer_lines())

    def check_klx(self, path, channels, records):
        out = subprocess.run([KLX_CHECK, path, str(channels), str(records)], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        return json.loads(out.stdout)

    def test_search_download_refuse_cancel_and_faults(self):
        p = self.program
        p.run("document.getElementById('search').click();")
        found = p.events_until({"found", "failed"})[-1]
        self.assertEqual(found["kind"], "found", found)
        by_serial = {logger["serial"]: logger for logger in found["loggers"]}
        self.assertEqual(set(by_serial), {"0C1A0039", "0002A017", "0004B020", "0C1A0077", "0C1A0041", "0002A055"})
        self.assertEqual((by_serial["0C1A0039"]["model"], by_serial["0C1A0039"]["name"]), ("KL-39U", "Store room"))
        self.assertEqual(by_serial["0002A017"]["name"], "Cold box 2")
        self.assertTrue(all(logger["usb"] for logger in found["loggers"]))

        # A whole download of the three-channel logger: rising progress, a .thp file.
        self.download("0C1A0039", "%LoggerName%_%Serial%")
        events = p.events_until({"saved", "failed", "cancelled"})
        self.assertEqual(events[-1]["kind"], "saved", events[-1])
        progress = [e["value"] for e in events if e["kind"] == "progress"]
        self.assertGreaterEqual(len(progress), 2, progress)
        self.assertEqual(progress, sorted(progress))
        self.assertTrue(any(0 < v < 100 for v in progress), progress)
        save = events[-1]["answer"]["save"]
        path = os.path.join(self.saves, "Store room_0C1A0039.thp")
        self.assertEqual(save, {"isSuccess": True, "path": path})
        check = self.check_klx(path, 3, 8000)
        self.assertEqual(check["names"], ["Temperature", "Humidity", "Pressure"])
        if SHOT:
            time.sleep(0.5)  # let the finished state reach the screen
            subprocess.run(["import", "-window", "root", SHOT], check=True)

        # Open in graph: the launcher starts the registered viewer, which gets the saved file.
        self.assertTrue(STANDIN and os.path.exists(STANDIN), "QV_STANDIN_VIEWER names no program")
        p.run("document.getElementById('plot').click();")
        plotted = p.events_until({"plot"})[-1]
        self.assertNotIn("error", plotted, plotted)
        self.assertEqual(plotted["path"], path)
        lines = self.viewer_received()
        self.assertEqual([line for line in lines if line.startswith("open ")], ["open id=32868 path=" + path])
        self.assertIn("Download finished", plotted["page"]["message"])

        # The same path again is refused before anything is downloaded.
        self.download("0C1A0039", "%LoggerName%_%Serial%")
        refused = p.events_until({"saved", "failed", "cancelled"})[-1]
        self.assertEqual(refused["kind"], "failed", refused)
        detail = json.loads(refused["error"]["message"])
        self.assertEqual(detail["path"], path)
        self.assertIn("msg", detail)
        self.assertIn("A file of that name exists already: " + path, refused["page"]["message"])

        # A cancel midway ends with the cancel notice and leaves no file.
        self.download("0C1A0039", "cancelled_%Serial%")
        first = p.events_until({"progress", "saved", "failed"})[-1]
        self.assertEqual(first["kind"], "progress", first)
        p.run("document.getElementById('cancel').click();")
        ended = p.events_until({"saved", "failed", "cancelled"})
        self.assertEqual(ended[-1]["kind"], "cancelled", ended[-1])
        # The query's stub tells the page at once; the program's notice
        # follows once the job has stopped, wherever the cancel caught it.
        while not any("notice" in e for e in ended if e["kind"] == "cancelled"):
            ended += p.events_until({"saved", "failed", "cancelled"}, timeout=20)
            self.assertEqual(ended[-1]["kind"], "cancelled", ended[-1])
        for e in ended:
            if e["kind"] != "cancelled":
                continue
            notice = e.get("notice") or e.get("error")
            self.assertEqual(notice["class"], "cancel")
            self.assertEqual(notice["api"], "app.com.KL39U.getRecord")
            self.assertEqual(e["page"]["message"], "The download was cancelled. No file was saved.")
            self.assertFalse(e["page"]["busy"])
        time.sleep(0.5)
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

    def test_closing_the_program_mid_download_ends_it_cleanly(self):
        p = self.program
        p.run("document.getElementById('search').click();")
        self.assertEqual(p.events_until({"found", "failed"})[-1]["kind"], "found")
        self.download("0C1A0039", "closed_%Serial%")
        first = p.events_until({"progress", "saved", "failed"})[-1]
        self.assertEqual(first["kind"], "progress", first)
        # The window closes under the running download: the program waits for
        # the cancelled job to end, exits normally and keeps no file.
        p.proc.stdin.write("close\n")
        p.proc.stdin.flush()
        self.assertEqual(p.proc.wait(timeout=30), 0, "\n".join(p.err[-30:]))
        self.assertEqual([n for n in os.listdir(self.saves) if n.startswith("closed")], [])

    def test_every_error_answer_has_a_clear_message(self):
        cases = [
            ({"class": "cancel", "id": 3, "api": "app.com.KL39U.getRecord"}, "was cancelled"),
            ({"class": "error", "type": "API_EXECUTE", "api": "x",
              "message": json.dumps({"msg": "exists", "path": "/d/a.thp"})}, "exists already: /d/a.thp"),
            ({"class": "error", "type": "COM_EMPTY_RECDATA", "code1": 8201}, "no recorded data"),
            ({"class": "error", "type": "COM_USB", "code1": 8201, "code2": -7,
              "message": "QvKl39UCom_GetRecData : DEVICE_IN_USE(-7)"}, "device code -7"),
            ({"errTag": "API_ARGUMENTS", "msg": "'comInfo' is not found."}, "refused: 'comInfo' is not found."),
            ({"class": "error", "type": "API_EXECUTE", "code1": 9999}, "No readings are left"),
            ({"code1": 999, "file": "KL3UiStuff", "line": 72, "msg": "illegal value."}, "internal error"),
            ({"errTag": "OTHER", "msg": "null"}, "The request failed: null"),
            (None, "internal error"),
            ({"class": "error", "type": "COM_OPTICAL", "code1": 17010}, "optical window failed (code 17010)"),
            ({"class": "error", "type": "COM_BLE", "code1": 16001, "code2": 3}, "Bluetooth communication"),
            ({"errTag": "AUTH_BLE", "code1": 16002, "msg": "x"}, "refused the password (code 16002)"),
            ({"errTag": "AUTH_LAN", "msg": "x"}, "refused the password"),
        ]
        saves = [({"path": "/d/a.klx", "isSuccess": False, "code1": 905, "code2": 0}, "no file was written"),
                 ({"path": "/d/a.klx", "isSuccess": False, "code1": 901, "code2": 1300}, "code 901, 1300")]
        script = ("window.open('%s' + encodeURIComponent(JSON.stringify({kind: 'texts', errors: %s.map(loggerPage.describe),"
                  " saves: %s.map(loggerPage.describeSave)})));"
                  % (REPORT, json.dumps([c[0] for c in cases]), json.dumps([c[0] for c in saves])))
        self.program.run(script)
        texts = self.program.events_until({"texts"})[-1]
        for (error, part), text in zip(cases + saves, texts["errors"] + texts["saves"]):
            self.assertIn(part, text, error)


if __name__ == "__main__":
    unittest.main(verbosity=2)
