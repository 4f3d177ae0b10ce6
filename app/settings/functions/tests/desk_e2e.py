#!/usr/bin/env python3
"""The program itself with the application functions linked in: a page saves
settings, reads them back, names its folders and closes the program; a second
start reads what the first one saved. Runs under an X server."""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

PROGRAM = os.environ["FUNCTIONS_DESK"]

SETTINGS = """APP_ID=Quorvel.FunctionsTest
APP_REGISTRYKEY=QuorvelFunctionsTest
APP_NAME=Functions Test
APP_VERSION=9.9
APP_FOLDER=FnTest
APP_SHARE_FOLDER=FnTestShare
WND_INIT_SIZE=640,480
"""

PAGE = """<!DOCTYPE html><html><head><meta charset='utf-8'></head><body><script>
function out(name, value) { app.saveText('doc', name, JSON.stringify(value), {overwrite: true, encode: 'utf8'}); }
app.initAppSettings();
if (app.settings.common.sendUsageInfo) {
  app.saveSettings({receiveVersionUpInfo: true, sendUsageInfo: false, sendErrorInfo: true, autoSaveDevicePassword: true},
    function (answer) {
      app.initAppSettings();
      var refused = '';
      try { app.loadText('doc', '../FnTestShare/AppData1.dat', {}); } catch (e) { refused = e.message; }
      out('run1.json', {save: answer, common: app.settings.common, env: app.settings.env, refused: refused,
                        doc: app.getFolderPath('AppDoc'), module: app.getFolderPath('ModuleDir')});
      app.setWindowText('Functions ok');
      setTimeout(function () { app.exit(true); }, 200);
    },
    function (error) { out('run1.json', {error: error}); app.exit(true); });
} else {
  out('run2.json', {common: app.settings.common});
  app.exit(false);
}
</script></body></html>"""


# Saves settings and a scrambled text file with the keys of its application
# settings on the first run; the second run reads both back.
KEYS_PAGE = """<!DOCTYPE html><html><head><meta charset='utf-8'></head><body><script>
function out(name, value) { app.saveText('doc', name, JSON.stringify(value), {overwrite: true, encode: 'utf8'}); }
app.initAppSettings();
if (app.settings.common.sendUsageInfo) {
  app.saveSettings({receiveVersionUpInfo: true, sendUsageInfo: false, sendErrorInfo: true, autoSaveDevicePassword: true},
    function () {
      app.saveText('doc', 'secret.txt', 'hidden words', {overwrite: true, encode: 'utf8', encrypt: true});
      out('keys1.json', {saved: true});
      setTimeout(function () { app.exit(true); }, 200);
    },
    function (error) { out('keys1.json', {error: error}); app.exit(true); });
} else {
  var text;
  try { text = app.loadText('doc', 'secret.txt', {encode: 'utf8', encrypt: true}); } catch (e) { text = 'refused: ' + e.message; }
  out('keys2.json', {common: app.settings.common, text: text});
  app.exit(false);
}
</script></body></html>"""


class DeskTest(unittest.TestCase):
    def write_pages(self, settings, page):
        pages = os.path.join(self.tmp, "pages", "QuorvelDesk.appres")
        os.makedirs(pages, exist_ok=True)
        for name, text in (("app-settings.txt", settings), ("index.html", page)):
            with open(os.path.join(pages, name), "w") as f:
                f.write(text)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-fn-desk-")
        self.home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "run")
        os.makedirs(self.home)
        os.makedirs(runtime, mode=0o700)
        self.write_pages(SETTINGS, PAGE)
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.home + "/.config",
                        XDG_CACHE_HOME=self.home + "/.cache", XDG_DATA_HOME=self.home + "/.local/share",
                        XDG_RUNTIME_DIR=runtime, QUORVEL_RUNTIME_DIR=runtime + "/quorvel", QUORVEL_TEST_HOOKS="1",
                        QUORVEL_TEST_PROGRAM_FOLDER=os.path.join(self.tmp, "pages"),
                        DBUS_SESSION_BUS_ADDRESS="disabled:", GSETTINGS_BACKEND="memory")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_program(self):
        proc = subprocess.run([PROGRAM], env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=60)
        return proc

    def read(self, name):
        with open(os.path.join(self.home, "Documents", "FnTest", name)) as f:
            return json.load(f)

    def test_settings_round_trip_through_the_program(self):
        first = self.run_program()
        self.assertEqual(first.returncode, 0, first.stderr[-2000:])
        run1 = self.read("run1.json")
        self.assertEqual(run1["save"], 0)
        self.assertEqual(run1["common"], {"autoSaveDevicePassword": True, "receiveVersionUpInfo": True,
                                          "sendErrorInfo": True, "sendUsageInfo": False})
        self.assertEqual(run1["env"], {"title": "Functions Test", "version": "9.9"})
        self.assertEqual(run1["doc"], os.path.join(self.home, "Documents", "FnTest"))
        self.assertEqual(run1["module"], os.path.dirname(PROGRAM))
        self.assertIn("'path' value is invalid.", run1["refused"])
        settings = os.path.join(self.home, "Documents", "FnTestShare", "AppData1.dat")
        self.assertEqual(stat.S_IMODE(os.stat(settings).st_mode), 0o600)
        with open(settings, "rb") as f:
            self.assertNotIn(b"sendUsageInfo", f.read())

        second = self.run_program()
        self.assertEqual(second.returncode, 0, second.stderr[-2000:])
        self.assertFalse(self.read("run2.json")["common"]["sendUsageInfo"])

    def test_key_texts_are_application_settings(self):
        keys = SETTINGS + "SETTINGS_FILE_KEY=abcde\nTEXT_FILE_KEY=fghijk\n"
        self.write_pages(keys, KEYS_PAGE)
        first = self.run_program()
        self.assertEqual(first.returncode, 0, first.stderr[-2000:])
        self.assertEqual(self.read("keys1.json"), {"saved": True})

        # The built-in key cannot read what the configured key wrote.
        self.write_pages(SETTINGS, KEYS_PAGE)
        refused = self.run_program()
        self.assertNotEqual(refused.returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(self.home, "Documents", "FnTest", "keys2.json")))

        # Nor can the built-in text-file key read the scrambled text.
        self.write_pages(SETTINGS + "SETTINGS_FILE_KEY=abcde\n", KEYS_PAGE)
        other = self.run_program()
        self.assertEqual(other.returncode, 0, other.stderr[-2000:])
        self.assertTrue(self.read("keys2.json")["text"].startswith("refused: "))

        self.write_pages(keys, KEYS_PAGE)
        second = self.run_program()
        self.assertEqual(second.returncode, 0, second.stderr[-2000:])
        self.assertEqual(self.read("keys2.json"), {"common": {"autoSaveDevicePassword": True,
                                                              "receiveVersionUpInfo": True,
                                                              "sendErrorInfo": True, "sendUsageInfo": False},
                                                   "text": "hidden words"})


if __name__ == "__main__":
    unittest.main()
