"""What the suites that drive zarn-backtest from the outside share: the program, a run that must end
as expected, a scratch folder per test, and the JSON apart from its timing."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

# The Python suites' shared helpers, whatever path the suite was started with.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python"))
from zarn_test_support import HANG_GUARD  # noqa: E402  (the bound on every wait for a child)

BACKTEST = os.environ["ZARN_BACKTEST"]


def backtest(*args, expect=0, **run_options):
    """zarn-backtest on args, its output as text; fails unless it exits with `expect` (None takes any
    exit). run_options go to subprocess.run (errors); every run is guarded by HANG_GUARD."""
    run = subprocess.run([BACKTEST, *args], capture_output=True, text=True, timeout=HANG_GUARD, **run_options)
    if expect is not None and run.returncode != expect:
        raise AssertionError(f"zarn-backtest {' '.join(args)}: exit {run.returncode}, expected {expect}\n{run.stderr}")
    return run


class TempFolder(unittest.TestCase):
    """A test with a scratch folder of its own, self.tmp, removed after it."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name

    def path(self, name):
        return os.path.join(self.tmp, name)


def load(path):
    with open(path) as f:
        return json.load(f)


def without_timing(doc):
    """The document without its timing, which no two runs share; a document without one is refused."""
    doc = dict(doc)
    doc.pop("timing")
    return doc


def simhost_reading(path, data):
    """Writes data to path and reads it as the simulated host does: (its reading, None), or (None, the
    message it refuses the file with)."""
    from simhost.results import parse_results_file

    with open(path, "wb") as f:
        f.write(data)
    try:
        return parse_results_file(data, path), None
    except ValueError as e:
        return None, str(e)
