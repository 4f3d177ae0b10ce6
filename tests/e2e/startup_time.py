#!/usr/bin/env python3
"""Start-up time: launch to the start page's load event, over several runs,
for the program and for a minimal WebKitGTK program loading the same page.

The program is started by WebKitWebDriver (its automation session asks for
the main view, which is part of the time); the load event's time is read
from the page. The minimal program prints its own load event."""
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import qvdriver  # noqa: E402

BIN = os.environ.get("QV_BIN_DIR", os.path.join(HERE, "..", "..", "build", "bin"))
RUNS = int(os.environ.get("QV_STARTUP_RUNS", "7"))
PAGES = os.path.join(HERE, "..", "..", "pages", "QuorvelDesk")


def program_time_to_load(tmp):
    env = qvdriver.private_env(tmp)
    s = qvdriver.Session(os.path.join(BIN, "QuorvelDesk"), env, tmp)
    try:
        s.wait_loaded(qvdriver.START_PAGE % "QuorvelDesk", timeout=60)
        s.wait(lambda d: d.execute_script("return performance.timing.loadEventEnd;") > 0, 30)
        loaded = s.script("return performance.timing.loadEventEnd;")
        elapsed = loaded - s.started_ms()
        s.exit_app()
        s.exit_status()
        return elapsed
    finally:
        s.close()


def minimal_time_to_load(tmp):
    env = qvdriver.private_env(tmp)
    page = "file://" + os.path.abspath(os.path.join(PAGES, "index.html"))
    err = tempfile.TemporaryFile(mode="w+")
    start = time.monotonic()
    p = subprocess.Popen([os.path.join(BIN, "..", "bench", "qv_minimal_webkit"), page], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=err, env=env, text=True)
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
        raise RuntimeError("the minimal program ended without loading its page: %s" % err.read())
    watchdog.cancel()
    p.wait(timeout=30)
    p.stdout.close()
    err.close()
    return elapsed


def main():
    results = {}
    with tempfile.TemporaryDirectory(prefix="qv-startup-") as tmp:
        for name, measure in (("QuorvelDesk", program_time_to_load), ("minimal WebKitGTK", minimal_time_to_load)):
            measure(tmp)  # warm-up run, not counted
            results[name] = [measure(tmp) for _ in range(RUNS)]
    for name, values in results.items():
        print("%-18s median %6.0f ms   min %6.0f ms   max %6.0f ms   (%d runs)" %
              (name, statistics.median(values), min(values), max(values), len(values)))


if __name__ == "__main__":
    sys.exit(main())
