"""Plays a session on the simulated host, has headless Chromium draw the chart it left, and reads the
screenshot back: the page must render at its size, with the balance line and the stake bars in it."""
import os
import sys

from simhost import chart
from simhost.session import SessionConfig, run_session
from zarn_test_support import CHROMIUM, chromium, rgb, screenshot

SKIP = 77


def near(pixel, colour, slack=40):
    return all(abs(p - c) <= slack for p, c in zip(pixel, colour))


def main():
    browser = chromium()
    if browser is None:
        print(f"no Chromium at {CHROMIUM!r}: run tools/setup-browser.sh")
        return SKIP
    out = os.path.abspath(sys.argv[1])
    res = run_session(SessionConfig(output=out, seed=3, wait=2, dummy_every=3, dummy_type="six_ds"))
    assert res.ended == "report", res.error
    page = res.host.file("chart.html")
    shot = os.path.join(out, "chart.png")
    width, height, rows = screenshot(browser, page, shot, 1000, 600)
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
