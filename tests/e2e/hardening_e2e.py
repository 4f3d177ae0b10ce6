#!/usr/bin/env python3
"""End-to-end tests of how strictly the program keeps its pages to itself,
driven through WebDriver in a real window (run under an X server): where
navigations and new windows go, who gets `app`, native calls with a NUL,
links in a pages folder, the content security policy, the web-process
sandbox, the close handshake's deadline and leftover temporary files.

Environment: QV_BIN_DIR (the built programs).
"""
import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qvdriver  # noqa: E402

BIN = os.environ.get("QV_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
PROGRAM = os.path.join(BIN, "QuorvelDesk")
START = qvdriver.START_PAGE % "QuorvelDesk"
ORIGIN = "app://quorvel.local"

SETTINGS = """APP_ID=Quorvel.HardeningTest
APP_REGISTRYKEY=QuorvelHardeningTest
APP_NAME=Hardening Test
APP_VERSION=9.9
APP_FOLDER=HardTest
APP_SHARE_FOLDER=HardTestShare
WND_INIT_SIZE=640,480
"""

PAGE = ("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body><h1>Hardening test</h1>%s"
        "<script src='page.js'></script></body></html>")

# Helpers every test page has: a bridge query and a native call that both work.
HELPERS = """
window.marker = 'kept';
function bridgeWorks(done) {
  var folder;
  try { folder = app.getFolderPath('AppDoc'); } catch (e) { done('native: ' + e.message); return; }
  app.getQueryCount({}, function (n) { done(typeof folder == 'string' && n === 0 ? 'works' : 'odd ' + n); },
                    function (e) { done('query: ' + JSON.stringify(e)); });
}
"""


class Server:
    """A loopback http server for the test's foreign pages; notes every path asked for."""

    def __init__(self, folder):
        self.paths = []
        test = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=folder, **kwargs)

            def do_GET(self):
                test.paths.append(self.path)
                super().do_GET()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.httpd.server_address[1]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def navigate(s, window, target):
    """Sends window (script: the page's window or its frame's) to target and
    returns once the navigation the page scheduled has run (two turns of
    the page's timers)."""
    s.async_script("%s.location.href = arguments[0]; setTimeout(function () { setTimeout(done, 0); }, 0);"
                   % window, target)


class HardeningTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-hard-")
        self.env = qvdriver.private_env(self.tmp)
        self.documents = os.path.join(self.env["HOME"], "Documents")
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            s.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def folder(self, files, archive=True, settings=SETTINGS):
        files = dict(files)
        files.setdefault("app-settings.txt", (settings, zipfile.ZIP_STORED))
        return qvdriver.program_folder(self.tmp, PROGRAM, files, archive, beside=BIN)

    def start(self, program, url=START):
        s = qvdriver.Session(program, self.env, self.tmp)
        self.sessions.append(s)
        s.wait_loaded(url)
        return s

    def page(self, script="", body=""):
        return {"index.html": PAGE % body, "page.js": HELPERS + script}

    def system_browser(self):
        """A stand-in desktop handler for every scheme the test uses; returns the file it notes addresses in."""
        schemes = ["http", "https", "file", "data", "custom", "app"]
        return qvdriver.stand_in_opener(self.env, self.tmp, ["x-scheme-handler/" + s for s in schemes]
                                        + ["text/plain", "text/html"])

    @staticmethod
    def lines(path):
        try:
            with open(path) as f:
                return f.read().splitlines()
        except OSError:
            return []

    @staticmethod
    def refusals(s, what, target):
        """How often the program has said it refused a navigation ("navigation
        to") or a new window ("new window for") to target."""
        return s.log().count("refused a %s %s\n" % (what, target))

    def decided(self, s, opened, what, target, opened_before, refused_before):
        """Waits until target has been decided on: a web address has reached
        the system browser, any other address the program refused. (A file
        address the engine refuses itself, when the page's navigation runs:
        see navigate().)"""
        if target.startswith("http"):
            s.wait(lambda _: len(self.lines(opened)) > opened_before, 60, "%s did not reach the system browser" % target)
        elif not target.startswith("file:"):
            s.wait(lambda _: self.refusals(s, what, target) > refused_before, 60, "%s was not refused" % target)

    # ------------------------------------------------------------ navigation

    def test_a_page_stays_on_its_page_with_a_working_bridge_and_only_web_addresses_reach_the_system_browser(self):
        opened = self.system_browser()
        served = os.path.join(self.tmp, "served")
        os.makedirs(served)
        with open(os.path.join(served, "x.html"), "w") as f:
            f.write("<p>foreign</p>")
        server = Server(served)
        self.addCleanup(server.close)
        local = os.path.join(self.tmp, "local.html")
        with open(local, "w") as f:
            f.write("<p>local</p>")
        body = ("<a id='link' href='%s/x.html'>web</a><iframe id='frame' src='framed.html'></iframe>"
                % server.base)
        files = self.page(body=body)
        files["framed.html"] = "<p>framed</p>"
        s = self.start(self.folder(files))
        targets = [server.base + "/x.html", "data:text/html,<p>elsewhere</p>", "file://" + local,
                   "custom://payload"]
        for target in targets:
            with self.subTest(target=target):
                before = (len(self.lines(opened)), self.refusals(s, "navigation to", target))
                navigate(s, "window", target)
                self.decided(s, opened, "navigation to", target, *before)
                self.assertEqual(s.driver.current_url, START)
                self.assertEqual(s.script("return window.marker;"), "kept")
                self.assertEqual(s.async_script("bridgeWorks(done);"), "works")
        # A link the user clicks and a frame of the page that is sent away stay too.
        before = (len(self.lines(opened)), self.refusals(s, "navigation to", "file://" + local))
        s.driver.find_element("id", "link").click()
        self.decided(s, opened, "navigation to", server.base + "/x.html", before[0], 0)
        navigate(s, "document.getElementById('frame').contentWindow", "file://" + local)
        self.decided(s, opened, "navigation to", "file://" + local, 0, before[1])
        self.assertEqual(s.driver.current_url, START)
        self.assertEqual(s.async_script("bridgeWorks(done);"), "works")
        # Every address has been decided on: only the http address went to the system browser (twice:
        # script and link), the program itself never loaded it, and nothing else was handed to the desktop.
        self.assertEqual(self.lines(opened), [server.base + "/x.html"] * 2)
        self.assertEqual(server.paths, [])

    def test_new_windows_follow_the_same_rule(self):
        opened = self.system_browser()
        served = os.path.join(self.tmp, "served")
        os.makedirs(served)
        server = Server(served)
        self.addCleanup(server.close)
        s = self.start(self.folder(self.page()))
        # Windows open on a click (the engine blocks others), as a user's would.
        add = ("var b = document.createElement('button'); b.id = arguments[1];"
               "b.addEventListener('click', function () { window.open(arguments[0]); }.bind(null, arguments[0]));"
               "document.body.appendChild(b);")
        targets = ["file:///etc/hostname", "custom://payload", "data:text/html,x", "app://other.example/x",
                   server.base + "/w.html"]
        for i, target in enumerate(targets):
            s.script(add, target, "w%d" % i)
            s.driver.find_element("id", "w%d" % i).click()
            self.decided(s, opened, "new window for", target, 0, 0)
        # Every window has been decided on: only the web address reached the system browser.
        self.assertEqual(self.lines(opened), [server.base + "/w.html"])
        self.assertEqual(len(s.driver.window_handles), 1)
        self.assertEqual(server.paths, [])

    # ------------------------------------------------------------ framing

    def test_our_page_framed_by_a_foreign_page_has_no_app_and_runs_no_native_call(self):
        served = os.path.join(self.tmp, "served")
        os.makedirs(served)
        framed = ORIGIN + "/QuorvelDesk/framed.html"
        with open(os.path.join(served, "top.html"), "w") as f:
            f.write("<!DOCTYPE html><html><body><p>foreign top</p>"
                    "<iframe id='ours' src='%s' onload='window.framedLoaded = true'></iframe></body></html>" % framed)
        server = Server(served)
        self.addCleanup(server.close)
        files = self.page()
        files["framed.html"] = "<!DOCTYPE html><html><body><script src='framed.js'></script></body></html>"
        # Were it to run with `app`, this page would write a file and tell its parent.
        files["framed.js"] = ("var got = typeof app; if (got == 'object') {"
                              " try { app.saveText('doc', 'framed.txt', 'x', {}); got += ':saved'; }"
                              " catch (e) { got += ':' + e.message; } }"
                              "parent.postMessage(got, '*');")
        # A page of another origin in the program's window: the developer start address (only with the marker).
        top = server.base + "/top.html"
        program = self.folder(files, settings=SETTINGS + "DEBUG_START_URL=%s\n" % top)
        open(os.path.join(os.path.dirname(program), "devtools_resources.pak"), "w").close()
        s = self.start(program, top)
        s.wait(lambda d: d.execute_script("return window.framedLoaded === true;"), 60, "the frame did not load")
        s.driver.switch_to.frame(s.driver.find_element("id", "ours"))
        self.assertEqual(s.script("return typeof app;"), "undefined")
        s.driver.switch_to.default_content()
        self.assertFalse(os.path.exists(os.path.join(self.documents, "HardTest", "framed.txt")))

    # ------------------------------------------------------------ native calls and pages folders

    def test_a_nul_in_a_native_string_is_the_argument_error(self):
        s = self.start(self.folder(self.page()))
        calls = {
            "app.saveText('doc', 'a\\u0000b', 'x', {})": "'path' value is invalid.",
            "app.execute('PlotLauncher\\u0000x')": "'name' value is invalid.",
        }
        for call, message in calls.items():
            with self.subTest(call=call):
                got = s.script("try { %s; return 'ran'; } catch (e) { return JSON.parse(e.message).msg; }" % call)
                self.assertEqual(got, message)
        self.assertFalse(os.path.exists(os.path.join(self.documents, "HardTest", "a")))

    def test_a_link_in_the_pages_folder_answers_404(self):
        outside = os.path.join(self.tmp, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "secret.txt"), "w") as f:
            f.write("secret")
        files = self.page()
        files["plain.txt"] = "plain"
        program = self.folder(files, archive=False)
        pages = os.path.join(os.path.dirname(program), "QuorvelDesk.appres")
        os.symlink(os.path.join(outside, "secret.txt"), os.path.join(pages, "secret.txt"))
        os.symlink(outside, os.path.join(pages, "sub"))
        s = self.start(program)
        fetch = ("fetch(arguments[0]).then(function (r) { return r.text().then(function (t) {"
                 " done([r.status, t]); }); }, function (e) { done(['error', String(e)]); });")
        self.assertEqual(s.async_script(fetch, "plain.txt"), [200, "plain"])
        for path in ("secret.txt", "sub/secret.txt"):
            with self.subTest(path=path):
                status, text = s.async_script(fetch, path)
                self.assertEqual(status, 404)
                self.assertNotIn("secret</", text)

    # ------------------------------------------------------------ content security policy and sandbox

    def test_the_policy_header_is_on_every_page_and_blocks_inline_script(self):
        files = self.page(script="document.addEventListener('securitypolicyviolation', function (e) {"
                                 " (window.violations = window.violations || []).push(e.violatedDirective); });",
                          body="<script>window.inline = 'ran';</script><div onclick='x()'>x</div>")
        files["other.css"] = "p{}"
        s = self.start(self.folder(files))
        self.assertIsNone(s.script("return window.inline || null;"))
        headers = s.async_script(
            "Promise.all(arguments[0].map(function (p) { return fetch(p).then(function (r) {"
            " return [r.status, r.headers.get('content-security-policy')]; }); })).then(done);",
            ["index.html", "page.js", "other.css", "missing.html", "/QuorvelDesk/"])
        policies = {p for _, p in headers}
        self.assertEqual([st for st, _ in headers], [200, 200, 200, 404, 200])
        self.assertEqual(len(policies), 1)
        policy = policies.pop()
        self.assertIn("script-src 'self'", policy)
        self.assertIn("frame-ancestors 'self'", policy)
        self.assertNotIn("unsafe-inline", policy)
        self.assertNotIn("unsafe-eval", policy)
        self.assertEqual(s.script("try { eval('1'); return 'eval ran'; } catch (e) { return e.name; }"), "EvalError")

    def test_the_sandbox_is_on_and_the_pages_still_work(self):
        opened = self.system_browser()
        program = self.folder(self.page())
        # A program of the program folder that notes that it ran.
        tool = os.path.join(os.path.dirname(program), "Tool")
        with open(tool, "w") as f:
            f.write("#!/bin/sh\ntouch '%s/tool-ran'\n" % self.tmp)
        os.chmod(tool, 0o755)
        s = self.start(program)
        self.assertEqual(s.async_script("bridgeWorks(done);"), "works")
        # What the pages start or open, the program does for them (the
        # sandbox sees neither the desktop nor folders the pages do not use).
        outside = os.path.join(self.tmp, "some folder")
        os.makedirs(outside)
        s.script("app.openFolder(arguments[0]); app.openBrowser('https://example.invalid/help'); app.execute('Tool');",
                 outside)
        s.wait(lambda d: len(self.lines(opened)) == 2 and os.path.exists(os.path.join(self.tmp, "tool-ran")), 60,
               "the program did not open or start what the page asked for")
        # (The desktop hands a local folder to its program as a path.)
        self.assertEqual(sorted(self.lines(opened)), sorted([outside, "https://example.invalid/help"]))
        missing = s.script("var out = [], inner = function (e) { return JSON.parse(JSON.parse(e.message).message); };"
                           "try { app.openFolder('/no/such/folder'); } catch (e) { out.push(inner(e).msg); }"
                           "try { app.execute('NoSuchTool'); } catch (e) { out.push(inner(e).name); }"
                           "return out;")
        self.assertEqual(missing, ["指定されたパスが見つかりませんでした。",
                                   os.path.join(os.path.dirname(program), "NoSuchTool")])
        # The page writes and reads a file of the documents folder through the sandbox.
        self.assertEqual(s.script("app.saveText('doc', 'in-sandbox.txt', 'text', {encode: 'utf8'});"
                                  "return app.loadText('doc', 'in-sandbox.txt', {encode: 'utf8'});"), "text")
        with open(os.path.join(self.documents, "HardTest", "in-sandbox.txt")) as f:
            self.assertEqual(f.read(), "text")
        # The web process runs inside the sandbox: another mount namespace than the program's.
        web = [p for p in qvdriver.descendants(s.pid()) if self.name(p) == "WebKitWebProces"]
        self.assertTrue(web, "no web process found")
        own = os.readlink("/proc/%d/ns/mnt" % s.pid())
        for pid in web:
            self.assertNotEqual(os.readlink("/proc/%d/ns/mnt" % pid), own)
        # Of the user's cache folder it sees the program's own folder only.
        cache = self.env["XDG_CACHE_HOME"]
        program_cache = os.path.join(cache, "QuorvelDesk")
        for pid in web:
            mounts = [m for m in self.mount_points(pid) if m == cache or m.startswith(cache + "/")]
            self.assertIn(program_cache, mounts)
            self.assertEqual([m for m in mounts if not (m + "/").startswith(program_cache + "/")], [])

    def test_the_web_processes_run_folders_go_when_the_program_ends(self):
        # The engine keeps a folder per web process in the user's runtime
        # folder, else (no XDG_RUNTIME_DIR) in the cache folder: in the
        # program's own then.
        for runtime in (True, False):
            with self.subTest(xdg_runtime_dir=runtime):
                if not runtime:
                    self.env.pop("XDG_RUNTIME_DIR")
                base = (self.env["XDG_RUNTIME_DIR"] if runtime
                        else os.path.join(self.env["XDG_CACHE_HOME"], "QuorvelDesk"))
                folder = os.path.join(base, ".flatpak")
                s = self.start(self.folder(self.page()))
                pid = s.pid()
                s.wait(lambda _: self.run_folders(folder, pid), 60, "no run folder of the web processes in " + folder)
                s.exit_app()
                self.assertEqual(s.exit_status(), 0, s.log()[-2000:])
                self.assertEqual(self.run_folders(folder, pid), [])
                self.assertFalse(os.path.exists(os.path.join(self.env["XDG_CACHE_HOME"], ".flatpak")))

    def test_a_signal_to_end_closes_the_program_as_an_exit_does(self):
        # A desktop logout sends SIGTERM, a closed terminal SIGHUP: the
        # program ends as a close ends it, and takes its run folders along.
        # (SIGINT too, but the driver's shell starts the program with SIGINT
        # ignored, which the program keeps.)
        folder = os.path.join(self.env["XDG_RUNTIME_DIR"], ".flatpak")
        for signum in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                s = self.start(self.folder(self.page()))
                pid = s.pid()
                s.wait(lambda _: self.run_folders(folder, pid), 60, "no run folder of the web processes in " + folder)
                os.kill(pid, signum)
                self.assertEqual(s.exit_status(), 0, s.log()[-2000:])
                self.assertEqual(self.run_folders(folder, pid), [])

    def test_a_signal_to_end_closes_an_open_dialog_and_then_the_program(self):
        # A dialog runs a loop of its own inside the program's: the signal
        # answers it as a closed window, then the program ends as a close
        # ends it. Without XDG_RUNTIME_DIR the engine's run folders lie in
        # the program's cache folder.
        del self.env["XDG_RUNTIME_DIR"]
        folder = os.path.join(self.env["XDG_CACHE_HOME"], "QuorvelDesk", ".flatpak")
        s = self.start(self.folder(self.page()))
        pid = s.pid()
        s.wait(lambda _: self.run_folders(folder, pid), 10, "no run folder of the web processes in " + folder)
        title = "qv-chooser-%d" % pid
        s.script("app.browseForFolder({title: arguments[0]}, function () {}, function () {});", title)
        s.wait(lambda _: any(w[0] == title for w in qvdriver.x_windows()), 30, "the folder chooser is not open")
        os.kill(pid, signal.SIGTERM)
        self.assertEqual(s.exit_status(), 0, s.log()[-2000:])
        self.assertEqual(self.run_folders(folder, pid), [])

        # A message of the start (a runtime folder it may not use) waits for
        # its OK in a loop of its own too: the signal ends the start.
        wide = os.path.join(self.tmp, "wide")
        os.mkdir(wide)
        os.chmod(wide, 0o755)
        env = dict(self.env, QUORVEL_RUNTIME_DIR=wide, **qvdriver.sanitizer_env(self.env))
        start = subprocess.Popen([PROGRAM], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + 60
            while not any(w[1] == "QuorvelDesk" for w in qvdriver.x_windows()):
                self.assertIsNone(start.poll(), "the start ended without its message")
                self.assertLess(time.monotonic(), deadline, "the start's message did not open")
                time.sleep(0.05)
            start.send_signal(signal.SIGTERM)
            _, err = start.communicate(timeout=60)
        finally:
            if start.poll() is None:
                start.kill()
                start.wait()
        self.assertEqual(start.returncode, 1, err)
        self.assertIn("cannot be used: it has mode 0755, not 0700", err)

    @staticmethod
    def run_folders(folder, pid):
        """The folders the engine keeps in folder for the web processes of the program pid."""
        ours = "webkit-%d-" % pid
        try:
            return [n for n in os.listdir(folder) if n.startswith(ours)]
        except OSError:
            return []

    @staticmethod
    def mount_points(pid):
        with open("/proc/%d/mountinfo" % pid) as f:
            return [line.split()[4].replace("\\040", " ") for line in f]

    @staticmethod
    def name(pid):
        try:
            with open("/proc/%d/comm" % pid) as f:
                return f.read().strip()
        except OSError:
            return ""

    # ------------------------------------------------------------ closing

    def test_one_close_request_ends_a_program_whose_page_no_longer_answers(self):
        # The page asks to close once and then hangs: it can never run its close hooks.
        # The handshake's deadline ends it: a program that waited for the page
        # would never end (the minute only guards the test).
        s = self.start(self.folder(self.page(script="app.onConfirmExit = function (cb) { cb(true); };")))
        try:
            s.driver.execute_script("setTimeout(function () { app.exit(false); for (;;) {} }, 0);")
        except Exception:
            pass  # the driver may not hear back from a page that hangs
        self.assertEqual(s.exit_status(timeout=60), 0, s.log()[-2000:])

    # ------------------------------------------------------------ leftover temporary files

    def test_a_killed_saves_temporary_file_is_gone_after_the_next_save_to_that_folder(self):
        share = os.path.join(self.documents, "HardTestShare")
        doc = os.path.join(self.documents, "HardTest")
        for folder in (share, doc):
            os.makedirs(folder, exist_ok=True)
        day = 24 * 3600
        now = time.time()
        stale = {share: ".AppData1.dat.0badf00d.tmp", doc: ".notes.txt.12345678.tmp"}
        fresh = {share: ".AppData1.dat.0fedcba9.tmp", doc: ".notes.txt.9abcdef0.tmp"}
        kept = {share: "AppData1.dat.old.tmp", doc: ".notes.txt.tmp"}
        for folder in (share, doc):
            for name, age in ((stale[folder], 2 * day), (fresh[folder], 3600), (kept[folder], 3 * day)):
                path = os.path.join(folder, name)
                with open(path, "w") as f:
                    f.write("half a save")
                os.utime(path, (now - age, now - age))
        s = self.start(self.folder(self.page()))
        self.assertEqual(s.async_script("app.saveSettings({receiveVersionUpInfo: true, sendUsageInfo: false,"
                                        " sendErrorInfo: false, autoSaveDevicePassword: false},"
                                        " function (a) { done(a); }, function (e) { done(e); });"), 0)
        s.script("app.saveText('doc', 'notes.txt', 'x', {overwrite: true});")
        for folder in (share, doc):
            names = os.listdir(folder)
            self.assertNotIn(stale[folder], names)
            self.assertIn(fresh[folder], names)
            self.assertIn(kept[folder], names)


if __name__ == "__main__":
    unittest.main(verbosity=2)
