"""zarn-backtest on a real scheduler: a one-node Slurm cluster started in a temporary folder (its own
munge key and daemon, slurmctld and slurmd on their own ports) plays a run and a sweep as job arrays
through the job scripts of tools/slurm, merges them, and must give the JSON of the same work played in
one process, timing aside. One task is made to fail: the merge refuses and names it, and the task
resubmitted completes the result. Every daemon is stopped by its process id on every way out; the
folder is removed. Exit status 77 (skipped) with the reason where no cluster can be started here."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from backtest_support import BACKTEST, load, without_timing

SKIPPED = 77
SOURCE = os.environ["ZARN_SOURCE_DIR"]
SLURM = os.path.join(SOURCE, "tools", "slurm")
DAEMONS = {"munged": "/usr/sbin/munged", "slurmctld": "/usr/sbin/slurmctld", "slurmd": "/usr/sbin/slurmd"}
CLIENTS = ("sbatch", "scontrol", "munge")
# Seconds a daemon may take to say it is up: a guard against a hang, not a speed test, long enough for a
# loaded machine.
READY_WITHIN = 600

RUN = ["--sessions", "2000", "--seed", "11", "--wait", "1", "--dummy-every", "2", "--dummy-type", "six_ds"]
SWEEP = ["--sessions", "600", "--seed", "12", "--base-unit", "1,2", "--mode", "both"]


def skip(reason):
    print(f"cluster test skipped: {reason}")
    sys.exit(SKIPPED)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# A daemon whose test is killed outright goes with it: setpriv sets Linux's parent-death signal and
# becomes the daemon, so the process id stays the one started.
SETPRIV = shutil.which("setpriv")

# The guard of the clients: on TERM it ends its process group, waits (at most 30 s each) for the
# daemons the pid files name, which the same death ends, and removes the cluster's folder.
GUARD = """
trap 'trap "" TERM
kill -TERM 0
for f in "$1"/run/*.pid; do
  p=$(cat "$f" 2>/dev/null) || continue
  n=0
  while kill -0 "$p" 2>/dev/null && [ $n -lt 150 ]; do sleep 0.2; n=$((n + 1)); done
done
rm -rf "$1"
exit 0' TERM
while :; do sleep 3600 & wait $!; done
"""


class Daemon:
    """A daemon in the foreground, its output copied to a log; ready once a given line appears."""

    def __init__(self, name, argv, env, log, ready_line):
        self.name, self.log_path, self.ready = name, log, threading.Event()
        self.log = open(log, "w")
        if SETPRIV:
            argv = [SETPRIV, "--pdeathsig", "SIGTERM", "--", *argv]
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.reader = threading.Thread(target=self._copy, args=(ready_line,), daemon=True)
        self.reader.start()

    def _copy(self, ready_line):
        for line in self.proc.stdout:
            self.log.write(line)
            self.log.flush()
            if ready_line in line:
                self.ready.set()
        self.ready.set()  # it ended: wait_ready tells which

    def wait_ready(self):
        if not self.ready.wait(READY_WITHIN) or self.proc.poll() is not None:
            raise AssertionError(f"{self.name} did not start:\n{self.tail()}")

    def tail(self):
        with open(self.log_path) as f:
            return "".join(f.readlines()[-15:])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(10)
        self.log.close()


class Cluster:
    def __init__(self, root):
        self.root, self.daemons, self.guard = root, [], None
        host = socket.gethostname().split(".")[0]
        for d in ("munge", "run", "state", "spool", "logs"):
            os.makedirs(os.path.join(root, d))
        os.chmod(root, 0o755)  # munged wants every folder above its socket searchable
        os.chmod(os.path.join(root, "munge"), 0o700)
        key = os.path.join(root, "munge", "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        self.socket = os.path.join(root, "run", "munge.socket")
        self.conf = os.path.join(root, "slurm.conf")
        plugstack = os.path.join(root, "plugstack.conf")
        open(plugstack, "w").close()
        ctld_port, slurmd_port = free_port(), free_port()
        cpus = os.cpu_count() or 1
        with open(self.conf, "w") as f:
            f.write(f"""ClusterName=zarntest
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={slurmd_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.socket}
StateSaveLocation={root}/state
SlurmdSpoolDir={root}/spool
SlurmctldPidFile={root}/run/slurmctld.pid
SlurmdPidFile={root}/run/slurmd.pid
PlugStackConfig={plugstack}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
NodeName={host} NodeAddr=127.0.0.1 CPUs={cpus} State=UNKNOWN
PartitionName=zarn Nodes={host} Default=YES MaxTime=INFINITE State=UP
""")
        # Nothing of the test's own environment that would reach into the daemons (a sanitizer's preload).
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("LD_PRELOAD", "ASAN_", "LSAN_", "UBSAN_"))}
        self.env.update(SLURM_CONF=self.conf, MUNGE_SOCKET=self.socket)

    def start(self):
        r = self.root
        # The clients (sbatch --wait polls for as long as it takes) run in the process group of a
        # guard that ends the group and removes the folder when the test ends, however it ends.
        self.guard = subprocess.Popen([*([SETPRIV, "--pdeathsig", "SIGTERM", "--"] if SETPRIV else []), "sh", "-c", GUARD,
                                       "guard", self.root], process_group=0, env=self.env)
        steps = [
            ("munged", [DAEMONS["munged"], "-F", f"--socket={self.socket}", f"--key-file={r}/munge/munge.key",
                        f"--pid-file={r}/run/munged.pid", f"--seed-file={r}/munge/munged.seed",
                        f"--log-file={r}/logs/munged.log"], "Created socket"),
            ("slurmctld", [DAEMONS["slurmctld"], "-D", "-i", "-f", self.conf], "Running as primary controller"),
            ("slurmd", [DAEMONS["slurmd"], "-D", "-f", self.conf], "slurmd started on"),
        ]
        for name, argv, ready in steps:
            d = Daemon(name, argv, self.env, os.path.join(r, "logs", f"{name}.out"), ready)
            self.daemons.append(d)
            d.wait_ready()

    def stop(self):
        for d in reversed(self.daemons):
            d.stop()
        if self.guard is not None:
            try:
                os.killpg(self.guard.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.guard.wait()
        for d in self.daemons:
            try:
                os.kill(d.proc.pid, 0)
            except ProcessLookupError:
                continue
            raise AssertionError(f"{d.name} (pid {d.proc.pid}) is still running")

    def run(self, *argv, env=None, expect=None):
        p = subprocess.run(list(argv), env={**self.env, **(env or {})}, capture_output=True, text=True, cwd=self.root,
                           process_group=self.guard.pid)
        if expect is not None and p.returncode != expect:
            raise AssertionError(f"{' '.join(argv)}: exit {p.returncode}, expected {expect}\n{p.stdout}\n{p.stderr}")
        return p


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def play(cluster, results):
    tmp = cluster.root
    # A binary that fails on shard 3 of 4 while the marker is there, as a node might.
    marker = os.path.join(tmp, "fail-shard-3")
    open(marker, "w").close()
    flaky = os.path.join(tmp, "flaky-zarn-backtest")
    with open(flaky, "w") as f:
        f.write(f"""#!/bin/sh
case " $* " in *" --shard 3/4 "*) if [ -e '{marker}' ]; then echo "made to fail" >&2; exit 3; fi ;; esac
exec '{BACKTEST}' "$@"
""")
    os.chmod(flaky, 0o755)
    env = {"ZARN_BACKTEST": flaky}
    figures = {}

    # The run: task 3 fails, so the merge that waits for every task never runs.
    started = time.monotonic()
    run_dir = os.path.join(tmp, "run")
    p = cluster.run(os.path.join(SLURM, "submit.sh"), "--wait", run_dir, "4", *RUN, env=env)
    figures["run array with a failing task"] = time.monotonic() - started
    check(p.returncode != 0, f"the merge ran although a task failed:\n{p.stdout}")
    present = sorted(n for n in os.listdir(run_dir) if n.endswith(".json"))
    check(present == ["shard-1-of-4.json", "shard-2-of-4.json", "shard-4-of-4.json"], f"left in {run_dir}: {present}")

    # Merged by hand, it names the missing shard and refuses.
    log = os.path.join(tmp, "logs", "merge-refused.out")
    started = time.monotonic()
    p = cluster.run("sbatch", "--wait", f"--output={log}", os.path.join(SLURM, "merge.sbatch"), run_dir, "4", env=env)
    figures["merge refused"] = time.monotonic() - started
    check(p.returncode == 2, f"merge of 3 shards of 4: exit {p.returncode}")
    with open(log) as f:
        text = f.read()
    check("shard 3/4 (sessions 1000 to 1499)" in text and "--allow-partial" in text, f"the refusal: {text}")
    check(not os.path.exists(os.path.join(run_dir, "whole.json")), "a refused merge left whole.json")

    # The task resubmitted alone, then the merge: the whole run.
    os.remove(marker)
    started = time.monotonic()
    cluster.run("sbatch", "--wait", "--array=3", f"--output={tmp}/logs/%x-%A_%a.out",
                os.path.join(SLURM, "run-array.sbatch"), run_dir, "4", *RUN, env=env, expect=0)
    cluster.run("sbatch", "--wait", f"--output={tmp}/logs/%x-%j.out", os.path.join(SLURM, "merge.sbatch"), run_dir, "4",
                env=env, expect=0)
    figures["task resubmitted and merged"] = time.monotonic() - started
    one = os.path.join(tmp, "run-one.json")
    cluster.run(BACKTEST, *RUN, "--quiet", "--json", one, expect=0)
    check(without_timing(load(os.path.join(run_dir, "whole.json"))) == without_timing(load(one)),
          "the run merged from the cluster's shards differs from the run in one process")

    # The sweep, through the submit wrapper, waiting for its merge.
    sweep_dir = os.path.join(tmp, "sweep")
    started = time.monotonic()
    cluster.run(os.path.join(SLURM, "submit.sh"), "--wait", sweep_dir, "3", "sweep", *SWEEP, env=env, expect=0)
    figures["sweep array and merge"] = time.monotonic() - started
    one = os.path.join(tmp, "sweep-one.json")
    cluster.run(BACKTEST, "sweep", *SWEEP, "--quiet", "--json", one, expect=0)
    merged = load(os.path.join(sweep_dir, "whole.json"))
    check(len(merged["rows"]) == 4, f"{len(merged['rows'])} rows")
    check(without_timing(merged) == without_timing(load(one)),
          "the sweep merged from the cluster's shards differs from the sweep in one process")
    results.update(figures)


def main():
    if os.name != "posix" or os.geteuid() != 0:
        skip("a one-node Slurm cluster needs root")
    missing = [p for p in DAEMONS.values() if not os.access(p, os.X_OK)] + [c for c in CLIENTS if not shutil.which(c)]
    if missing:
        skip(f"{', '.join(missing)} not found (tools/setup.sh installs slurm-wlm and munge)")

    # A signal to end the test ends it through the finally below.
    def end(signum, _frame):
        raise SystemExit(f"ended by signal {signum}")
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, end)

    root = tempfile.mkdtemp(prefix="zarn-slurm-")
    cluster = Cluster(root)
    figures = {}
    started = time.monotonic()
    try:
        cluster.start()
        figures["cluster start"] = time.monotonic() - started
        play(cluster, figures)
    except AssertionError as e:
        print(f"FAILED: {e}", file=sys.stderr)
        for d in cluster.daemons:
            print(f"--- {d.name}:\n{d.tail()}", file=sys.stderr)
        return 1
    finally:
        try:
            cluster.stop()
        finally:
            shutil.rmtree(root, ignore_errors=True)
    for name, seconds in figures.items():
        print(f"{name}: {seconds:.1f} s")
    print(f"cluster test passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
