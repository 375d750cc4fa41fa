"""zarn-backtest under Ctrl-C and failing outputs: the first Ctrl-C stops at a block of sessions and
reports what was played, marked partial, which merge takes with --allow-partial; the second ends the
process at once; an output is never left empty or torn, and a refused run leaves nothing behind.
Every child process is waited for with a bound and killed by its id on every way out."""

import csv
import json
import os
import signal
import subprocess
import tempfile
import time
import unittest

from backtest_support import BACKTEST, HANG_GUARD as WAIT, TempFolder, backtest, load


def parts_in(folder):
    return [n for n in os.listdir(folder) if ".part-" in n]


class Child:
    """zarn-backtest in the background, ended by its id whatever happens."""

    def __init__(self, args, folder):
        self.folder = folder
        self.proc = subprocess.Popen([BACKTEST, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     cwd=folder)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.communicate(timeout=WAIT)

    def part_size(self, prefix):
        sizes = [os.path.getsize(os.path.join(self.folder, n)) for n in parts_in(self.folder) if n.startswith(prefix)]
        return max(sizes, default=0)

    def wait_until(self, condition):
        deadline = time.monotonic() + WAIT
        while not condition():
            if self.proc.poll() is not None:
                raise AssertionError(f"zarn-backtest ended early: {self.proc.returncode}\n{self.proc.communicate()[1]}")
            if time.monotonic() > deadline:
                raise AssertionError("zarn-backtest did not get going in time")
            time.sleep(0.01)

    def finish(self):
        out, err = self.proc.communicate(timeout=WAIT)
        return self.proc.returncode, out, err


@unittest.skipIf(os.name == "nt", "Ctrl-C is a POSIX signal here")
class CtrlC(TempFolder):
    def test_first_stops_at_a_block_and_reports_what_was_played(self):
        sessions = 10**11
        args = ["--sessions", str(sessions), "--threads", "2", "--quiet", "--json", "run.json", "--csv", "run.csv"]
        with Child(args, self.tmp) as child:
            # Rows reach the file only once sessions are played, after the handler is in place.
            child.wait_until(lambda: child.part_size(".run.csv") > 100000)
            child.proc.send_signal(signal.SIGINT)
            status, out, err = child.finish()
        self.assertEqual(status, 130, err)
        self.assertEqual(parts_in(self.tmp), [])
        with open(os.path.join(self.tmp, "run.json")) as f:
            doc = json.load(f)
        self.assertIs(doc["partial"], True)
        played = doc["sessions"]
        self.assertTrue(0 < played < sessions)
        self.assertEqual(doc["counts"]["sessions"], played)
        self.assertEqual(sum(b - a for a, b in doc["counts"]["ranges"]), played)
        self.assertIn(f"Partial: interrupted after {played} of {sessions} sessions\n", out)
        # The rows are those of the sessions counted, in session order, and none is torn.
        with open(os.path.join(self.tmp, "run.csv")) as f:
            rows = list(csv.DictReader(f))
        covered = [i for a, b in doc["counts"]["ranges"] for i in range(a, b)]
        self.assertEqual([int(r["session"]) for r in rows], covered)
        self.assertTrue(all(r["difference"] is not None for r in rows))
        # A partial result is merged only when that is asked for, and stays marked.
        refused = backtest("merge", os.path.join(self.tmp, "run.json"), expect=2)
        self.assertIn("--allow-partial", refused.stderr)
        merged = backtest("merge", os.path.join(self.tmp, "run.json"), "--allow-partial", "--json",
                          os.path.join(self.tmp, "merged.json"))
        self.assertIn(f"Partial: {played} of {sessions} sessions", merged.stdout)
        with open(os.path.join(self.tmp, "merged.json")) as f:
            self.assertIs(json.load(f)["partial"], True)

    def test_every_stopping_signal_stops_softly_and_leaves_no_temporary(self):
        # scancel and a Slurm time limit send SIGTERM, a closed terminal SIGHUP: each as Ctrl-C.
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(sig).name):
                args = ["--sessions", str(10**11), "--threads", "2", "--quiet", "--json", "run.json", "--csv",
                        "run.csv", "--html", "run.html"]
                with Child(args, self.tmp) as child:
                    child.wait_until(lambda: child.part_size(".run.csv") > 100000)
                    child.proc.send_signal(sig)
                    status, out, err = child.finish()
                self.assertEqual(status, 128 + sig, err)
                self.assertEqual(parts_in(self.tmp), [])
                with open(os.path.join(self.tmp, "run.json")) as f:
                    doc = json.load(f)
                self.assertIs(doc["partial"], True)
                self.assertIn(f"Partial: interrupted after {doc['sessions']} of {10**11} sessions\n", out)
                with open(os.path.join(self.tmp, "run.html")) as f:
                    self.assertIn("Partial result:", f.read())

    def test_any_ending_signal_leaves_no_temporary(self):
        # A second stop, or a signal that ends the process outright, ends it at once, its temporaries gone.
        for first, then in ((signal.SIGTERM, signal.SIGTERM), (signal.SIGINT, signal.SIGHUP), (None, signal.SIGQUIT),
                            (None, signal.SIGUSR1), (None, signal.SIGPIPE)):
            with self.subTest(first=first, then=then):
                args = ["--sessions", "1", "--wait", "1000", "--max-spins", "1000000000", "--quiet", "--json",
                        "run.json", "--trace", "trace.csv"]
                with Child(args, self.tmp) as child:
                    child.wait_until(lambda: child.part_size(".trace.csv") > 100000)
                    if first is not None:
                        child.proc.send_signal(first)
                        # Taken, and still playing: the trace goes on growing (two signals sent at once are one).
                        seen = child.part_size(".trace.csv")
                        child.wait_until(lambda: child.part_size(".trace.csv") > seen + 100000)
                    child.proc.send_signal(then)
                    status, _, _ = child.finish()
                self.assertEqual(status, -then)
                self.assertEqual(os.listdir(self.tmp), [])

    def test_a_partial_shard_merges_as_the_shard_it_is(self):
        args = ["--sessions", "100000000000", "--shard", "2/3", "--threads", "2", "--quiet", "--json", "s.json",
                "--csv", "s.csv"]
        with Child(args, self.tmp) as child:
            child.wait_until(lambda: child.part_size(".s.csv") > 100000)
            child.proc.send_signal(signal.SIGINT)
            status, _, err = child.finish()
        self.assertEqual(status, 130, err)
        merged = backtest("merge", os.path.join(self.tmp, "s.json"), "--allow-partial")
        self.assertIn("Partial:", merged.stdout)

    def test_second_ends_at_once(self):
        # One session that never bets and reads a billion results: the first Ctrl-C waits for its end.
        args = ["--sessions", "1", "--wait", "1000", "--max-spins", "1000000000", "--quiet", "--json", "run.json",
                "--trace", "trace.csv"]
        with Child(args, self.tmp) as child:
            child.wait_until(lambda: child.part_size(".trace.csv") > 100000)
            child.proc.send_signal(signal.SIGINT)
            # Still playing after the first: the trace goes on growing.
            seen = child.part_size(".trace.csv")
            child.wait_until(lambda: child.part_size(".trace.csv") > seen + 100000)
            child.proc.send_signal(signal.SIGINT)
            status, _, _ = child.finish()
        self.assertEqual(status, -signal.SIGINT)
        # Ended mid-write: the files under their own names were never begun, the temporary ones are gone.
        self.assertEqual(os.listdir(self.tmp), [])


@unittest.skipIf(os.name == "nt", "Slurm's scripts are POSIX shell")
class SlurmTask(TempFolder):
    def test_a_task_stopped_by_scancel_keeps_its_result_marked_partial(self):
        # Slurm signals every process of the task, the shell and zarn-backtest alike.
        script = os.path.join(os.environ["ZARN_SOURCE_DIR"], "tools", "slurm", "run-array.sbatch")
        # The shell gets none of the sanitizers this interpreter may have preloaded (zarn-backtest links its own).
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        env.update(SLURM_ARRAY_TASK_ID="2", ZARN_BACKTEST=BACKTEST)
        proc = subprocess.Popen(["bash", script, "results", "3", "--sessions", str(10**11), "--csv", "rows.csv"],
                                cwd=self.tmp, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                start_new_session=True)
        try:
            deadline = time.monotonic() + WAIT
            while max((os.path.getsize(os.path.join(self.tmp, n)) for n in parts_in(self.tmp)), default=0) < 100000:
                self.assertIsNone(proc.poll(), proc.communicate()[1] if proc.poll() is not None else "")
                self.assertLess(time.monotonic(), deadline, "the task did not get going")
                time.sleep(0.01)
            os.killpg(proc.pid, signal.SIGTERM)
            _, err = proc.communicate(timeout=WAIT)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.communicate()
        self.assertEqual(proc.returncode, 128 + signal.SIGTERM, err)
        doc = load(os.path.join(self.tmp, "results", "shard-2-of-3.json"))
        self.assertIs(doc["partial"], True)
        self.assertEqual(doc["shard"], {"k": 2, "n": 3})
        self.assertEqual(sorted(os.listdir(os.path.join(self.tmp, "results"))), ["shard-2-of-3.json"])
        self.assertEqual(parts_in(self.tmp), [])


class OutputsAside(TempFolder):
    def test_an_output_that_cannot_be_written_leaves_nothing_behind(self):
        kept = os.path.join(self.tmp, "kept.json")
        with open(kept, "w") as f:
            f.write("an earlier result\n")
        blocker = os.path.join(self.tmp, "not-a-folder")
        with open(blocker, "w") as f:
            f.write("")
        unwritable = os.path.join(blocker, "out.csv")  # a folder no file can be made in, even by root
        cases = [
            ("run", ["--sessions", "20", "--json", kept, "--csv", unwritable]),
            ("sweep", ["sweep", "--sessions", "20", "--goal", "50,100", "--json", kept, "--html", unwritable]),
            ("exact", ["exact", "--json", kept, "--html", unwritable]),
        ]
        for name, args in cases:
            with self.subTest(name):
                run = backtest(*args, "--quiet", expect=2)
                self.assertEqual(run.stderr, f"zarn-backtest: cannot write {unwritable}\n")
                with open(kept) as f:
                    self.assertEqual(f.read(), "an earlier result\n")
                self.assertEqual(sorted(os.listdir(self.tmp)), ["kept.json", "not-a-folder"])

    def test_a_written_file_replaces_the_one_before(self):
        out = os.path.join(self.tmp, "run.json")
        with open(out, "w") as f:
            f.write("x" * 100000)
        backtest("--sessions", "20", "--quiet", "--json", out)
        with open(out) as f:
            self.assertEqual(json.load(f)["sessions"], 20)
        self.assertEqual(os.listdir(self.tmp), ["run.json"])

    def test_outputs_under_one_name_are_refused_before_the_run(self):
        real = os.path.join(self.tmp, "real.json")
        if os.name != "nt":
            os.symlink("real.json", os.path.join(self.tmp, "link.json"))
        same = {"--json": "out", "--csv": "out", "--html": "out", "--trace": "out"}
        pairs = [(a, b) for i, a in enumerate(same) for b in list(same)[i + 1:]]
        cases = [(f"run {a} {b}", [a, "out", b, "out"]) for a, b in pairs] + [
            ("another spelling", ["--json", "out", "--html", "./sub/../out"]),
            ("sweep", ["sweep", "--goal", "50,100", "--json", "out", "--csv", "out"]),
            ("exact", ["exact", "--json", "out", "--html", "out"]),
            ("merge", ["merge", "in.json", "--json", "out", "--html", "out"]),
        ]
        if os.name != "nt":
            cases.append(("a link to the other", ["--json", real, "--html", os.path.join(self.tmp, "link.json")]))
        os.makedirs(os.path.join(self.tmp, "sub"))
        backtest("--sessions", "5", "--quiet", "--json", os.path.join(self.tmp, "in.json"))
        for name, args in cases:
            with self.subTest(name):
                run = backtest(*args, "--sessions", "5", "--quiet", expect=None, cwd=self.tmp) if args[0] != "merge" \
                    else backtest(*args, expect=None, cwd=self.tmp)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn("name the same file", run.stderr)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertEqual(sorted(n for n in os.listdir(self.tmp) if n not in ("sub", "link.json")), ["in.json"])
        # A device takes them all.
        backtest("--sessions", "5", "--quiet", "--json", os.devnull, "--csv", os.devnull, "--html", os.devnull)

    @unittest.skipUnless(os.path.exists("/dev/full"), "a device that is always full")
    def test_a_summary_lost_on_standard_output_is_an_error(self):
        with open(os.path.join(self.tmp, "in.json"), "w") as f:
            f.write(backtest("--sessions", "5", "--quiet", "--json", "/dev/stdout").stdout.split("zarn-backtest:")[0])
        for name, args in [("run", ["--sessions", "5"]), ("sweep", ["sweep", "--sessions", "5", "--goal", "50,100"]),
                           ("exact", ["exact", "--goal", "20", "--max-loss", "20"]),
                           ("merge", ["merge", os.path.join(self.tmp, "in.json")])]:
            with self.subTest(name):
                with open("/dev/full", "w") as full:
                    run = subprocess.run([BACKTEST, *args, "--quiet"], stdout=full, stderr=subprocess.PIPE, text=True,
                                         timeout=WAIT)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(run.stderr, "zarn-backtest: writing the summary to standard output failed\n")

    @unittest.skipIf(os.name == "nt", "POSIX devices and links")
    def test_a_device_is_written_in_place_and_a_link_is_followed(self):
        backtest("--sessions", "5", "--quiet", "--json", os.devnull, "--csv", os.devnull)
        self.assertTrue(os.path.exists(os.devnull) and not os.path.isfile(os.devnull))
        real, link = os.path.join(self.tmp, "real.json"), os.path.join(self.tmp, "link.json")
        with open(real, "w") as f:
            f.write("before\n")
        os.symlink("real.json", link)
        backtest("--sessions", "5", "--quiet", "--json", link)
        self.assertTrue(os.path.islink(link))
        with open(real) as f:
            self.assertEqual(json.load(f)["sessions"], 5)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["link.json", "real.json"])
        # A link to a file not made yet makes that file, and stays a link, as the README says.
        os.symlink("later.json", os.path.join(self.tmp, "ahead.json"))
        backtest("--sessions", "5", "--quiet", "--json", os.path.join(self.tmp, "ahead.json"))
        self.assertTrue(os.path.islink(os.path.join(self.tmp, "ahead.json")))
        self.assertEqual(load(os.path.join(self.tmp, "later.json"))["sessions"], 5)


class ShortOfFunds(unittest.TestCase):
    def test_sessions_the_table_refused_for_lack_of_funds_are_named(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "run.json")
            cases = [
                ("short", ["--balance", "60", "--max-loss", "300", "--goal", "200", "--wait", "1", "--dummy-every", "1",
                           "--dummy-type", "six_ds"]),
                ("funded", []),
            ]
            for name, options in cases:
                with self.subTest(name):
                    run = backtest("--sessions", "200", "--seed", "4", "--quiet", "--json", out, *options)
                    with open(out) as f:
                        doc = json.load(f)
                    short = doc["counts"]["short_of_funds"]
                    self.assertEqual(doc["table_check"]["short_of_funds"], short)
                    self.assertEqual(short > 0, doc["table_findings"]["insufficient-funds"] > 0)
                    self.assertEqual(short > 0, name == "short")
                    self.assertLessEqual(short, doc["sessions"])
                    line = f"Short of funds: {short} session(s) could not fund a bet the strategy placed\n"
                    self.assertEqual(line in run.stdout, short > 0)
                    self.assertEqual(f"of these, {short} session(s) could not fund" in run.stdout, short > 0)
                    # merge takes the count, and adds it up.
                    merged = backtest("merge", out, "--json", out + ".merged")
                    with open(out + ".merged") as f:
                        self.assertEqual(json.load(f)["counts"]["short_of_funds"], short)
                    self.assertIn("Short of funds" if short else "Table check", merged.stdout)


if __name__ == "__main__":
    unittest.main()
