"""Plays a session on the simulated host, has headless Chromium draw the chart it left, and reads the
screenshot back: the page must render at its size, with the balance line and the stake bars in it."""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from simhost import chart
from simhost.session import SessionConfig, run_session

SKIP = 77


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


def near(pixel, colour, slack=40):
    return all(abs(p - c) <= slack for p, c in zip(pixel, colour))


def main():
    browser = os.environ.get("ZARN_CHROMIUM") or "/usr/bin/chromium"
    if not os.path.exists(browser):
        print(f"no Chromium at {browser!r}: run tools/setup-browser.sh")
        return SKIP
    out = os.path.abspath(sys.argv[1])
    res = run_session(SessionConfig(output=out, seed=3, wait=2, dummy_every=3, dummy_type="six_ds"))
    assert res.ended == "report", res.error
    page = res.host.file("chart.html")
    shot = os.path.join(out, "chart.png")
    if os.path.exists(shot):
        os.remove(shot)
    # The browser must not inherit a sanitizer runtime preloaded for the module's tests.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    with tempfile.TemporaryDirectory() as profile:
        run = subprocess.run(
            [browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-default-apps", "--disable-extensions", "--no-first-run", "--no-default-browser-check",
             "--metrics-recording-only", "--no-pings", f"--user-data-dir={profile}", "--window-size=1000,600",
             f"--screenshot={shot}", "file://" + page],
            capture_output=True, text=True, env=env)
    assert os.path.exists(shot), f"no screenshot (exit {run.returncode}):\n{run.stderr[-2000:]}"
    width, height, rows = read_png(shot)
    assert (width, height) == (1000, 600), (width, height)
    pixels = [p for row in rows for p in row]
    balance = sum(near(p, rgb(chart.BALANCE_COLOUR)) for p in pixels)
    # The bars are the stake colour at 45 % over the plot's near-white background.
    bar = tuple(round(0.45 * c + 0.55 * 251) for c in rgb(chart.STAKE_COLOUR))
    stake = sum(near(p, bar, 12) for p in pixels)
    colours = len(set(pixels))
    print(f"screenshot {shot}: {width}x{height}, {colours} colours, {balance} balance-line pixels, "
          f"{stake} stake-bar pixels")
    assert balance > 500, "the balance line is missing from the rendered chart"
    assert stake > 50, "the stake bars are missing from the rendered chart"
    assert colours > 20, "the page rendered blank"
    return 0


if __name__ == "__main__":
    sys.exit(main())
