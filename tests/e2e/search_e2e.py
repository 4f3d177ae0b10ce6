#!/usr/bin/env python3
"""The program keeps answering while it searches for loggers: a logger search
of seven simulated loggers at real pace (several seconds) runs while a page
timer asks the program a query every 20 ms and the test sends WebDriver
commands; both keep being served all along.

Run under an X server. Environment: QV_BIN_DIR (the built programs).
"""
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import qvdriver  # noqa: E402

BIN = os.environ.get("QV_BIN_DIR", os.path.join(HERE, "..", "..", "build", "bin"))
PROGRAM = os.path.join(BIN, "QuorvelDesk")
START = qvdriver.START_PAGE % "QuorvelDesk"
SCENARIO = os.path.join(HERE, "search_loggers.json")

# A page timer that asks the program for its query count every 20 ms and
# keeps the longest wait for an answer (a tick while one is awaited asks
# nothing), then the search.
START_BOTH = """
var s = window.qvServed = {ticks: 0, answers: 0, longest: 0, asked: 0, failed: null};
s.timer = setInterval(function () {
  s.ticks++;
  if (s.asked) return;
  var t0 = performance.now();
  s.asked = t0;
  app.getQueryCount({}, function () {
    s.answers++;
    s.longest = Math.max(s.longest, performance.now() - t0);
    s.asked = 0;
  }, function (e) { s.failed = JSON.stringify(e); s.asked = 0; });
}, 20);
window.qvSearch = null;
app.com.searchLogger({force: true}, function (found) { qvSearch = {ok: true, found: found}; },
                     function (e) { qvSearch = {ok: false, error: e}; });
"""

# The timer's figures so far, the wait for an answer still outstanding included.
READ = """
var s = qvServed, waiting = s.asked ? performance.now() - s.asked : 0;
return {ticks: s.ticks, answers: s.answers, longest: Math.max(s.longest, waiting), failed: s.failed,
        search: qvSearch};
"""


@unittest.skipUnless(os.path.exists(PROGRAM), "the program is not built")
class SearchKeepsAnsweringTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-search-e2e-")
        env = qvdriver.private_env(self.tmp)
        env["QUORVEL_SIM"] = SCENARIO
        self.session = qvdriver.Session(PROGRAM, env, self.tmp)
        self.session.wait_loaded(START)

    def tearDown(self):
        self.session.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_page_timer_and_driver_are_served_during_a_search(self):
        # What a busy machine cannot change: the order. Driver commands are
        # served, and the page's queries answered, while the search has not
        # answered yet. (How long the main loop stalls is a figure of the
        # benchmarks: app_search_stall_bench.)
        s = self.session
        s.script(START_BOTH)
        started = time.monotonic()
        commands, answered_during = 0, 0
        state = None
        while time.monotonic() - started < 120:
            state = s.wait(lambda d: d.execute_script(READ), 60)
            if state["search"] is not None:
                break
            commands += 1
            answered_during = state["answers"]
            time.sleep(0.05)
        took = time.monotonic() - started
        s.script("clearInterval(qvServed.timer);")

        search = state["search"]
        self.assertIsNotNone(search, "the search did not end")
        self.assertTrue(search["ok"], search)
        found = search["found"]
        found = json.loads(found) if isinstance(found, str) else found
        self.assertEqual(sorted(r["serial"] for r in found),
                         ["0002A017", "000A0789", "000E0ABC", "00840001", "00C00123", "00C40456", "0C1A0039"])
        # The search itself takes seconds at this pace; meanwhile driver
        # commands and the page's queries were answered.
        self.assertGreater(took, 2, "the search was too short to show anything")
        self.assertIsNone(state["failed"])
        del state["search"]
        detail = "search %.1f s, %d commands, %d answers during it, page: %r" % (
            took, commands, answered_during, state)
        self.assertGreaterEqual(commands, 3, detail)
        self.assertGreaterEqual(answered_during, 3, detail)
        print(detail, file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
