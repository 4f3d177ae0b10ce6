#!/usr/bin/env python3
"""End-to-end tests of the program's shell in a real window (run under an X
server), driven through WebDriver.

Each test gives the program a private HOME, XDG folders and runtime folder.
WebKitWebDriver starts the program (with --automation); the tests follow it
through its main view: the address it shows, page script, clicks and
screenshots. Starts that end before any view exists (start errors, a start
that hands over to the running instance) run as plain child processes; the
start errors use the test build whose message boxes answer themselves.

Environment: QV_BIN_DIR (the built programs), QV_ANSWERING_PROGRAM (the
test build of QuorvelDesk).
"""
import functools
import http.server
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qvdriver  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

BIN = os.environ.get("QV_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
PROGRAM = os.path.join(BIN, "QuorvelDesk")
ANSWERING = os.environ.get("QV_ANSWERING_PROGRAM", "")
START = qvdriver.START_PAGE % "QuorvelDesk"

SETTINGS = """// test settings
APP_ID=Quorvel.Test
APP_REGISTRYKEY=QuorvelTest
APP_NAME=Quorvel Test
APP_VERSION=9.9
APP_FOLDER=QuorvelTest
APP_SHARE_FOLDER=QuorvelTestShare
WND_INIT_SIZE=640,480
"""


def page(color, body=""):
    # Scripts come from files: the pages' content security policy refuses inline script.
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'><link rel='stylesheet' href='style.css'></head>"
            "<body><h1>Shell test</h1>%s<script src='page.js'></script></body></html>" % body,
            "html,body{margin:0;height:100%%;background:%s}" % color)


def open_buttons(urls):
    """Buttons open0, open1, ... that call window.open with each address (and the script that wires them)."""
    body = "".join("<button id='open%d'>%d</button>" % (i, i) for i in range(len(urls)))
    script = "".join("document.getElementById('open%d').addEventListener('click', function(){ window.open(%s); });"
                     % (i, json.dumps(url)) for i, url in enumerate(urls))
    return body, script


def pages(color, settings=SETTINGS, script="", body="", html_method=zipfile.ZIP_DEFLATED):
    html, css = page(color, body)
    return {"app-settings.txt": (settings, zipfile.ZIP_STORED), "index.html": (html, html_method),
            "style.css": (css, zipfile.ZIP_DEFLATED), "page.js": (script, zipfile.ZIP_DEFLATED)}


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-e2e-")
        self.env = qvdriver.private_env(self.tmp)
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            s.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def folder(self, files, archive=True, program=PROGRAM):
        return qvdriver.program_folder(self.tmp, program, files, archive, beside=BIN)

    def start(self, program=PROGRAM):
        s = qvdriver.Session(program, self.env, self.tmp)
        self.sessions.append(s)
        return s

    def answering(self, files, archive=True):
        """Runs the test build with its own pages; it ends before any view exists."""
        self.assertTrue(ANSWERING and os.path.exists(ANSWERING), "QV_ANSWERING_PROGRAM names no program")
        return qvdriver.run_plain(self.folder(files, archive, ANSWERING), self.env)

    def test_built_archive_holds_stored_and_deflated_entries_and_starts(self):
        with zipfile.ZipFile(os.path.join(BIN, "QuorvelDesk.appres")) as z:
            methods = {i.compress_type for i in z.infolist()}
        self.assertEqual(methods, {zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED})
        s = self.start()
        s.wait_loaded(START)
        # The session's window close is the frame's close request; the start
        # page has no close hooks, so it agrees at once.
        try:
            s.driver.close()
        except Exception:
            pass  # the program may be gone before the answer
        self.assertEqual(s.exit_status(), 0, s.log()[-2000:])
        # The first run sized the window and noted it in the profile.
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "Quorvel", "Quorvel Desk.ini")) as f:
            self.assertIn("InitializedWindowSize=1", f.read())

    def test_start_page_from_archive_and_from_folder_is_shown(self):
        for variant, color, rgb in (("archive", "#0ac81e", (10, 200, 30)), ("folder", "#c8140a", (200, 20, 10))):
            with self.subTest(variant=variant):
                s = self.start(self.folder(pages(color, html_method=zipfile.ZIP_STORED), archive=(variant == "archive")))
                s.wait_loaded(START)
                shot = os.path.join(self.tmp, variant + ".png")

                def shows_color(driver):
                    # The first frame may reach the screen a little after the load event.
                    driver.save_screenshot(shot)
                    got = qvdriver.pixel(shot, 300, 300)
                    return all(abs(g - w) <= 6 for g, w in zip(got, rgb))

                s.wait(shows_color, 60, "the view does not show %s" % (rgb,))
                s.exit_app()
                self.assertEqual(s.exit_status(), 0)

    def test_developer_start_address_needs_the_marker_file(self):
        served = os.path.join(self.tmp, "served")
        os.makedirs(served)
        with open(os.path.join(served, "index.html"), "w") as f:
            f.write("<html><body>from the developer's server</body></html>")
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=served)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        debug = "http://127.0.0.1:%d/index.html" % server.server_address[1]
        for marker in (False, True):
            with self.subTest(marker=marker):
                program = self.folder(pages("#102030", SETTINGS + "DEBUG_START_URL=" + debug + "\n"))
                if marker:
                    open(os.path.join(os.path.dirname(program), "devtools_resources.pak"), "w").close()
                s = self.start(program)
                s.wait_loaded(debug if marker else START)
                s.close()

    def test_bad_app_settings_are_reported_and_the_program_ends(self):
        cases = (
            ("bad line", {"app-settings.txt": (SETTINGS + "no equals sign\n", zipfile.ZIP_STORED)}, True,
             "Failed to read application settings.\nLoading:9"),
            ("unknown key", {"app-settings.txt": (SETTINGS + "COLOR=blue\n", zipfile.ZIP_DEFLATED)}, True,
             "Failed to read application settings.\nUnkown:COLOR"),
            ("missing file", {"index.html": ("x", zipfile.ZIP_STORED)}, False,
             "Failed to read application settings.\nSerious:2"),
            # An archive that is not a zip file is a reported start error too.
            ("broken archive", b"PK\x05\x06 truncated and broken", True, "Failed to read application settings."),
        )
        for what, files, archive, message in cases:
            with self.subTest(what=what):
                run = self.answering(files, archive)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(message, run.stderr)

    def test_a_scenario_the_simulators_refuse_is_shown_with_its_bad_entry(self):
        scenario = os.path.join(self.tmp, "broken.json")
        with open(scenario, "w") as f:
            json.dump({"devices": [{"family": "packet-usb", "model": "KL39U", "serial": "0C1A0039"},
                                   {"family": "serial-display", "model": "KL32Ui", "serial": "000A0001",
                                    "faults": [{"kind": "delay", "value": 5}]}]}, f)
        self.assertTrue(ANSWERING and os.path.exists(ANSWERING), "QV_ANSWERING_PROGRAM names no program")
        program = self.folder(pages("#203040"), program=ANSWERING)
        env = dict(self.env, QUORVEL_SIM=scenario)
        env.update(qvdriver.sanitizer_env(env))
        # The test build's message box prints its text and answers at once;
        # the program then runs on without devices, until it is stopped.
        proc = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l.rstrip("\n")) for l in proc.stderr], daemon=True).start()
        told = []
        deadline = time.monotonic() + 60
        try:
            while time.monotonic() < deadline:
                try:
                    told.append(lines.get(timeout=1))
                except queue.Empty:
                    continue
                if len(told) >= 2 and "could not be loaded; no device is present." in told[-2]:
                    break
            else:
                self.fail("no message about the scenario: %s" % told)
        finally:
            proc.terminate()
            proc.wait(timeout=30)
        # The message names the file and the entry at fault (the line on
        # standard error, "QUORVEL_SIM ...", came before it).
        self.assertTrue(told[-1].startswith(scenario + ": "), told)
        self.assertIn('devices[1] (family "serial-display", serial 000A0001)', told[-1])
        self.assertIn('"delay"', told[-1])
        self.assertTrue(any(l.startswith("QUORVEL_SIM " + scenario) for l in told[:-2]), told)

    def test_popups_open_inside_only_for_the_same_origin_and_only_web_addresses_go_outside(self):
        # Outside addresses go to the desktop's handler: here a stand-in that notes them.
        opened = qvdriver.stand_in_opener(self.env, self.tmp,
                                          ["x-scheme-handler/" + s for s in ("https", "http", "app", "custom")]
                                          + ["inode/directory", "text/plain"])

        inside = START + "?popup"
        # Only web addresses reach the system browser; the others go nowhere.
        outside = ["https://example.invalid/", "http://example.invalid/b"]
        nowhere = ["app://quorvel.local.evil.example/x", "app://quorvel.local:8443/x", "file:///etc/hostname",
                   "custom://payload", "data:text/html,<p>x</p>"]
        body, script = open_buttons([inside] + nowhere + outside)
        s = self.start(self.folder(pages("#304050", script=script, body=body)))
        s.wait_loaded(START)
        main = s.driver.current_window_handle
        s.driver.find_element(By.ID, "open0").click()
        s.wait(lambda d: len(d.window_handles) == 2, 60, "no popup window")
        popup = [h for h in s.driver.window_handles if h != main][0]
        s.driver.switch_to.window(popup)
        s.wait_loaded(inside)
        s.driver.switch_to.window(main)

        def lines():
            try:
                with open(opened) as f:
                    return f.read().splitlines()
            except OSError:
                return []

        # Each click is decided on before the next: an outside address reaches
        # the stand-in, any other the program refuses (and says so).
        for i, target in enumerate(nowhere + outside, start=1):
            before = len(lines())
            s.driver.find_element(By.ID, "open%d" % i).click()
            if target in outside:
                s.wait(lambda _: len(lines()) > before, 60, "%s was not opened outside" % target)
            else:
                s.wait(lambda _: "refused a new window for %s\n" % target in s.log(), 60, "%s was not refused" % target)
        self.assertEqual(sorted(lines()), sorted(outside))
        self.assertEqual(len(s.driver.window_handles), 2)  # none of them opened inside

    def test_record_fetcher_starts_with_its_own_archive(self):
        s = self.start(os.path.join(BIN, "RecordFetcher"))
        s.wait_loaded(qvdriver.START_PAGE % "RecordFetcher")
        s.exit_app()
        self.assertEqual(s.exit_status(), 0)

    def test_unreadable_user_settings_file_is_reported_and_the_program_ends(self):
        self.assertTrue(ANSWERING and os.path.exists(ANSWERING), "QV_ANSWERING_PROGRAM names no program")
        share = os.path.join(self.env["HOME"], "Documents", "QuorvelShare")
        os.makedirs(share)
        with open(os.path.join(share, "AppData2.dat"), "wb") as f:
            f.write(b"not scrambled settings")
        # The test build with the program's own pages.
        run = qvdriver.run_plain(qvdriver.program_folder(self.tmp, ANSWERING, beside=BIN), self.env)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("ファイルの読み込みが失敗しました。\n" + os.path.join(share, "AppData2.dat"), run.stderr)
        # The files before it were opened (and written with defaults), the one after it not.
        self.assertTrue(os.path.exists(os.path.join(share, "AppData1.dat")))
        self.assertFalse(os.path.exists(os.path.join(share, "AppData3.dat")))
        self.assertEqual(os.stat(os.path.join(share, "AppData1.dat")).st_mode & 0o777, 0o600)

    def test_unusable_runtime_folder_is_named_with_its_fault_and_the_program_ends(self):
        self.assertTrue(ANSWERING and os.path.exists(ANSWERING), "QV_ANSWERING_PROGRAM names no program")
        program = qvdriver.program_folder(self.tmp, ANSWERING, beside=BIN)
        good = os.path.join(self.tmp, "good")
        os.mkdir(good, 0o700)
        link = os.path.join(self.tmp, "link")
        os.symlink(good, link)
        plain = os.path.join(self.tmp, "plain")
        open(plain, "w").close()
        wide = os.path.join(self.tmp, "wide")
        os.mkdir(wide)
        os.chmod(wide, 0o755)
        cases = [(link, "is a symbolic link"), (plain, "is not a folder"), (wide, "has mode 0755, not 0700")]
        if os.geteuid() == 0:
            foreign = os.path.join(self.tmp, "foreign")
            os.mkdir(foreign, 0o700)
            os.chown(foreign, 65534, 65534)
            cases.append((foreign, "belongs to another user (uid 65534)"))
        for folder, fault in cases:
            with self.subTest(fault=fault):
                run = qvdriver.run_plain(program, dict(self.env, QUORVEL_RUNTIME_DIR=folder))
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn('The runtime folder "%s" cannot be used: it %s.' % (folder, fault), run.stderr)
        # Nothing was made through the link.
        self.assertEqual(os.listdir(good), [])

    def test_without_xdg_runtime_dir_the_runtime_folder_lies_in_the_home_folder(self):
        # A home folder of a usual length, and one of 150 characters, whose
        # runtime folder's sockets have paths too long for a socket address.
        # (The browser engine's own sockets go to the cache folder then: it
        # is kept short, see the next test.)
        long_home = os.path.join(self.tmp, "h" * (150 - len(self.tmp) - 1))
        for home in (self.env["HOME"], long_home):
            with self.subTest(home_length=len(home)):
                env = qvdriver.private_env(self.tmp, home)
                for name in ("QUORVEL_RUNTIME_DIR", "XDG_RUNTIME_DIR"):
                    env.pop(name)
                env["XDG_CACHE_HOME"] = os.path.join(self.tmp, "cache")
                s = qvdriver.Session(PROGRAM, env, self.tmp)
                self.sessions.append(s)
                s.wait_loaded(START)
                cache = os.path.join(home, ".cache")
                runtime = [os.path.join(cache, n) for n in os.listdir(cache) if n.startswith("quorvel-run-")]
                self.assertEqual(len(runtime), 1, os.listdir(cache))
                self.assertEqual(os.stat(runtime[0]).st_mode & 0o777, 0o700)
                # The single-instance check works there: a second start hands over.
                second = qvdriver.run_plain(PROGRAM, env)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertTrue(any(n.startswith("instance-") for n in os.listdir(runtime[0])),
                                os.listdir(runtime[0]))
                s.exit_app()
                self.assertEqual(s.exit_status(), 0)

    def test_a_cache_folder_too_long_for_the_engines_sockets_is_named_and_the_program_ends(self):
        # Without XDG_RUNTIME_DIR the browser engine makes its sockets in the
        # program's cache folder; one too long for them is named at start.
        self.assertTrue(ANSWERING and os.path.exists(ANSWERING), "QV_ANSWERING_PROGRAM names no program")
        env = dict(self.env, XDG_CACHE_HOME=os.path.join(self.tmp, "c" * 80))
        del env["XDG_RUNTIME_DIR"]
        run = qvdriver.run_plain(qvdriver.program_folder(self.tmp, ANSWERING, beside=BIN), env)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("The browser engine's folder \"%s/QuorvelDesk\" is too long for the sockets it makes there"
                      % env["XDG_CACHE_HOME"], run.stderr)

    def test_second_start_hands_over_to_the_first(self):
        body, script = open_buttons([START + "?popup"])
        s = self.start(self.folder(pages("#506070", script=script, body=body)))
        s.wait_loaded(START)
        # A popup takes the input focus from the main window; the hand-over
        # brings the main window to the front again.
        s.driver.find_element(By.ID, "open0").click()
        s.wait(lambda d: len(d.window_handles) == 2 and not d.execute_script("return document.hasFocus();"), 60,
               "the popup did not take the focus")
        second = qvdriver.run_plain(s.program, self.env)
        self.assertEqual(second.returncode, 0, second.stderr)
        s.wait(lambda d: d.execute_script("return document.hasFocus();"), 60, "the first window was not presented")
        s.exit_app()
        self.assertEqual(s.exit_status(), 0)

    def test_multiple_starts_yes_lets_every_start_run(self):
        program = self.folder(pages("#405060", SETTINGS + "MULTIPLE_STARTS=Yes\n"))
        runs = [self.start(program), self.start(program)]
        for s in runs:
            s.wait_loaded(START)
        for s in runs:
            s.exit_app()
            self.assertEqual(s.exit_status(), 0)

    def test_close_handshake_with_a_page_that_refuses_then_agrees(self):
        hooks = ("window.refuse = true; window.asked = 0; window.exits = 0;"
                 "app.onConfirmExit = function(cb){ window.asked++; cb(!window.refuse); };"
                 "app.onExit = function(cb){ window.exits++; cb(false); };")
        s = self.start(self.folder(pages("#203040", script=hooks)))
        s.wait_loaded(START)
        s.exit_app()
        s.wait(lambda d: d.execute_script("return window.asked;") == 1, 60, "the page was not asked")
        # The refusal reached the program before this query's answer: the
        # window stays, nothing more was asked.
        self.assertEqual(s.async_script("app.getQueryCount({}, function(n){ done(n); });"), 0)
        self.assertTrue(s.running())
        self.assertEqual(s.script("return [window.asked, window.exits];"), [1, 0])
        s.script("window.refuse = false; app.exit(false);")
        # onExit answering false does not stop the exit.
        self.assertEqual(s.exit_status(), 0, s.log()[-2000:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
