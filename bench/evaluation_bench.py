"""How close the planning functions come to the cost of the host's own draws.

Two workloads of ZARN_Numbers_Percentage (short and long sessions), each with two spin_wheel
stand-ins over the same fixed draws: a C-level callable (a list iterator's __next__) and a plain
Python function around it. For each pair three figures:

  limit        the same spin_wheel called as many times as the run drew, in a C-level loop
  pure Python  a plain Python implementation of the same functions, written here
  module       ZARN_Numbers

Times are CPU time of this process, best of interleaved runs, so that other work on a shared
machine counts as little as it can; module / limit is the median of the ratios of runs made side by side. All three must agree on the percentage and on the number of
draws. Prints, never fails.
"""
import collections
import gc
import itertools
import operator
import os
import platform
import random
import statistics
import sys
import time

import Percentages
import ZARN_Numbers


# --- the plain Python implementation -------------------------------------------------------------

def pure_simulator(base_unit, initial_balance, goal, max_loss):
    First_twelve = list(range(1, 13))
    Third_twelve = list(range(25, 37))
    balance = round(initial_balance, 2)
    loses = 0
    while balance >= initial_balance - max_loss + base_unit * (2 * 3 ** loses) and balance < initial_balance + goal:
        bet_amount = base_unit * (2 * 3 ** loses)
        balance = round(balance - bet_amount, 2)
        result = Percentages.spin_wheel()
        if result in First_twelve or result in Third_twelve:
            balance = round(balance + 3 * bet_amount / 2, 2)
            loses = 0
        else:
            loses = loses + 1
    if balance >= initial_balance + goal:
        return "yes"
    return "no"


def pure_percentage(base_unit, initial_balance, goal, max_loss, username, quiet=False):
    if not quiet:
        print("Please wait while calculating the probability ...")
    result = 0
    repetition = 10000
    for i in range(repetition):
        if pure_simulator(base_unit, initial_balance, goal, max_loss) == "yes":
            result += 1
    return result * 100 / repetition


# --- the spin_wheel stand-ins ---------------------------------------------------------------------

def c_level(it):
    return it.__next__


def python_level(it):
    nxt = it.__next__

    def spin_wheel():
        return nxt()
    return spin_wheel


STAND_INS = (("C-level", c_level), ("Python", python_level))

WORKLOADS = (
    # name, arguments, draws to hold, (module/limit target, pure/module target) per stand-in
    ("short", (1, 100, 10, 50), 400_000, {"C-level": (None, 10.0), "Python": (None, None)}),
    ("long", (1, 500, 200, 200), 2_000_000, {"C-level": (1.2, 20.0), "Python": (1.05, None)}),
)


def timed(draws, stand_in, run):
    """Runs run(spin_wheel) on fresh draws; returns (CPU seconds, value, number drawn)."""
    it = iter(draws)
    spin_wheel = stand_in(it)
    gc.collect()  # as timeit does: no collection owed by an earlier run lands in this one
    gc.disable()
    try:
        start = time.process_time()
        value = run(spin_wheel)
        seconds = time.process_time() - start
    finally:
        gc.enable()
    return seconds, value, len(draws) - operator.length_hint(it)


def interleaved(repeats, draws, stand_in, runs):
    """Each run's times, value and draws, the runs taking turns; runs[name] = (run, repeats wanted)."""
    results = {name: ([], None, None) for name in runs}
    for round_ in range(repeats):
        order = list(runs.items())
        for name, (run, wanted) in order if round_ % 2 == 0 else order[::-1]:  # neither goes first always
            if round_ < wanted:
                t, value, drawn = timed(draws, stand_in, run)
                results[name] = (results[name][0] + [t], value, drawn)
    return results


def with_spin(args, percentage):
    def run(spin_wheel):
        Percentages.spin_wheel = spin_wheel
        return percentage(*args, "bench", True)
    return run


def limit_run(n):
    def run(spin_wheel):
        collections.deque(itertools.starmap(spin_wheel, itertools.repeat((), n)), maxlen=0)
    return run


def machine():
    model = platform.processor() or "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} logical CPUs, Python {platform.python_version()}"


def target_text(value, target, at_most):
    if target is None:
        return ""
    met = value <= target if at_most else value >= target
    return f" (target {'<=' if at_most else '>='} {target:g}: {'met' if met else 'NOT met'})"


def main():
    repeats = int(os.environ.get("ZARN_BENCH_REPEATS", "7"))
    rng = random.Random(20240601)
    saved = Percentages.spin_wheel
    print(f"evaluation benchmark on {machine()}; CPU time, best of {repeats} interleaved runs "
          f"(pure Python: {max(1, repeats // 2)}); module / limit: median of side-by-side ratios")
    all_agree = True
    try:
        for name, args, size, targets in WORKLOADS:
            draws = rng.choices(range(37), k=size)
            print(f"\n{name} sessions: ZARN_Numbers_Percentage{args + ('...',)}")
            for label, stand_in in STAND_INS:
                _, _, n_draws = timed(draws, stand_in, with_spin(args, ZARN_Numbers.ZARN_Numbers_Percentage))
                best = interleaved(repeats, draws, stand_in, {
                    "limit": (limit_run(n_draws), repeats),
                    "module": (with_spin(args, ZARN_Numbers.ZARN_Numbers_Percentage), repeats),
                    "pure": (with_spin(args, pure_percentage), max(1, repeats // 2)),
                })
                times_lim, _, n_lim = best["limit"]
                times_mod, p_mod, n_mod = best["module"]
                times_pure, p_pure, n_pure = best["pure"]
                t_lim, t_mod, t_pure = min(times_lim), min(times_mod), min(times_pure)
                # Runs next to each other share the machine's load: the middle of their ratios is the figure.
                to_limit = statistics.median(m / lim for m, lim in zip(times_mod, times_lim))
                from_pure = t_pure / t_mod
                agree = p_pure == p_mod and n_pure == n_mod == n_lim
                all_agree &= agree
                limit_target, pure_target = targets[label]
                print(f"  {label:8} spin_wheel, {n_mod} draws ({n_mod / 10000:.1f} a session)")
                print(f"    limit {t_lim * 1e3:9.1f} ms   pure Python {t_pure * 1e3:9.1f} ms   "
                      f"module {t_mod * 1e3:9.1f} ms")
                print(f"    module / limit      {to_limit:6.2f}{target_text(to_limit, limit_target, True)}")
                print(f"    pure Python / module {from_pure:5.1f}{target_text(from_pure, pure_target, False)}")
                print(f"    percentage: pure Python {p_pure}, module {p_mod}: "
                      f"{'agree' if agree else 'DISAGREE'}")
    finally:
        Percentages.spin_wheel = saved
    print("\nall runs agree" if all_agree else "\nSOME RUNS DISAGREE")


if __name__ == "__main__":
    sys.exit(main())
