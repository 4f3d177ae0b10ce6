"""Drives the programs end to end through WebDriver.

WebKitWebDriver starts the program with --automation; selenium talks to the
driver. A session gets the program's main view (its start page), where
clicks, page script (which may call `app`) and screenshots work. Starts that
never reach a view (start errors, a start that hands over to the running
instance) are plain child processes whose exit status the tests read.

Each test works in a private folder (private_env): HOME, the XDG folders and
the per-user runtime folder lie inside it, no session bus is used.
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import warnings
import zipfile

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common import utils as selenium_utils
from selenium.webdriver.remote.webdriver import WebDriver
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.webkitgtk.service import Service

DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
START_PAGE = "app://quorvel.local/%s/index.html"


def private_env(root, home=None):
    """An environment whose user folders all lie under root (made here), the
    home folder at home when given."""
    home = home or os.path.join(root, "home")
    runtime = os.path.join(root, "run")
    os.makedirs(home, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ)
    for name in ("QUORVEL_SIM", "XDG_DOCUMENTS_DIR"):
        env.pop(name, None)
    env.update(HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_CACHE_HOME=home + "/.cache",
               XDG_DATA_HOME=home + "/.local/share", XDG_RUNTIME_DIR=runtime,
               QUORVEL_RUNTIME_DIR=runtime + "/quorvel", DBUS_SESSION_BUS_ADDRESS="disabled:",
               GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
    return env


def program_folder(root, program, pages=None, archive=True, beside=None, replace=None):
    """A program folder of a test's own; returns the program's path in it.

    It holds the program (linked or copied, so that its folder is this one),
    by symbolic link everything else of the folder `beside` (default: the
    program's own, normally build/bin) except what `replace` ({entry: path})
    puts there instead, and, when pages is given, its own page archive in
    place of the built one: {entry: text or bytes, or (data, zipfile method)}
    as a zip file, or as a folder when archive is false; or bytes, written as
    the archive file as they are."""
    beside = beside or os.path.dirname(os.path.abspath(program))
    name = os.path.basename(program)
    folder = tempfile.mkdtemp(prefix="program-", dir=root)
    target = os.path.join(folder, name)
    try:
        os.link(program, target)
    except OSError:
        shutil.copy2(program, target)
    replace = replace or {}
    skip = {name, name + ".appres"} if pages is not None else {name}
    for entry in os.listdir(beside):
        if entry in replace:
            os.symlink(os.path.abspath(replace[entry]), os.path.join(folder, entry))
        elif entry not in skip:
            os.symlink(os.path.join(beside, entry), os.path.join(folder, entry))
    appres = os.path.join(folder, name + ".appres")
    if isinstance(pages, bytes):
        with open(appres, "wb") as f:
            f.write(pages)
    elif pages is not None and archive:
        with zipfile.ZipFile(appres, "w") as z:
            for entry, data in pages.items():
                data, method = data if isinstance(data, tuple) else (data, zipfile.ZIP_DEFLATED)
                z.writestr(zipfile.ZipInfo(entry), data, compress_type=method)
    elif pages is not None:
        os.makedirs(appres)
        for entry, data in pages.items():
            data = data[0] if isinstance(data, tuple) else data
            with open(os.path.join(appres, entry), "wb") as f:
                f.write(data.encode() if isinstance(data, str) else data)
    return target


def stand_in_opener(env, root, types):
    """Makes a stand-in desktop handler, in the XDG folders of the private
    environment env, the default program for every MIME type in types (an
    address scheme as "x-scheme-handler/<scheme>"). It notes each address it
    is given, one a line, in a file under root; returns that file's path."""
    opened = os.path.join(root, "opened.log")
    opener = os.path.join(root, "opener")
    with open(opener, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % opened)
    os.chmod(opener, 0o755)
    applications = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "qv-opener.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Opener\nNoDisplay=true\nExec=%s %%u\nMimeType=%s\n"
                % (opener, "".join(t + ";" for t in types)))
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join("%s=qv-opener.desktop\n" % t for t in types))
    return opened


def _listening_inodes(port):
    """The inodes of the sockets listening on a local TCP port."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                        inodes.add(fields[9])
        except OSError:
            pass
    return inodes


def _holds_socket(pid, inodes):
    """Whether process pid has one of the sockets open."""
    wanted = {"socket:[%s]" % i for i in inodes}
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) in wanted:
                return True
        except OSError:
            pass
    return False


class _Service(Service):
    """The driver service, ready as soon as its own process listens on its
    port. The port is chosen free before the driver starts, so a test running
    beside may take it meanwhile; a driver that cannot listen ends at once,
    and then another port is tried. Without this check the session would go
    to the other test's driver, and stopping it would end that one."""

    def start(self):
        for _ in range(10):
            self._start_process(self.path)
            end = time.monotonic() + 60
            while self.process.poll() is None:
                if _holds_socket(self.process.pid, _listening_inodes(self.port)):
                    return
                if time.monotonic() > end:
                    raise WebDriverException("WebKitWebDriver does not answer")
                time.sleep(0.02)
            self.port = selenium_utils.free_port()
        raise WebDriverException("WebKitWebDriver found no free port")


# Runs the program for the driver and notes when it started (ns since 1970),
# its process id and its exit status (the driver is the wrapper's parent;
# the test reads the files).
WRAPPER = """#!/bin/sh
date +%%s%%N > %(started)s
%(preload)s%(prefix)s%(program)s "$@" &
child=$!
echo "$child" > %(pid)s
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"
  rc=$?
  kill -0 "$child" 2>/dev/null || break
done
echo "$rc" > %(status)s.tmp && mv %(status)s.tmp %(status)s
"""


def _quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def lost_result(error):
    """Under heavy load the WebKit driver now and then loses a script's result
    and reports that it could not parse it; the script itself ran."""
    return "Could not parse script result" in str(error)


class Session:
    """A program started by WebKitWebDriver, with its WebDriver session.

    driver: the selenium WebDriver; log(): what the driver and the program
    wrote (for failure messages); exit_status(): the program's exit status
    once it ended by itself."""

    def __init__(self, program, env, workdir, args=(), browser_name=None, prefix=()):
        """prefix: words that run the program (a command that starts it in
        a changed way, such as with fewer privileges)."""
        self.program = program
        self.workdir = tempfile.mkdtemp(prefix="session-", dir=workdir)
        self._pid_file = os.path.join(self.workdir, "pid")
        self._status_file = os.path.join(self.workdir, "status")
        self._log_file = os.path.join(self.workdir, "driver.log")
        self._started_file = os.path.join(self.workdir, "started")
        wrapper = os.path.join(self.workdir, "run-program")
        with open(wrapper, "w") as f:
            f.write(WRAPPER % {"program": _quote(program), "prefix": "".join(_quote(w) + " " for w in prefix),
                               "pid": _quote(self._pid_file),
                               "status": _quote(self._status_file), "started": _quote(self._started_file),
                               "preload": "".join("export %s=%s\n" % (k, _quote(v))
                                                  for k, v in sanitizer_env(env).items())})
        os.chmod(wrapper, 0o755)
        options = Options()
        options.binary_location = wrapper
        options.add_argument("--automation")
        for a in args:
            options.add_argument(a)
        options.set_capability("browserName", browser_name or os.path.basename(program))
        self.service = _Service(DRIVER, log_path=self._log_file, env=env)
        self.driver = None
        self._family = _Family(self._pid_file)
        self._family.start()
        self.service.start()
        try:
            with warnings.catch_warnings():
                # selenium 4.8 warns about a capability of its own WebKitGTK options.
                warnings.simplefilter("ignore", DeprecationWarning)
                self.driver = WebDriver(command_executor=self.service.service_url, options=options)
        except Exception:
            self.close()
            raise

    # -- waiting

    def wait(self, condition, timeout=60, message=""):
        """Waits until condition(driver) is true (not None or False); returns its value.
        A poll whose script result the driver lost counts as not yet true."""
        def polled(driver):
            try:
                return condition(driver)
            except WebDriverException as e:
                if not lost_result(e):
                    raise
                return False
        return WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(
            polled, message or "condition not met; log:\n" + self.log()[-3000:])

    def wait_loaded(self, url, timeout=60):
        """Waits until the main view shows url, loaded."""
        self.wait(lambda d: d.current_url == url and
                  d.execute_script("return document.readyState") == "complete", timeout,
                  "%s is not loaded (at %s)" % (url, self.driver.current_url))

    def script(self, code, *args):
        return self.driver.execute_script(code, *args)

    def async_script(self, code, *args, timeout=60):
        """Runs code with a `done` callback (the last argument); returns what it passed."""
        self.driver.set_script_timeout(timeout)
        return self.driver.execute_async_script("var done = arguments[arguments.length - 1];" + code, *args)

    def exit_app(self, force=False):
        """Has the page call app.exit(force) once this script has returned.
        The program may end before the driver has the script's answer: follow
        with exit_status(), which fails when the program does not end."""
        try:
            self.script("setTimeout(function () { app.exit(%s); }, 0);" % ("true" if force else "false"))
        except WebDriverException:
            pass

    # -- the program's process

    def pid(self):
        with open(self._pid_file) as f:
            return int(f.read())

    def started_ms(self):
        """When the program was started, in ms since 1970 (as the page's clock)."""
        with open(self._started_file) as f:
            return int(f.read()) / 1e6

    def running(self):
        try:
            os.kill(self.pid(), 0)
            return True
        except (OSError, ValueError):
            return False

    def exit_status(self, timeout=60):
        """The program's exit status once it has ended by itself."""
        end = time.monotonic() + timeout
        while not os.path.exists(self._status_file):
            if time.monotonic() > end:
                raise AssertionError("the program did not end; log:\n" + self.log()[-3000:])
            time.sleep(0.02)
        with open(self._status_file) as f:
            return int(f.read())

    def log(self):
        try:
            with open(self._log_file, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        """Ends the session, the driver and the program (if still running),
        and returns once the program's processes (its web and network
        processes too) have ended: none of them writes into the test's
        folders after that."""
        family = self._family.finish()
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass  # the program may have ended already
            self.driver = None
        try:
            self.service.stop()
        except Exception:
            pass
        if os.path.exists(self._pid_file) and not os.path.exists(self._status_file) and self.running():
            try:
                os.kill(self.pid(), signal.SIGKILL)
            except OSError:
                pass
        wait_ended(family)


class _Family(threading.Thread):
    """Notes the program's processes while it runs: the program and what it
    started (web and network processes and their sandboxes). Those may
    outlive the program for a moment, when they are no longer its
    descendants. Each is noted with its start time, so that a process id
    used again later is not taken for it."""

    def __init__(self, pid_file):
        super().__init__(daemon=True)
        self._pid_file = pid_file
        self._done = threading.Event()
        self._lock = threading.Lock()
        self._processes = set()

    def _note(self):
        try:
            with open(self._pid_file) as f:
                pid = int(f.read())
        except (OSError, ValueError):
            return True  # not started yet
        found = [p for p in [_identity(pid)] + [_identity(c) for c in descendants(pid)] if p]
        if not found or found[0][0] != pid:
            return False  # the program has ended
        with self._lock:
            self._processes.update(found)
        return True

    def run(self):
        while self._note() and not self._done.wait(0.1):
            pass

    def finish(self):
        """Stops noting (after a last look); the processes noted."""
        self._done.set()
        self.join()
        self._note()
        with self._lock:
            return sorted(self._processes)


def _stat(pid):
    """The fields of /proc/<pid>/stat after the command name; None when the
    process is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def _identity(pid):
    """(pid, start time) of a running process (a zombie has ended); None
    when there is none."""
    fields = _stat(pid)
    if not fields or fields[0] == "Z":
        return None
    return (pid, fields[19])


def descendants(root):
    """The process ids of root's children, their children and so on."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        fields = _stat(int(entry))
        if fields:
            children.setdefault(int(fields[1]), []).append(int(entry))
    out, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def wait_ended(processes, grace=2):
    """Waits until the processes ((pid, start time) pairs) have ended; those
    still running after grace seconds (a web process stuck in a page's
    script) are killed."""
    end = time.monotonic() + grace
    killed = False
    while True:
        processes = [p for p in processes if _identity(p[0]) == p]
        if not processes:
            return
        if time.monotonic() > end:
            if killed:
                return
            for pid, _ in processes:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            killed = True
            end = time.monotonic() + 5
        time.sleep(0.02)


def without_file_access_override():
    """Words for Session's prefix that run the program without the right to
    ignore file permissions, which root has, so that a folder's mode bits
    hold for it too (none for another user, who has no such right); None
    when this system cannot take that right away."""
    if os.geteuid() != 0:
        return ()
    setpriv = shutil.which("setpriv") or "/usr/bin/setpriv"
    words = (setpriv, "--bounding-set=-dac_override,-dac_read_search", "--inh-caps=-dac_override,-dac_read_search")
    try:
        if subprocess.run(list(words) + ["true"], capture_output=True, timeout=30).returncode == 0:
            return words
    except OSError:
        pass
    return None


def sanitizer_env(env):
    """What the program's environment gets in the sanitizer build: its web
    processes preload the runtime (QV_PROGRAM_PRELOAD) for the instrumented
    extension module, and no leaks are looked for (GTK and WebKit keep what
    they allocate until the end). Empty in other builds."""
    preload = env.get("QV_PROGRAM_PRELOAD") or os.environ.get("QV_PROGRAM_PRELOAD")
    if not preload:
        return {}
    options = env.get("ASAN_OPTIONS", "")
    return {"LD_PRELOAD": preload, "ASAN_OPTIONS": "detect_leaks=0" + (":" + options if options else "")}


def run_plain(program, env, args=(), timeout=60):
    """Runs the program as a child process without a session (starts that
    end before any view exists); returns the CompletedProcess."""
    env = dict(env, **sanitizer_env(env))
    return subprocess.run([program, *args], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=timeout)


def x_windows():
    """The named windows on the test's X display, as (title, instance, class)
    triples (xwininfo): dialogs too, which WebDriver does not see."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=30).stdout
    return re.findall(r'^\s+0x[0-9a-f]+ "(.*)": \("([^"]*)" "([^"]*)"\)', out, re.M)


def pixel(png_path, x, y):
    """The (r, g, b) of one pixel of a PNG file."""
    out = subprocess.run(["convert", png_path, "-format", "%%[fx:int(255*p{%d,%d}.r)],%%[fx:int(255*p{%d,%d}.g)],"
                          "%%[fx:int(255*p{%d,%d}.b)]" % (x, y, x, y, x, y), "info:"],
                         check=True, capture_output=True, text=True).stdout
    return tuple(int(v) for v in out.strip().split(","))
