#!/usr/bin/env python3
"""The simulators stay out of the program unless a scenario asks for them.

QuorvelDesk starts without QUORVEL_SIM: once its start-up is done (it listens
on its single-instance socket), neither it nor the processes it started map
libQvSim.so. With the demo scenario the program maps libQvSim.so from its own
folder.

Environment: QV_BIN_DIR (the program folder), QV_SCENARIO (the demo scenario),
QV_PROGRAM_PRELOAD (the sanitizer runtime the program preloads in the
sanitizer build).
"""
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

BIN = os.environ.get("QV_BIN_DIR", "")
SCENARIO = os.environ.get("QV_SCENARIO", "")


def children(pid):
    """Every live process below pid."""
    parents = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents.setdefault(int(fields[1]), []).append(int(stat.split("/")[2]))
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def mapped(pid):
    """Paths of the files a process maps."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            return {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}
    except OSError:
        return set()


class SimMapping(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-simmap-")
        home = os.path.join(self.tmp, "home")
        os.makedirs(home)
        self.runtime = os.path.join(self.tmp, "run")
        os.makedirs(self.runtime, mode=0o700)
        self.env = {k: v for k, v in os.environ.items() if k != "QUORVEL_SIM"}
        self.env.update(HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_CACHE_HOME=home + "/.cache",
                        XDG_DATA_HOME=home + "/.local/share", XDG_RUNTIME_DIR=self.runtime,
                        QUORVEL_RUNTIME_DIR=self.runtime + "/quorvel", DBUS_SESSION_BUS_ADDRESS="disabled:")
        self.proc = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, env):
        """Starts the program and returns once its start-up is done."""
        preload = os.environ.get("QV_PROGRAM_PRELOAD")
        if preload:
            # The sanitizer build: the web processes load our instrumented module.
            env = dict(env, LD_PRELOAD=preload, ASAN_OPTIONS="detect_leaks=0")
        self.proc = subprocess.Popen([os.path.join(BIN, "QuorvelDesk")], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        end = time.time() + 60
        while time.time() < end and self.proc.poll() is None:
            if glob.glob(os.path.join(self.runtime, "quorvel", "instance-*.sock")):
                return
            time.sleep(0.05)
        self.fail("the program did not finish its start-up: %s" % self.proc.stderr.read1().decode(errors="replace")
                  if self.proc.poll() is not None else "the program did not finish its start-up in 60 s")

    def test_without_a_scenario_no_process_maps_the_simulators(self):
        self.start(self.env)
        # Give the web process a moment to start, so it is looked at too.
        end = time.time() + 10
        while time.time() < end and not children(self.proc.pid):
            time.sleep(0.05)
        for pid in [self.proc.pid] + children(self.proc.pid):
            sims = [path for path in mapped(pid) if "libQvSim" in path]
            self.assertEqual(sims, [], "process %d maps the simulators" % pid)
        self.assertIn(os.path.realpath(os.path.join(BIN, "libQvPlatform.so")), mapped(self.proc.pid))

    def test_with_the_demo_scenario_the_program_maps_them_from_its_folder(self):
        self.start(dict(self.env, QUORVEL_SIM=SCENARIO))
        self.assertIn(os.path.realpath(os.path.join(BIN, "libQvSim.so")), mapped(self.proc.pid))


if __name__ == "__main__":
    unittest.main()
