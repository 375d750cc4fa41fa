"""zarn-backtest serve from the outside: what a page of another site, a malformed or oversized request
and a flood of requests get; that nothing is written to disk; that Ctrl-C and SIGTERM stop it cleanly.
Every connection goes to 127.0.0.1, and the server is stopped by its process id on every way out."""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BACKTEST = os.environ.get("ZARN_BACKTEST", "")
# A guard against a hang only; a busy machine under the sanitizers never comes near it.
from backtest_support import HANG_GUARD as GUARD


def has_serve():
    if not BACKTEST:
        return False
    out = subprocess.run([BACKTEST, "serve", "--port", "x"], capture_output=True, text=True, timeout=GUARD)
    return "without cpp-httplib" not in out.stderr


class Server:
    """zarn-backtest serve on a free port, in a fresh folder as its working and temporary folder."""

    def __init__(self, *args):
        self.folder = tempfile.TemporaryDirectory(prefix="zarn-serve-")
        env = dict(os.environ, TMPDIR=self.folder.name, HOME=self.folder.name)
        self.proc = subprocess.Popen([BACKTEST, "serve", "--port", "0", *args], cwd=self.folder.name, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not m:
            self.stop()
            raise AssertionError(f"serve printed no address: {line!r} {self.proc.stderr.read()}")
        self.port = int(m.group(1))

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, sig)
        try:
            out, err = self.proc.communicate(timeout=GUARD)
        except subprocess.TimeoutExpired:
            os.kill(self.proc.pid, signal.SIGKILL)
            out, err = self.proc.communicate()
        self.folder.cleanup()
        return self.proc.returncode, out, err

    def raw(self, data: bytes) -> bytes:
        """Sends bytes as they are and reads the whole answer (the server closes)."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=GUARD) as s:
            s.sendall(data)
            chunks = []
            while True:
                c = s.recv(65536)
                if not c:
                    break
                chunks.append(c)
        return b"".join(chunks)

    def request(self, method, path, body=b"", headers=None, host=None):
        """(status, headers text, body) of one request on its own connection."""
        host = host if host is not None else f"127.0.0.1:{self.port}"
        lines = [f"{method} {path} HTTP/1.1", f"Host: {host}", "Connection: close"]
        if body or method == "POST":
            lines.append(f"Content-Length: {len(body)}")
        for k, v in (headers or {}).items():
            lines.append(f"{k}: {v}")
        answer = self.raw(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        head, _, rest = answer.partition(b"\r\n\r\n")
        status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/") else 0
        return status, head.decode("latin-1"), rest

    def post(self, path, doc, headers=None, **kw):
        h = {"Content-Type": "application/json", **(headers or {})}
        status, head, body = self.request("POST", path, json.dumps(doc).encode(), h, **kw)
        answer = json.loads(body) if body else None
        # An answered question carries its own status; HTTP's is 200 for it.
        if status == 200 and answer and "status" in answer:
            return answer["status"], answer
        return status, answer

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


@unittest.skipUnless(has_serve(), "zarn-backtest was built without serve")
class ServeSafety(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.addCleanup(self.server.stop)

    def test_other_hosts_and_origins_are_refused(self):
        s = self.server
        self.assertEqual(s.request("GET", "/")[0], 200)
        self.assertEqual(s.request("GET", "/", host=f"localhost:{s.port}")[0], 200)
        # DNS rebinding: another name that resolves here, or another port, gets nothing.
        for host in (f"evil.example:{s.port}", "evil.example", f"127.0.0.1:{s.port + 1}", ""):
            with self.subTest(host=host):
                status, _, body = s.request("GET", "/", host=host)
                self.assertEqual(status, 403)
                self.assertNotIn(b"<html", body)
        ask = {"page": "p", "seq": 1, "settings": {"mode": "old"}}
        for headers in ({"Origin": "http://evil.example"}, {"Origin": "null"}, {"Sec-Fetch-Site": "cross-site"}):
            with self.subTest(headers=headers):
                self.assertEqual(s.post("/api/exact", ask, headers)[0], 403)
        # A form of another page posts text/plain; no preflight is ever granted for more.
        status, _, _ = s.request("POST", "/api/exact", json.dumps(ask).encode(), {"Content-Type": "text/plain"})
        self.assertEqual(status, 415)
        status, head, _ = s.request("OPTIONS", "/api/exact", headers={"Origin": f"http://127.0.0.1:{s.port}",
                                                                     "Access-Control-Request-Method": "POST"})
        self.assertNotIn("access-control-allow", head.lower())
        _, head, _ = s.request("GET", "/")
        self.assertIn("frame-ancestors 'none'", head)

    def test_oversized_and_malformed_requests_are_refused(self):
        s = self.server
        big = json.dumps({"page": "p", "seq": 1, "settings": {"progression": "1," * 20000}}).encode()
        self.assertEqual(s.request("POST", "/api/exact", big, {"Content-Type": "application/json"})[0], 413)
        # Announced but never sent: refused on its length alone.
        status = s.raw(f"POST /api/exact HTTP/1.1\r\nHost: 127.0.0.1:{s.port}\r\nContent-Type: application/json\r\n"
                       f"Content-Length: 1000000000\r\n\r\n".encode()).split(b" ", 2)[1]
        self.assertEqual(status, b"413")
        self.assertEqual(s.request("GET", "/" + "a" * 20000)[0], 414)
        self.assertIn(s.raw(b"GARBAGE\r\n\r\n")[:12], (b"HTTP/1.1 400", b""))
        for path, body in [*(("/api/exact", b) for b in (b"{", b"[]", b'{"page":"p","seq":"1","settings":{}}',
                                                          b'{"page":"p","seq":1,"settings":[]}')),
                           *(("/api/advice", b) for b in (b"{", b"[]", b'{"page":"p/q","seq":1}', b'{"page":"p","seq":0}'))]:
            with self.subTest(path=path, body=body):
                status, _, answer = s.request("POST", path, body, {"Content-Type": "application/json"})
                self.assertEqual(status, 400)
                self.assertIn("error", json.loads(answer))
        # Advice nobody asked for is no error, and no work.
        status, answer = s.post("/api/advice", {"page": "p", "seq": 1})
        self.assertEqual((status, answer["seq"]), (409, 1))
        # A value the command line refuses gets its message, word for word.
        status, answer = s.post("/api/exact", {"page": "p", "seq": 1, "settings": {"balance": "lots"}})
        cli = subprocess.run([BACKTEST, "exact", "--balance", "lots"], capture_output=True, text=True, timeout=GUARD)
        self.assertEqual((status, "zarn-backtest: " + answer["error"]), (422, cli.stderr.strip()))
        self.assertEqual(s.request("GET", "/")[0], 200)

    def test_a_flood_is_bounded_in_memory_and_time(self):
        s = self.server
        before = s.rss_kib()
        started = time.monotonic()
        # Many connections at once, more than the server's workers and line together; every one answered.
        statuses = []
        lock = threading.Lock()

        def hammer():
            for _ in range(25):
                st, _, _ = s.request("GET", "/api/form")
                with lock:
                    statuses.append(st)

        threads = [threading.Thread(target=hammer) for _ in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(GUARD)
        self.assertEqual(statuses, [200] * 400)
        # Solves asked by many pages at once: one runs, a few wait, the rest are told "busy" at once.
        answers = []

        def ask(i):
            st, body = s.post("/api/exact", {"page": f"flood{i}", "seq": 1, "settings": {"mode": "old"}})
            with lock:
                answers.append(st)

        threads = [threading.Thread(target=ask, args=(i,)) for i in range(40)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(GUARD)
        self.assertEqual(len(answers), 40)
        # Questions dropped before their answers (a page aborting its fetch) cost the server nothing.
        for i in range(20):
            with socket.create_connection(("127.0.0.1", s.port), timeout=GUARD) as c:
                body = json.dumps({"page": f"gone{i}", "seq": 1, "settings": {"mode": "old"}}).encode()
                c.sendall(f"POST /api/exact HTTP/1.1\r\nHost: 127.0.0.1:{s.port}\r\nContent-Type: application/json\r\n"
                          f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
        self.assertEqual(s.request("GET", "/")[0], 200)
        self.assertTrue(set(answers) <= {200, 503}, answers)
        self.assertGreater(answers.count(503), 0)
        self.assertLessEqual(answers.count(200), 40)
        # The sanitizer's quarantine keeps freed memory a while.
        self.assertLess(s.rss_kib() - before, (400 if os.environ.get("ZARN_SANITIZED") else 200) * 1024)
        self.assertLess(time.monotonic() - started, GUARD)

    @unittest.skipIf(os.environ.get("ZARN_SANITIZED"), "a sanitized build draws no memory bound")
    def test_a_solve_beyond_the_memory_bound_is_refused_and_the_server_goes_on(self):
        s = Server("--memory", "2")
        try:
            # Under the solver's bound of states, yet (as it is solved today) far more memory than 2 GiB:
            # refused naming the bound, or answered within it.
            status, answer = s.post("/api/exact", {"page": "p", "seq": 1, "settings": {
                "mode": "old", "base-unit": "0.1", "balance": "100000", "max-loss": "90000"}})
            self.assertIn(status, (200, 422), answer)
            if status == 422:
                self.assertFalse(answer["solvable"])
                # Refused before the solve by its estimate, or when it ran out of the bound.
                self.assertIn("a Monte Carlo run plays it", answer["error"])
            with open(f"/proc/{s.proc.pid}/status") as f:
                peak = int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))
            self.assertLess(peak, 2 << 20)
            self.assertEqual(s.post("/api/exact", {"page": "p", "seq": 2, "settings": {"mode": "old"}})[0], 200)
        finally:
            s.stop()

    def test_nothing_is_written_and_signals_stop_it_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig):
                s = Server()
                folder = s.folder.name
                try:
                    self.assertEqual(s.post("/api/exact", {"page": "p", "seq": 1, "settings": {"mode": "old"}})[0], 200)
                    self.assertEqual(s.post("/api/run", {"page": "p", "seq": 2, "settings": {"sessions": "50"}})[0], 200)
                    self.assertEqual(os.listdir(folder), [])
                finally:
                    code, out, err = s.stop(sig)
                self.assertEqual((code, err), (0, ""))
                self.assertIn("stopped", out)

    def test_bad_options(self):
        for args, message in ((["--port", "70000"], "--port: '70000' is not from 0 to 65535"),
                              (["--port", "-1"], "--port: '-1' must not be negative"),
                              (["--memory", "0"], "--memory: '0' is not from 1 to 1024")):
            with self.subTest(args=args):
                out = subprocess.run([BACKTEST, "serve", *args], capture_output=True, text=True, timeout=GUARD)
                self.assertEqual((out.returncode, out.stderr), (2, f"zarn-backtest: {message}\n"))


if __name__ == "__main__":
    unittest.main()
