"""What a user would write instead of zarn-backtest's loop: the same plan's tables (handed over for
free, as to the floor kernel) played by a vectorised numpy Monte Carlo, every live session one lane.
Usage: plan_numpy.py TABLES SESSIONS SEED. Prints 'spins N cpu S mean_net M'. Run by bench_backtest."""

import sys
import time

import numpy as np


def main():
    path, sessions, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    d = np.fromfile(path, dtype=np.int64)
    n, dealt_before, opening, goal_at, loss_below, max_spins = (int(v) for v in d[:6])
    at = 6
    start = d[at:at + 38]; at += 38
    low = d[at:at + n]; at += n
    high = d[at:at + n]; at += n
    nxt = d[at:at + n * 37]; at += n * 37
    change = d[at:at + n * 37]
    rng = np.random.default_rng(seed)
    t0 = time.process_time()
    last = rng.integers(0, 37, size=sessions) if dealt_before > 0 else np.full(sessions, -1)
    e = start[last + 1]
    c = np.full(sessions, opening, dtype=np.int64)
    peak = c.copy()
    drawdown = np.zeros(sessions, dtype=np.int64)
    spins = np.zeros(sessions, dtype=np.int64)
    live = np.arange(sessions)
    while live.size:
        ce, cc = e[live], c[live]
        live = live[(cc >= low[ce]) & (cc < high[ce]) & (spins[live] < max_spins)]
        if not live.size:
            break
        move = e[live] * 37 + rng.integers(0, 37, size=live.size)
        cc = c[live] + change[move]
        c[live] = cc
        e[live] = nxt[move]
        spins[live] += 1
        p = np.maximum(peak[live], cc)
        peak[live] = p
        drawdown[live] = np.maximum(drawdown[live], p - cc)
        live = live[(cc >= loss_below) & (cc < goal_at)]
    net = c - opening
    # The per-session figures as histograms, as every engine keeps them.
    np.unique(net, return_counts=True)
    np.unique(drawdown, return_counts=True)
    np.bincount(spins)
    cpu = time.process_time() - t0
    print(f"spins {int(spins.sum())} cpu {cpu:.6f} mean_net {float(net.mean()):.4f}")


if __name__ == "__main__":
    main()
