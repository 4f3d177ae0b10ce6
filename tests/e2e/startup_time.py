#!/usr/bin/env python3
"""Start-up time against its practical limit: launch to the start page's load
event of QuorvelDesk, next to a minimal WebKitGTK program (qv_minimal_webkit)
that loads the same page, in interleaved pairs. Both are started the same
way, by WebKitWebDriver with --automation, and both times are read the same
way: the page's load event (performance.timing.loadEventEnd) less the
moment the program was started. Prints one line:
  start-up: <median ratio> (project <median> ms, limit <median> ms)
"""
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import qvdriver  # noqa: E402

BIN = os.environ.get("QV_BIN_DIR", os.path.join(HERE, "..", "..", "build", "bin"))
PAIRS = int(os.environ.get("QV_STARTUP_PAIRS", os.environ.get("QV_BENCH_PAIRS", "7")))
PAGE = "file://" + os.path.abspath(os.path.join(HERE, "..", "..", "pages", "QuorvelDesk", "index.html"))


def load_time(session, url):
    session.wait(lambda d: d.current_url == url and
                 d.execute_script("return performance.timing.loadEventEnd;") > 0, 60)
    return session.script("return performance.timing.loadEventEnd;") - session.started_ms()


def program_time(tmp):
    s = qvdriver.Session(os.path.join(BIN, "QuorvelDesk"), qvdriver.private_env(tmp), tmp)
    try:
        elapsed = load_time(s, qvdriver.START_PAGE % "QuorvelDesk")
        s.exit_app()
        s.exit_status()
        return elapsed
    finally:
        s.close()


def minimal_time(tmp):
    program = os.path.join(BIN, "..", "bench", "qv_minimal_webkit")
    s = qvdriver.Session(program, qvdriver.private_env(tmp), tmp, args=(PAGE,), browser_name="qv_minimal_webkit")
    try:
        return load_time(s, PAGE)
    finally:
        s.close()


def main():
    ratios, project, limit = [], [], []
    # A web process that is still ending may write into the folder while it
    # is removed; what it leaves is of no matter.
    with tempfile.TemporaryDirectory(prefix="qv-startup-", ignore_cleanup_errors=True) as tmp:
        program_time(tmp)  # one warm-up pair, not counted
        minimal_time(tmp)
        for _ in range(PAIRS):
            p = program_time(tmp)
            m = minimal_time(tmp)
            project.append(p)
            limit.append(m)
            ratios.append(p / m)
    print("start-up to the start page's load event: %.2f (project %.2f ms, limit %.2f ms)" %
          (statistics.median(ratios), statistics.median(project), statistics.median(limit)))


if __name__ == "__main__":
    sys.exit(main())
