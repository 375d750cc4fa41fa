"""Shared helpers for the Python suites."""
import os
import subprocess
import sys

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakes")


def run_python(code, env_extra=None, path=None):
    """Runs code in a fresh interpreter with this test's sys.path; returns the CompletedProcess."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(path if path is not None else sys.path[1:])
    env.update(env_extra or {})
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=300)
