#!/usr/bin/env python3
"""End-to-end tests of the program in a real window (run under an X server).

Each test gives the program a private HOME and XDG folders, starts it with the
test hooks on (it prints "page-loaded <url>" and takes "close" / "eval <js>"
on standard input), and looks at the window through a screenshot.
"""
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

BIN = os.environ.get("QV_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
PROGRAM = os.path.join(BIN, "QuorvelDesk")

SETTINGS = """// test settings
APP_ID=Quorvel.Test
APP_REGISTRYKEY=QuorvelTest
APP_NAME=Quorvel Test
APP_VERSION=9.9
APP_FOLDER=QuorvelTest
APP_SHARE_FOLDER=QuorvelTestShare
WND_INIT_SIZE=640,480
"""


def page(color, script=""):
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'><link rel='stylesheet' href='style.css'></head>"
            "<body><h1>Shell test</h1><script>%s</script></body></html>" % script,
            "html,body{margin:0;height:100%%;background:%s}" % color)


class Program:
    """One running instance with its output lines in a queue."""

    def __init__(self, env, args=(), program=PROGRAM):
        self.proc = subprocess.Popen([program, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.err = []
        self.readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self.lines.put), daemon=True),
                        threading.Thread(target=self._read, args=(self.proc.stderr, self.err.append), daemon=True)]
        for r in self.readers:
            r.start()

    @staticmethod
    def _read(stream, sink):
        for line in stream:
            sink(line.rstrip("\n"))

    def expect(self, prefix, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            try:
                line = self.lines.get(timeout=max(0.05, end - time.time()))
            except queue.Empty:
                break
            if line.startswith(prefix):
                return line
        raise AssertionError("no line starting with %r; stderr: %s" % (prefix, "\n".join(self.err[-20:])))

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def wait(self, timeout=20):
        return self.proc.wait(timeout=timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for r in self.readers:
            r.join(timeout=5)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass


def screenshot_pixel(path, x, y):
    subprocess.run(["import", "-window", "root", path], check=True)
    out = subprocess.run(["convert", path, "-format", "%%[fx:int(255*p{%d,%d}.r)],%%[fx:int(255*p{%d,%d}.g)],"
                          "%%[fx:int(255*p{%d,%d}.b)]" % (x, y, x, y, x, y), "info:"],
                         check=True, capture_output=True, text=True).stdout
    return tuple(int(v) for v in out.strip().split(","))


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-e2e-")
        home = os.path.join(self.tmp, "home")
        os.makedirs(home)
        runtime = os.path.join(self.tmp, "run")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_CACHE_HOME=home + "/.cache",
                        XDG_DATA_HOME=home + "/.local/share",
                        XDG_RUNTIME_DIR=runtime, QUORVEL_RUNTIME_DIR=runtime + "/quorvel",
                        QUORVEL_TEST_HOOKS="1", DBUS_SESSION_BUS_ADDRESS="disabled:")
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            p.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, folder=None, args=()):
        env = dict(self.env)
        if folder:
            env["QUORVEL_TEST_PROGRAM_FOLDER"] = folder
        p = Program(env, args)
        self.programs.append(p)
        return p

    def pages(self, name, files, archive):
        """A program folder holding QuorvelDesk.appres as archive or folder."""
        folder = os.path.join(self.tmp, name)
        os.makedirs(folder)
        target = os.path.join(folder, "QuorvelDesk.appres")
        if archive:
            with zipfile.ZipFile(target, "w") as z:
                for entry, (data, method) in files.items():
                    z.writestr(zipfile.ZipInfo(entry), data, compress_type=method)
        else:
            os.makedirs(target)
            for entry, (data, _) in files.items():
                with open(os.path.join(target, entry), "w") as f:
                    f.write(data)
        return folder

    def test_built_archive_holds_stored_and_deflated_entries_and_starts(self):
        with zipfile.ZipFile(os.path.join(BIN, "QuorvelDesk.appres")) as z:
            methods = {i.compress_type for i in z.infolist()}
        self.assertEqual(methods, {zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED})
        p = self.start()
        self.assertEqual(p.expect("page-loaded"), "page-loaded app://quorvel.local/QuorvelDesk/index.html")
        p.send("close")  # the start page has no close hooks: it agrees at once
        p.expect("close-agreed")
        self.assertEqual(p.wait(), 0)
        # The first run sized the window and noted it in the profile.
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "Quorvel", "Quorvel Desk.ini")) as f:
            self.assertIn("InitializedWindowSize=1", f.read())

    def test_start_page_from_archive_and_from_folder_is_shown(self):
        for variant, color, rgb in (("archive", "#0ac81e", (10, 200, 30)), ("folder", "#c8140a", (200, 20, 10))):
            with self.subTest(variant=variant):
                html, css = page(color)
                folder = self.pages(variant, {
                    "app-settings.txt": (SETTINGS, zipfile.ZIP_STORED),
                    "index.html": (html, zipfile.ZIP_STORED),
                    "style.css": (css, zipfile.ZIP_DEFLATED),
                }, archive=(variant == "archive"))
                p = self.start(folder)
                p.expect("page-loaded app://quorvel.local/QuorvelDesk/index.html")
                shot = os.path.join(self.tmp, variant + ".png")
                end = time.time() + 10  # the first frame may reach the screen a little after the load event
                while True:
                    pixel = screenshot_pixel(shot, 300, 300)
                    close = all(abs(got - want) <= 6 for got, want in zip(pixel, rgb))
                    if close or time.time() > end:
                        break
                    time.sleep(0.2)
                self.assertTrue(close, "pixel %s, expected %s" % (pixel, rgb))
                p.send("close")
                self.assertEqual(p.wait(), 0)

    def test_developer_start_address_needs_the_marker_file(self):
        import functools
        import http.server
        served = os.path.join(self.tmp, "served")
        os.makedirs(served)
        with open(os.path.join(served, "index.html"), "w") as f:
            f.write("<html><body>from the developer's server</body></html>")
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=served)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        debug = "http://127.0.0.1:%d/index.html" % server.server_address[1]
        html, css = page("#102030")
        for marker in (False, True):
            with self.subTest(marker=marker):
                folder = self.pages("debug%d" % marker, {
                    "app-settings.txt": (SETTINGS + "DEBUG_START_URL=" + debug + "\n", zipfile.ZIP_STORED),
                    "index.html": (html, zipfile.ZIP_DEFLATED),
                    "style.css": (css, zipfile.ZIP_DEFLATED),
                }, archive=True)
                if marker:
                    open(os.path.join(folder, "devtools_resources.pak"), "w").close()
                p = self.start(folder)
                expected = debug if marker else "app://quorvel.local/QuorvelDesk/index.html"
                self.assertEqual(p.expect("page-loaded"), "page-loaded " + expected)
                p.send("close")
                self.assertEqual(p.wait(), 0)

    def test_bad_app_settings_are_reported_and_the_program_ends(self):
        cases = (
            ("bad line", {"app-settings.txt": (SETTINGS + "no equals sign\n", zipfile.ZIP_STORED)}, True,
             "Failed to read application settings.\nLoading:9"),
            ("unknown key", {"app-settings.txt": (SETTINGS + "COLOR=blue\n", zipfile.ZIP_DEFLATED)}, True,
             "Failed to read application settings.\nUnkown:COLOR"),
            ("missing file", {"index.html": ("x", zipfile.ZIP_STORED)}, False,
             "Failed to read application settings.\nSerious:2"),
        )
        for i, (what, files, archive, message) in enumerate(cases):
            with self.subTest(what=what):
                p = self.start(self.pages("bad%d" % i, files, archive))
                self.assertEqual(p.wait(), 1)
                time.sleep(0.1)
                self.assertIn(message, "\n".join(p.err))
        # An archive that is not a zip file is a reported start error too.
        folder = os.path.join(self.tmp, "broken")
        os.makedirs(folder)
        with open(os.path.join(folder, "QuorvelDesk.appres"), "wb") as f:
            f.write(b"PK\x05\x06 truncated and broken")
        p = self.start(folder)
        self.assertEqual(p.wait(), 1)
        time.sleep(0.1)
        self.assertIn("Failed to read application settings.", "\n".join(p.err))

    def test_popups_open_inside_only_for_the_same_origin(self):
        p = self.start()
        p.expect("page-loaded")
        inside = "app://quorvel.local/QuorvelDesk/index.html?popup"
        p.send("eval window.open('%s');" % inside)
        self.assertEqual(p.expect("popup-opened"), "popup-opened " + inside)
        for target in ("app://quorvel.local.evil.example/x", "app://quorvel.local:8443/x", "https://example.invalid/"):
            p.send("eval window.open('%s');" % target)
            self.assertEqual(p.expect("open-externally"), "open-externally " + target)
        p.send("close")
        self.assertEqual(p.wait(), 0)

    def test_record_fetcher_starts_with_its_own_archive(self):
        p = Program(dict(self.env), program=os.path.join(BIN, "RecordFetcher"))
        self.programs.append(p)
        self.assertEqual(p.expect("page-loaded"), "page-loaded app://quorvel.local/RecordFetcher/index.html")
        p.send("close")
        self.assertEqual(p.wait(), 0)

    def test_unreadable_user_settings_file_is_reported_and_the_program_ends(self):
        share = os.path.join(self.env["HOME"], "Documents", "QuorvelShare")
        os.makedirs(share)
        with open(os.path.join(share, "AppData2.dat"), "wb") as f:
            f.write(b"not scrambled settings")
        p = self.start()
        self.assertEqual(p.wait(), 1)
        time.sleep(0.1)
        self.assertIn("ファイルの読み込みが失敗しました。\n" + os.path.join(share, "AppData2.dat"), "\n".join(p.err))
        # The files before it were opened (and written with defaults), the one after it not.
        self.assertTrue(os.path.exists(os.path.join(share, "AppData1.dat")))
        self.assertFalse(os.path.exists(os.path.join(share, "AppData3.dat")))
        self.assertEqual(os.stat(os.path.join(share, "AppData1.dat")).st_mode & 0o777, 0o600)

    def test_second_start_hands_over_to_the_first(self):
        first = self.start()
        first.expect("page-loaded")
        second = self.start()
        second.expect("handed-over")
        self.assertEqual(second.wait(), 0)
        first.expect("present-request")
        first.send("close")
        self.assertEqual(first.wait(), 0)

    def test_multiple_starts_yes_lets_every_start_run(self):
        html, css = page("#405060")
        folder = self.pages("multi", {
            "app-settings.txt": (SETTINGS + "MULTIPLE_STARTS=Yes\n", zipfile.ZIP_STORED),
            "index.html": (html, zipfile.ZIP_DEFLATED),
            "style.css": (css, zipfile.ZIP_DEFLATED),
        }, archive=True)
        runs = [self.start(folder), self.start(folder)]
        for p in runs:
            p.expect("page-loaded")
        for p in runs:
            p.send("close")
            self.assertEqual(p.wait(), 0)

    def test_close_handshake_with_a_page_that_refuses_then_agrees(self):
        if not os.path.isdir(os.path.join(BIN, "webext")):
            self.skipTest("the script bridge's extension module is not built")
        html, css = page("#203040", "window.refuse = true;"
                                    "app.onConfirmExit = function(cb){ cb(!window.refuse); };"
                                    "app.onExit = function(cb){ cb(false); };")
        folder = self.pages("hooks", {
            "app-settings.txt": (SETTINGS, zipfile.ZIP_STORED),
            "index.html": (html, zipfile.ZIP_DEFLATED),
            "style.css": (css, zipfile.ZIP_DEFLATED),
        }, archive=True)
        p = self.start(folder)
        p.expect("page-loaded")
        p.send("close")
        p.expect("close-refused")
        self.assertIsNone(p.proc.poll())  # still running
        p.send("eval window.refuse = false;")
        time.sleep(0.2)
        p.send("close")
        p.expect("close-agreed")  # onExit answering false does not stop the exit
        self.assertEqual(p.wait(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
