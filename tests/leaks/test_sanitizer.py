"""LeakSanitizer in the sanitized Python runs: the interpreter's own leaks are suppressed, the
project's are not. Each case runs a fresh interpreter with the suites' environment, since leaks are
counted when a process exits."""
import os
import subprocess
import sys
import unittest

# A child that must end: a guard against a hang, not a speed limit; the suite runs sanitized only.
CHILD_TIMEOUT = 2400


def run(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=CHILD_TIMEOUT)


@unittest.skipUnless(os.environ.get("ZARN_SANITIZED") == "1", "needs the sanitized build")
class LeakSanitizerTest(unittest.TestCase):
    def test_a_run_of_every_module_leaks_nothing_of_its_own(self):
        child = run(
            "import io, contextlib, ZARN_Numbers\n"
            "with contextlib.redirect_stdout(io.StringIO()):\n"
            "    import Add_strategy_ZARN_Numbers\n"
            "ZARN_Numbers.process_zarn_numbers_data({'zarn_progression': '2,4'})\n"
            "try:\n"
            "    ZARN_Numbers.read_data_from_file('/nonexistent/form_data.txt')\n"
            "except OSError:\n"
            "    pass\n"
            "import leak_probe\n")
        self.assertEqual((child.returncode, child.stderr), (0, ""))

    def test_the_projects_own_leaks_are_reported(self):
        for call, site in (("native(4096)", "native"), ("object()", "PyBytes_FromStringAndSize")):
            with self.subTest(call):
                child = run(f"import leak_probe\nleak_probe.{call}\n")
                self.assertNotEqual(child.returncode, 0)
                self.assertIn("LeakSanitizer: detected memory leaks", child.stderr)
                self.assertIn(site, child.stderr)


if __name__ == "__main__":
    unittest.main()
