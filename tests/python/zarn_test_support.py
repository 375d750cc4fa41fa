"""Shared helpers for the Python suites."""
import contextlib
import os
import struct
import subprocess
import sys
import tempfile
import zlib

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakes")
CHROMIUM = os.environ.get("ZARN_CHROMIUM") or "/usr/bin/chromium"
_ABSENT = object()
# The bound on every wait for a child process: a guard against a hang, never a limit on the work. Ten
# minutes, four times that under the sanitizers, so that a loaded two-core machine never reaches it.
HANG_GUARD = 600.0 * (4 if os.environ.get("ZARN_SANITIZED") == "1" else 1)


def run_python(code, env_extra=None, path=None):
    """Runs code in a fresh interpreter with this test's sys.path; returns the CompletedProcess."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(path if path is not None else sys.path[1:])
    env.update(env_extra or {})
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=HANG_GUARD)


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


def chromium():
    """The headless browser the page tests draw with, or None where it is not installed."""
    return CHROMIUM if os.path.exists(CHROMIUM) else None


def screenshot(browser, page, shot, width, height):
    """Has the browser draw the file `page` in a window of width x height into the PNG `shot`; returns
    read_png of it. Fails where no screenshot of that size came out."""
    if os.path.exists(shot):
        os.remove(shot)  # an older one must not pass for this one
    # The browser must not inherit a sanitizer runtime preloaded for the module's tests.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    with tempfile.TemporaryDirectory() as profile:
        run = subprocess.run(
            [browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-default-apps", "--disable-extensions", "--no-first-run", "--no-default-browser-check",
             "--metrics-recording-only", "--no-pings", f"--user-data-dir={profile}",
             f"--window-size={width},{height}", f"--screenshot={shot}", "file://" + page],
            capture_output=True, text=True, env=env, timeout=HANG_GUARD)
    assert os.path.exists(shot), f"no screenshot (exit {run.returncode}):\n{run.stderr[-2000:]}"
    drawn = read_png(shot)
    assert drawn[:2] == (width, height), drawn[:2]
    return drawn


def rgb(hex_colour):
    return tuple(int(hex_colour[i:i + 2], 16) for i in (1, 3, 5))


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG, as Chromium writes them."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"unexpected PNG format {header}")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        filt = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if filt == 1:
                line[i] = (line[i] + a) & 255
            elif filt == 2:
                line[i] = (line[i] + b) & 255
            elif filt == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif filt == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        prev = line
    return width, height, rows
