#!/usr/bin/env python3
"""The program itself with the application functions, driven through
WebDriver: page script saves settings, reads them back, names its folders
and closes the program; a second start reads what the first one saved.
Runs under an X server.

Environment: FUNCTIONS_DESK (the program), QV_ANSWERING_PROGRAM (its test
build whose message boxes answer themselves, for a start that fails).
"""
import json
import os
import shutil
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tests",
                                "support"))
import qvdriver  # noqa: E402

PROGRAM = os.environ["FUNCTIONS_DESK"]
ANSWERING = os.environ.get("QV_ANSWERING_PROGRAM", "")

SETTINGS = """APP_ID=Quorvel.FunctionsTest
APP_REGISTRYKEY=QuorvelFunctionsTest
APP_NAME=Functions Test
APP_VERSION=9.9
APP_FOLDER=FnTest
APP_SHARE_FOLDER=FnTestShare
WND_INIT_SIZE=640,480
"""
KEYS = SETTINGS + "SETTINGS_FILE_KEY=abcde\nTEXT_FILE_KEY=fghijk\n"

CHANGED = {"receiveVersionUpInfo": True, "sendUsageInfo": False, "sendErrorInfo": True,
           "autoSaveDevicePassword": True}

# What the tests call by page script (`done` ends an asynchronous call).
# The pages carry no inline script (their content security policy refuses it).
PAGE = "<!DOCTYPE html><html><head><meta charset='utf-8'></head><body><script src='page.js'></script></body></html>"
SCRIPT = """
function saveAndReread(done) {
  app.initAppSettings();
  var before = app.settings.common.sendUsageInfo;
  app.saveSettings(%s, function (answer) {
    app.initAppSettings();
    var refused = '';
    try { app.loadText('doc', '../FnTestShare/AppData1.dat', {}); } catch (e) { refused = e.message; }
    done({before: before, save: answer, common: app.settings.common, env: app.settings.env, refused: refused,
          doc: app.getFolderPath('AppDoc'), module: app.getFolderPath('ModuleDir')});
  }, function (error) { done({error: error}); });
}
function saveSecret(done) {
  app.saveSettings(%s, function () {
    app.saveText('doc', 'secret.txt', 'hidden words', {overwrite: true, encode: 'utf8', encrypt: true});
    done('saved');
  }, function (error) { done({error: error}); });
}
function readBack() {
  app.initAppSettings();
  var text;
  try { text = app.loadText('doc', 'secret.txt', {encode: 'utf8', encrypt: true}); } catch (e) { text = 'refused: ' + e.message; }
  return {common: app.settings.common, text: text};
}
""" % ((json.dumps(CHANGED),) * 2)


class DeskTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-fn-desk-")
        self.env = qvdriver.private_env(self.tmp)
        self.home = self.env["HOME"]
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            s.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def program(self, settings, program=PROGRAM):
        """The program in a folder of its own, with the test's pages."""
        return qvdriver.program_folder(self.tmp, program, {"app-settings.txt": settings, "index.html": PAGE, "page.js": SCRIPT},
                                       beside=os.path.dirname(PROGRAM))

    def start(self, settings):
        program = self.program(settings)
        s = qvdriver.Session(program, self.env, self.tmp)
        self.sessions.append(s)
        s.wait_loaded(qvdriver.START_PAGE % "QuorvelDesk")
        return s

    def end(self, s, force):
        s.exit_app(force)
        self.assertEqual(s.exit_status(), 0, s.log()[-2000:])

    def test_settings_round_trip_through_the_program(self):
        s = self.start(SETTINGS)
        run1 = s.async_script("saveAndReread(done);")
        self.assertTrue(run1["before"], run1)
        self.assertEqual(run1["save"], 0)
        self.assertEqual(run1["common"], CHANGED)
        self.assertEqual(run1["env"], {"title": "Functions Test", "version": "9.9"})
        self.assertEqual(run1["doc"], os.path.join(self.home, "Documents", "FnTest"))
        self.assertEqual(run1["module"], os.path.dirname(s.program))
        self.assertIn("'path' value is invalid.", run1["refused"])
        self.end(s, force=True)
        settings = os.path.join(self.home, "Documents", "FnTestShare", "AppData1.dat")
        self.assertEqual(stat.S_IMODE(os.stat(settings).st_mode), 0o600)
        with open(settings, "rb") as f:
            self.assertNotIn(b"sendUsageInfo", f.read())

        second = self.start(SETTINGS)
        self.assertFalse(second.script("return readBack();")["common"]["sendUsageInfo"])
        self.end(second, force=False)

    def test_key_texts_are_application_settings(self):
        s = self.start(KEYS)
        self.assertEqual(s.async_script("saveSecret(done);"), "saved")
        self.end(s, force=True)

        # The built-in key cannot read what the configured key wrote: the
        # start fails before any page (the test build answers the message).
        self.assertTrue(ANSWERING and os.path.exists(ANSWERING), "QV_ANSWERING_PROGRAM names no program")
        refused = qvdriver.run_plain(self.program(SETTINGS, ANSWERING), self.env)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("AppData1.dat", refused.stderr)

        # Nor can the built-in text-file key read the scrambled text.
        other = self.start(SETTINGS + "SETTINGS_FILE_KEY=abcde\n")
        self.assertTrue(other.script("return readBack();")["text"].startswith("refused: "))
        self.end(other, force=False)

        again = self.start(KEYS)
        self.assertEqual(again.script("return readBack();"), {"common": CHANGED, "text": "hidden words"})
        self.end(again, force=False)


if __name__ == "__main__":
    unittest.main()
