#!/usr/bin/env python3
"""Start-up time: launch to the start page's load event, over several runs,
for the program and for a minimal WebKitGTK program loading the same page."""
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BIN = os.environ.get("QV_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
RUNS = int(os.environ.get("QV_STARTUP_RUNS", "7"))
PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "pages", "QuorvelDesk")


def time_to_load(cmd, env, close):
    err = tempfile.TemporaryFile(mode="w+")
    start = time.monotonic()
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err,
                         env=env, text=True, bufsize=1)
    # A program that neither loads its page nor ends is stopped, which ends
    # the read below instead of leaving it blocked for ever.
    watchdog = threading.Timer(60, p.kill)
    watchdog.start()
    for line in p.stdout:
        if line.startswith("page-loaded"):
            elapsed = (time.monotonic() - start) * 1000
            break
    else:
        watchdog.cancel()
        p.wait(timeout=30)
        err.seek(0)
        raise RuntimeError("%s ended without loading its page: %s" % (cmd[0], err.read()))
    watchdog.cancel()
    if close:
        p.stdin.write("close\n")
        p.stdin.flush()
    p.stdin.close()
    p.wait(timeout=30)
    p.stdout.close()
    err.close()
    return elapsed


def main():
    with tempfile.TemporaryDirectory(prefix="qv-startup-") as tmp:
        runtime = os.path.join(tmp, "run")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, HOME=tmp, XDG_CONFIG_HOME=tmp + "/.config", XDG_CACHE_HOME=tmp + "/.cache",
                   XDG_DATA_HOME=tmp + "/.local/share", XDG_RUNTIME_DIR=runtime, QUORVEL_RUNTIME_DIR=runtime + "/q",
                   DBUS_SESSION_BUS_ADDRESS="disabled:", QUORVEL_TEST_HOOKS="1")
        results = {}
        page = "file://" + os.path.abspath(os.path.join(PAGES, "index.html"))
        for name, cmd, close in (("QuorvelDesk", [os.path.join(BIN, "QuorvelDesk")], True),
                                 ("minimal WebKitGTK", [os.path.join(BIN, "..", "bench", "qv_minimal_webkit"), page],
                                  False)):
            time_to_load(cmd, env, close)  # warm-up run, not counted
            results[name] = [time_to_load(cmd, env, close) for _ in range(RUNS)]
        for name, values in results.items():
            print("%-18s median %6.0f ms   min %6.0f ms   max %6.0f ms   (%d runs)" %
                  (name, statistics.median(values), min(values), max(values), len(values)))


if __name__ == "__main__":
    sys.exit(main())
