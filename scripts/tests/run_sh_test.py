"""run.sh in a checkout of the test's own, whose build steps are stand-ins
(install-deps.sh, cmake, the built programs): which program it starts, on
which scenario, and what it builds for that."""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "run.sh")


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


class RunSh(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="qv-run-")
        root = self.root = self.dir.name
        shutil.copy(RUN, os.path.join(root, "run.sh"))
        os.chmod(os.path.join(root, "run.sh"), stat.S_IRWXU)
        write(os.path.join(root, "scripts", "install-deps.sh"), "#!/bin/sh\n", 0o755)
        write(os.path.join(root, "sim", "scenarios", "demo.json"), "{}\n")
        # cmake notes what it was asked to build; each program notes its scenario.
        self.built = os.path.join(root, "built.txt")
        write(os.path.join(root, "tools", "cmake"),
              '#!/bin/sh\ncase "$*" in *--build*) echo "$*" >> "%s" ;; esac\n' % self.built, 0o755)
        for program in ("QuorvelDesk", "RecordFetcher"):
            write(os.path.join(root, "build", "bin", program),
                  '#!/bin/sh\necho "%s ${QUORVEL_SIM-none}"\n' % program, 0o755)

    def tearDown(self):
        self.dir.cleanup()

    def run_sh(self, *args, scenario=None):
        env = dict(os.environ, PATH=os.path.join(self.root, "tools") + ":" + os.environ["PATH"])
        env.pop("QUORVEL_SIM", None)
        if scenario:
            env["QUORVEL_SIM"] = scenario
        return subprocess.run([os.path.join(self.root, "run.sh"), *args], env=env, capture_output=True,
                              text=True, timeout=60)

    def targets(self):
        with open(self.built) as f:
            return f.read().split("--target", 1)[1].split()

    def test_the_demo_by_default_and_no_scenario_on_hardware(self):
        demo = os.path.join(self.root, "sim", "scenarios", "demo.json")
        cases = [
            ((), None, "QuorvelDesk " + demo, ["QuorvelDesk", "PlotLauncher", "qv_sim"]),
            (("RecordFetcher",), "/elsewhere.json", "RecordFetcher /elsewhere.json",
             ["RecordFetcher", "PlotLauncher", "qv_sim"]),
            # On the devices of this computer: no scenario, even one set
            # before, and no simulators built.
            (("--hardware",), "/elsewhere.json", "QuorvelDesk none", ["QuorvelDesk", "PlotLauncher"]),
            (("--hardware", "RecordFetcher"), None, "RecordFetcher none", ["RecordFetcher", "PlotLauncher"]),
        ]
        for args, scenario, started, targets in cases:
            with self.subTest(args=args, scenario=scenario):
                if os.path.exists(self.built):
                    os.remove(self.built)
                out = self.run_sh(*args, scenario=scenario)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(out.stdout.strip(), started)
                self.assertEqual(self.targets(), targets)

    def test_an_unknown_word_is_refused(self):
        out = self.run_sh("--demo")
        self.assertEqual(out.returncode, 2)
        self.assertIn("usage:", out.stderr)
        self.assertFalse(os.path.exists(self.built))


if __name__ == "__main__":
    unittest.main(verbosity=2)
