"""Shared helpers for the Python suites."""
import contextlib
import os
import subprocess
import sys

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakes")
_ABSENT = object()


def run_python(code, env_extra=None, path=None):
    """Runs code in a fresh interpreter with this test's sys.path; returns the CompletedProcess."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(path if path is not None else sys.path[1:])
    env.update(env_extra or {})
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=300)


@contextlib.contextmanager
def patched(owner, *kept, **values):
    """Sets the attributes `values` on owner; on the way out puts back what they, and the attributes
    named in `kept` (which the test itself may replace), were before. One that was not there is removed.
    In a TestCase: self.enterContext(patched(...)) restores at cleanup."""
    saved = {name: getattr(owner, name, _ABSENT) for name in (*kept, *values)}
    try:
        for name, value in values.items():
            setattr(owner, name, value)
        yield owner
    finally:
        for name, value in saved.items():
            if value is not _ABSENT:
                setattr(owner, name, value)
            elif hasattr(owner, name):
                delattr(owner, name)
