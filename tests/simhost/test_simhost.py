"""The simulated host: its table, ledger, clock, records and chart on their own, then whole live
sessions played on it, first by a small scripted player, then by the strategy itself."""
import contextlib
import csv
import email
import io
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import types
import unittest
import xml.etree.ElementTree as ET
from decimal import Decimal

from zarn_test_support import HANG_GUARD
from simhost import Live_Graph, Tarvex, chart, layout, records
from simhost import __main__ as simhost_main
from simhost.clock import VirtualClock
from simhost.host import SimHost
from simhost.results import Replay, format_results, parse_results, parse_results_file
from simhost.session import SessionConfig, load_strategy, run_session
from simhost.table import SimulatedTable, TableClosed, Timing, UndoFailed, UndoFaults

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CASINO, TABLE = "Simulated Casino", "Simulated Roulette"
GOLD, PARTAGE = "French Roulette Gold", "French Roulette La Partage"
HISTORY = [1, 2, 3, 4, 5]


def make_table(spins=(), name=TABLE, history=HISTORY, **kw):
    kw.setdefault("opening_balance", 100)
    return SimulatedTable(VirtualClock(0), name=name, results=Replay(list(history) + list(spins)), history=len(history),
                    **kw)


@contextlib.contextmanager
def hosted(table):
    """The stand-in modules answer for `table`, as they do inside a session."""
    with tempfile.TemporaryDirectory() as d:
        host = SimHost(d, table=table)
        with host.installed(types.ModuleType("player")):
            yield host


def close_window(t):
    """What the strategy does after betting: wait for the close, pause, wait for the next result."""
    assert Tarvex.bet_time_closed(CASINO, t.name)
    t.clock.sleep(0.2)
    assert Tarvex.can_I_bet(CASINO, t.name)
    return Tarvex.result_check(CASINO, t.name, 1)


def bet(t, chip, op, *args):
    Tarvex.click_at_base_unit(CASINO, t.name, t.currency, chip, 0, 0, t.version)
    getattr(Tarvex, op)(CASINO, t.name, *args)


class ChipsTest(unittest.TestCase):
    def test_what_is_no_amount_is_refused(self):
        # The decompositions zarn-backtest's table makes too are in tests/table_cases.json.
        for amount, error in ((float("nan"), ValueError), ("1", TypeError)):
            with self.subTest(amount=amount):
                self.assertRaises(error, make_table().find_best_combination, amount)

    def test_the_table_lists_its_chips_and_seven_maxima(self):
        t = make_table(chips=(1, 0.5, 5), maxima=(50, 100, 150, 200, 300, 750, 1500))
        with hosted(t):
            self.assertEqual(Tarvex.get_base_units(CASINO, TABLE, "EUR"), [1, 0.5, 5])
            self.assertEqual(Tarvex.max_bets(CASINO, TABLE), [50, 100, 150, 200, 300, 750, 1500])
        for bad in ({"chips": ()}, {"chips": (1, 0)}, {"maxima": (1, 2, 3)}):
            with self.subTest(bad=bad):
                self.assertRaises(ValueError, make_table, **bad)

class PayoutTest(unittest.TestCase):
    def test_a_wheel_click_covers_the_nine_numbers_around_its_centre_in_wheel_order(self):
        t = make_table([9])
        with hosted(t):
            Tarvex.adjust_length_section(CASINO, TABLE, 9)
            Tarvex.can_I_bet(CASINO, TABLE)
            bet(t, 1, "click_on_the_wheel", 10)
            self.assertEqual([c.key for c in t.ledger.on_table], [11, 30, 8, 23, 10, 5, 24, 16, 33])


class UndoTest(unittest.TestCase):
    def test_a_failed_undo_leaves_its_chips_as_the_one_thing_a_player_may_not_count(self):
        for result, paid in ((2, Decimal(2)), (1, Decimal(0))):
            with self.subTest(result=result):
                t = make_table([result], undo_faults=UndoFaults("2"))
                with hosted(t):
                    Tarvex.can_I_bet(CASINO, TABLE)
                    bet(t, 1, "click_on_black")
                    Tarvex.click_at_undo(CASINO, TABLE)
                    bet(t, 1, "click_on_black")
                    with self.assertRaises(UndoFailed) as cm:
                        Tarvex.click_at_undo(CASINO, TABLE)
                    self.assertIsInstance(cm.exception, Exception)   # an ordinary failure the player may catch
                    close_window(t)
                ledger = t.ledger
                self.assertEqual(ledger.balance, 100 - 1 + paid)
                self.assertEqual((ledger.stray_staked, ledger.stray_returned), (1, paid))
                self.assertEqual(ledger.player_view(), 100)
                self.assertEqual([f.kind for f in t.findings], ["undo-failed"])

    def test_which_undos_fail(self):
        cases = [("none", []), ("2,5", [2, 5]), ("every:3", [3, 6]), ("rate:0", []), ("rate:1", [1, 2, 3, 4, 5, 6])]
        for pattern, failing in cases:
            with self.subTest(pattern=pattern):
                faults = UndoFaults(pattern)
                self.assertEqual([n for n in range(1, 7) if faults.fails(n)], failing)
        for bad in ("every:0", "rate:2", "sometimes", "1,x"):
            with self.subTest(bad=bad):
                self.assertRaises(ValueError, UndoFaults, bad)


class RefusalTest(unittest.TestCase):
    def test_clicks_after_the_window_closed_on_the_clock_are_noted_and_cost_nothing(self):
        # Refusals at a window closed by bet_time_closed, and the others, are in tests/table_cases.json.
        def too_late(t):
            t.clock.sleep(16)                               # the window is 15 s
            bet(t, 1, "click_on_black")

        def late_undo(t):
            bet(t, 1, "click_on_black")
            t.clock.sleep(16)
            Tarvex.click_at_undo(CASINO, TABLE)             # the chip stays, and is the player's blind spot

        cases = [(too_late, "late-click", 10), (late_undo, "late-undo", 9)]
        for script, kind, balance in cases:
            with self.subTest(kind):
                t = make_table([7], opening_balance=10, maxima=(5, 10, 15, 20, 30, 75, 150))
                with hosted(t):
                    Tarvex.can_I_bet(CASINO, TABLE)
                    script(t)
                    self.assertEqual(t.ledger.balance, balance)
                self.assertEqual({f.kind for f in t.findings}, {kind})

    def test_what_no_table_has_is_an_error(self):
        cases = [
            ("click_on_number", (37,), ValueError), ("click_on_number", (-1,), ValueError),
            ("click_on_number", (1.0,), ValueError), ("click_on_number", (True,), ValueError),
            ("click_on_the_wheel", (40,), ValueError), ("click_on_six", (0,), ValueError),
            ("click_on_six", (12,), ValueError), ("adjust_length_section", (8,), ValueError),
            ("adjust_length_section", (0,), ValueError), ("adjust_length_section", (39,), ValueError),
            ("result_check", ("1",), TypeError), ("click_at_base_unit", ("EUR", 0, 0, 0, "simhost"), ValueError),
        ]
        t = make_table([7])
        with hosted(t):
            Tarvex.can_I_bet(CASINO, TABLE)
            for op, args, error in cases:
                with self.subTest(op=op, args=args):
                    self.assertRaises(error, getattr(Tarvex, op), CASINO, TABLE, *args)
            with self.assertRaises(LookupError):
                Tarvex.can_I_bet(CASINO, "Another Table")
        self.assertRaises(RuntimeError, Tarvex.can_I_bet, CASINO, TABLE)   # no session open

    def test_currency_or_version_not_the_hosts_is_noted(self):
        t = make_table([7])
        with hosted(t):
            Tarvex.find_best_combination(CASINO, TABLE, "USD", 1, "simhost")
            Tarvex.click_at_base_unit(CASINO, TABLE, "EUR", 1, 0, 0, "v2")
        self.assertEqual([f.kind for f in t.findings], ["wrong-currency", "wrong-version"])


class SharedTableCasesTest(unittest.TestCase):
    """tests/table_cases.json: what zarn-backtest's table must answer too, through the host's calls."""

    with open(os.path.join(REPO, "tests", "table_cases.json"), encoding="utf-8") as f:
        CASES = json.load(f)

    @staticmethod
    def table(case, results):
        kw = {k: tuple(layout.read_amount(t) for t in case[k]) for k in ("chips", "maxima") if k in case}
        return make_table(results, name=case.get("table", layout.OPTION_DEFAULTS["table"]), history=(),
                          opening_balance=layout.read_amount(case.get("opening", "1000")), **kw)

    def test_clicks_undos_refusals_and_payouts(self):
        for case in self.CASES["clicks"]:
            with self.subTest(case["name"]):
                results = list(case["results"])
                t = self.table(case, results)
                name = t.name
                dealt = iter(results)

                def show():
                    Tarvex.can_I_bet(CASINO, name)
                    self.assertEqual(Tarvex.result_check(CASINO, name, 1), next(dealt))

                ops = {
                    "chip": lambda x: Tarvex.click_at_base_unit(CASINO, name, t.currency, layout.read_amount(x), 0, 0,
                                                                t.version),
                    "number": lambda n: Tarvex.click_on_number(CASINO, name, n),
                    "wheel": lambda n: Tarvex.click_on_the_wheel(CASINO, name, n),
                    "six": lambda n: Tarvex.click_on_six(CASINO, name, n),
                    "black": lambda: Tarvex.click_on_black(CASINO, name),
                    "undo": lambda: Tarvex.click_at_undo(CASINO, name),
                    "length": lambda n: Tarvex.adjust_length_section(CASINO, name, n),
                    "close": lambda: Tarvex.bet_time_closed(CASINO, name),
                    "open": show,
                    "deal": lambda: (Tarvex.bet_time_closed(CASINO, name), show()),
                    "balance": lambda x: self.assertEqual(t.ledger.balance, Decimal(x)),
                }
                with hosted(t):
                    for op, *args in case["steps"]:
                        error = args.pop() if len(args) == 2 else None
                        if error is None:
                            ops[op](*args)
                            continue
                        with self.assertRaises(ValueError) as caught:
                            ops[op](*args)
                        self.assertTrue(str(caught.exception).startswith(error), caught.exception)
                self.assertEqual(t.ledger.balance, Decimal(case["balance"]))
                if "staked" in case:
                    self.assertEqual((t.ledger.staked, t.ledger.returned),
                                     (Decimal(case["staked"]), Decimal(case["returned"])))
                self.assertEqual([f.kind for f in t.findings], case["findings"])

    def test_decompositions(self):
        for case in self.CASES["combinations"]:
            with self.subTest(case):
                t = self.table(case, [0])
                amount = layout.read_amount(case["amount"])
                if "error" in case:
                    with self.assertRaises(ValueError) as caught:
                        t.find_best_combination(amount)
                    self.assertTrue(str(caught.exception).startswith(case["error"]), caught.exception)
                else:
                    self.assertEqual([[repr(chip), n] for chip, n in t.find_best_combination(amount).items()],
                                     case["answer"])


class WindowTest(unittest.TestCase):
    def test_the_strategys_setup_reads_the_history_oldest_first_and_each_round_deals_one_spin(self):
        t = make_table([30, 31, 32], history=[10, 11, 12, 13, 14, 15], timing=Timing(15, 25))
        with hosted(t):
            self.assertTrue(Tarvex.bet_time_closed(CASINO, TABLE))
            self.assertEqual(t.clock.time(), 15)
            t.clock.sleep(0.2)
            self.assertTrue(Tarvex.can_I_bet(CASINO, TABLE))
            self.assertEqual(t.clock.time(), 40)
            self.assertEqual([Tarvex.result_check(CASINO, TABLE, i) for i in (5, 4, 3, 2, 1)], [12, 13, 14, 15, 30])
            self.assertTrue(Tarvex.can_I_bet(CASINO, TABLE))       # still the same open window
            self.assertEqual(t.clock.time(), 40)
            self.assertEqual(close_window(t), 31)
            self.assertEqual(t.clock.time(), 80)
            self.assertEqual(Tarvex.result_check(CASINO, TABLE, 8), 10)
            self.assertIsNone(Tarvex.result_check(CASINO, TABLE, 9))    # nothing shown that far back
            self.assertIsNone(Tarvex.result_check(CASINO, TABLE, 0))

    def test_the_last_result_can_still_be_read_but_no_further_spin_be_played(self):
        for limit, spins in ((None, [30, 31]), (2, [30, 31, 32, 33])):
            with self.subTest(limit=limit):
                t = make_table(spins, max_spins=limit)
                with hosted(t):
                    close_window(t)
                    self.assertEqual(close_window(t), 31)
                    self.assertTrue(Tarvex.can_I_bet(CASINO, TABLE))
                    for op, args in (("bet_time_closed", ()), ("click_on_black", ()), ("click_at_undo", ()),
                                     ("click_at_base_unit", ("EUR", 1, 0, 0, "simhost"))):
                        with self.assertRaises(TableClosed):
                            getattr(Tarvex, op)(CASINO, TABLE, *args)
                self.assertEqual(t.spin_results, [30, 31])
        self.assertFalse(issubclass(TableClosed, Exception))       # no strategy guard may swallow it

    def test_a_missed_result_is_shown_all_the_same_and_the_next_look_sees_it(self):
        t = make_table([30, 31], missed_results=1.0)
        with hosted(t):
            Tarvex.bet_time_closed(CASINO, TABLE)
            self.assertFalse(Tarvex.can_I_bet(CASINO, TABLE))
            self.assertTrue(Tarvex.can_I_bet(CASINO, TABLE))
            self.assertEqual(Tarvex.result_check(CASINO, TABLE, 1), 30)
        self.assertEqual([f.kind for f in t.findings], ["missed-result"])
        self.assertRaises(ValueError, make_table, [], missed_results=1.5)

    def test_a_lit_table_stays_lit_for_its_time_and_every_look_takes_table_time(self):
        t = make_table([1], light_seconds=7.55)
        with hosted(t):
            looks = [Tarvex.is_light(CASINO, TABLE)]
            t.clock.sleep(7)
            while looks[-1]:
                looks.append(Tarvex.is_light(CASINO, TABLE))
        self.assertEqual(looks, [True] + [True] * 4 + [False])     # 7.2 .. 7.5 lit, 7.6 not
        self.assertAlmostEqual(t.clock.time(), 7.6)


class ResultsFileTest(unittest.TestCase):
    def test_a_results_file_reads_back_what_the_table_dealt(self):
        text = format_results([3, 0], [36, 17, 5])
        self.assertEqual(parse_results(text), ([3, 0, 36, 17, 5], 2))
        self.assertEqual(parse_results("# any comment\n1, 2 3\n\n4 # fourth\n"), ([1, 2, 3, 4], None))

    def test_what_is_not_a_wheel_number_is_refused_with_its_line(self):
        for text, where in (("1\n37\n", "results:2"), ("1\nx\n", "results:2"), ("1.5", "results:1"),
                            ("-1", "results:1")):
            with self.subTest(text=text):
                with self.assertRaisesRegex(ValueError, where):
                    parse_results(text)

    def test_the_table_of_results_files_zarn_backtest_is_held_to_as_well(self):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "results_files.json"),
                  encoding="utf-8") as f:
            table = json.load(f)

        def data(case):
            return bytes.fromhex(case["hex"]) if "hex" in case else case["text"].encode("utf-8")

        for case in table["accepted"]:
            with self.subTest(case["name"]):
                r = parse_results_file(data(case))
                self.assertEqual((r.numbers, r.history, r.settings),
                                 (case["numbers"], case["history"], case["settings"]))
        for case in table["refused"]:
            with self.subTest(case["name"]):
                with self.assertRaises(ValueError) as caught:
                    parse_results_file(data(case))
                self.assertEqual(str(caught.exception), "results" + case["message"])

    def test_a_results_file_carries_the_sessions_settings_and_reads_them_back(self):
        text = format_results([3], [36], [("base-unit", 0.5), ("table", GOLD), ("intersection", "yes")])
        r = parse_results_file(text)
        self.assertEqual((r.numbers, r.history), ([3, 36], 1))
        self.assertEqual(r.settings, {"base-unit": "0.5", "table": GOLD, "intersection": "yes", "history": "1"})
        for bad in ([("no-such-key", 1)], [("table", "two\nlines")], [("history", 3)]):
            with self.subTest(bad=bad):
                self.assertRaises(ValueError, format_results, [], [], bad)

    def test_a_history_longer_than_the_results_is_refused(self):
        self.assertRaises(ValueError, SimulatedTable, VirtualClock(0), results=Replay([1, 2]), history=3)


class RecordsTest(unittest.TestCase):
    def test_format_time_renders_whole_seconds_as_h_mm_ss(self):
        for seconds, text in ((0, "0:00:00"), (59, "0:00:59"), (3725, "1:02:05"), (90061, "25:01:01"),
                              (-5, "-0:00:05")):
            with self.subTest(seconds=seconds):
                self.assertEqual(records.format_time(seconds), text)
        for bad in (59.9, True, "60"):
            with self.subTest(bad=bad):
                self.assertRaises(TypeError, records.format_time, bad)

    def test_balances_record_and_report_land_as_files(self):
        with tempfile.TemporaryDirectory() as d:
            r = records.Records(d, say=lambda text: None)
            r.report_notes = lambda: ["Table check: fine"]
            r.save_balance([0, 1, 2])
            r.save_balance([100, 99.5, 101.25])
            for final in (101.25, 90):
                r.save_data(["16/12/2026", CASINO, "ZARN Numbers", 1, 100, 10, final, "Table Limit", "0:01:00"])
            self.assertRaises(ValueError, r.save_data, [1, 2, 3])
            r.send_email(CASINO, TABLE, "me@example.invalid", "Won", "EUR", 1, 100, 101.25, 10, "0:01:00",
                         "ZARN Numbers", from_addr="support@example.invalid")
            with open(os.path.join(d, "balance.csv"), newline="") as f:
                self.assertEqual(list(csv.reader(f)), [["spin", "balance"], ["0", "100"], ["1", "99.5"],
                                                       ["2", "101.25"]])
            with open(os.path.join(d, "sessions.csv"), newline="") as f:
                rows = list(csv.reader(f))
            self.assertEqual([row[6] for row in rows], ["final_balance", "101.25", "90"])
            with open(os.path.join(d, "report.eml"), encoding="utf-8") as f:
                msg = email.message_from_file(f)
            self.assertEqual((msg["From"], msg["To"]), ("support@example.invalid", "me@example.invalid"))
            self.assertIn("Won", msg["Subject"])
            body = msg.get_payload()
            for piece in ("Final balance:   101.25", "Duration:        0:01:00", "Table check: fine"):
                self.assertIn(piece, body)


class ChartTest(unittest.TestCase):
    @staticmethod
    def svg_of(page):
        start, end = page.index("<svg"), page.index("</svg>") + len("</svg>")
        return ET.fromstring(page[start:end])

    def test_the_page_draws_balance_and_stake_and_names_far_levels_at_the_edge(self):
        page = chart.render_page([0, 1, 2, 3], [100, 91, 127, 118], [(1, 9), (2, 9), (3, 0)], title="t <&>",
                                 lines={"initial balance": 100, "goal": 10000, "stop-loss": 70})
        svg = self.svg_of(page)
        ns = "{http://www.w3.org/2000/svg}"
        self.assertEqual(len(svg.find(f"{ns}polyline").get("points").split()), 4)
        self.assertEqual(svg.find(f"{ns}path").get("d").count("M"), 2)     # the two stakes above 0
        texts = [t.text for t in svg.iter(f"{ns}text")]
        self.assertIn("goal 10,000 above the chart", texts)
        self.assertIn("stop-loss 70", texts)
        self.assertIn("t <&>", texts)

    def test_a_short_session_keeps_its_bars_inside_its_notes_apart_and_its_axis_over_every_spin(self):
        # Seven spins dealt, the graph updated at the first six, the stop-loss far below the start.
        svg = self.svg_of(chart.render_page([0, 1, 2, 3, 4, 5], [1000, 1007, 1014, 1021, 1036, 1009],
                                            [(s, 27) for s in range(6)], title="t", last_spin=7, currency="EUR",
                                            lines={"initial balance": 1000, "goal": 1100, "stop-loss": 700}))
        ns = "{http://www.w3.org/2000/svg}"
        left, right = chart.LEFT, chart.WIDTH - chart.RIGHT
        edges = [float(x) for x in re.findall(r"M(-?[\d.]+) ", svg.find(f"{ns}path").get("d"))]
        self.assertEqual(len(edges), 6)
        self.assertGreaterEqual(min(edges), left)
        texts = list(svg.iter(f"{ns}text"))
        spin_ticks = [t for t in texts if t.get("y") == str(chart.HEIGHT - chart.BOTTOM + 20)]
        self.assertEqual([t.text for t in spin_ticks], [str(n) for n in range(8)])
        self.assertTrue(all(left <= float(t.get("x")) <= right for t in spin_ticks))
        notes = sorted(float(t.get("y")) for t in texts if t.get("x") == f"{right - 6}")
        self.assertEqual(len(notes), 3)
        self.assertTrue(all(b - a >= 14 for a, b in zip(notes, notes[1:])), notes)
        self.assertIn("balance (EUR)", [t.text for t in texts])

    def test_a_long_series_is_thinned_but_keeps_its_extremes(self):
        n = 20_000
        points = [(i, math.sin(i / 500) * 100 + (5000 if i == 12_345 else 0)) for i in range(n)]
        thin = chart._thin(points)
        self.assertLessEqual(len(thin), chart.MAX_POINTS)
        self.assertIn(max(points, key=lambda p: p[1]), thin)
        self.assertIn(min(points, key=lambda p: p[1]), thin)
        self.assertEqual(thin, sorted(thin))

    def test_the_live_graph_is_rewritten_and_run_returns_with_the_last_picture(self):
        with tempfile.TemporaryDirectory() as d:
            t = make_table([1])
            host = SimHost(d, table=t)
            with host.installed(types.ModuleType("player")):
                g = Live_Graph.LiveGraph("Live Stats", "ZARN Numbers", "assets/Tarvex_logo.ico", 100)
                spins, balances = [0, 0], [100, 100]
                g.update_graph("ZARN Numbers", spins, balances, 27.0)
                self.assertRaises(ValueError, g.update_graph, "ZARN Numbers", [0, 1], [100], 0)
                self.assertIsNone(g.run())
            with open(os.path.join(d, "chart.html"), encoding="utf-8") as f:
                page = f.read()
        self.assertNotIn('http-equiv="refresh"', page)
        self.assertEqual(g.stakes, [(0, 27.0)])
        self.assertEqual([cp.shown for cp in host.checkpoints], [100])


class ClockTest(unittest.TestCase):
    def test_sleep_moves_table_time_and_refuses_what_time_sleep_refuses(self):
        c = VirtualClock(10)
        c.sleep(0.05)
        c.sleep(7)
        c.advance_to(5)                     # never backwards
        self.assertAlmostEqual(c.time(), 17.05)
        for bad, error in ((-1, ValueError), (float("nan"), ValueError), ("1", TypeError), (None, TypeError),
                           (float("inf"), OverflowError)):
            with self.subTest(bad=bad):
                self.assertRaises(error, c.sleep, bad)


class PlanningSpinsTest(unittest.TestCase):
    def test_planning_spins_are_wheel_numbers_and_repeat_with_their_seed(self):
        from simhost import Percentages
        runs = []
        for _ in range(2):
            Percentages.seed(11)
            runs.append([Percentages.spin_wheel() for _ in range(3700)])
        self.assertEqual(runs[0], runs[1])
        self.assertEqual(set(runs[0]), set(range(37)))


# A player that works the host as the strategy does (setup, then one bet per window, alternately a
# wheel sector and black), counting its own money. It lets the session machinery be checked
# without the strategy, and shows the ledger catching a player that pays itself wrong.
PLAYER = '''
def ZARN_Numbers_Strategy(casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr,
                          version, liveStats):
    balance = round(initial_balance, 2)
    Tarvex.adjust_length_section(casino, table, 9)
    graph = Live_Graph.LiveGraph("Live Stats", "Player", "icon.ico", balance) if liveStats else None
    spins, balances, recent = [], [], [None]
    if Tarvex.bet_time_closed(casino, table):
        time.sleep(0.2)
        if Tarvex.can_I_bet(casino, table):
            recent = [Tarvex.result_check(casino, table, i) for i in (5, 4, 3, 2, 1)]
    start, spin = time.time(), 1
    while initial_balance - max_loss <= balance < initial_balance + goal:
        placed = None
        if Tarvex.can_I_bet(casino, table):
            spins.append(spin - 1)
            balances.append(balance)
            if graph:
                graph.update_graph("Player", spins, balances, base_unit)
                graph.keep_alive()
            print(f"[ZARN] Spin {spin} | last_result={recent[-1]}, balance={balance}, step_idx=0")
            placed = "wheel" if spin % 2 else "black"
            for bu, cnt in Tarvex.find_best_combination(casino, table, currency, base_unit, version).items():
                Tarvex.click_at_base_unit(casino, table, currency, bu, balance, initial_balance, version)
                for _ in range(cnt):
                    if placed == "wheel":
                        Tarvex.click_on_the_wheel(casino, table, recent[-1])
                    else:
                        Tarvex.click_on_black(casino, table)
                    time.sleep(0.05)
            centre = recent[-1]
            balance = round(balance - base_unit * (9 if placed == "wheel" else 1), 2)
        if Tarvex.bet_time_closed(casino, table):
            time.sleep(0.2)
            if Tarvex.can_I_bet(casino, table):
                spin += 1
                r = Tarvex.result_check(casino, table, 1)
                recent.append(r)
                if placed == "wheel" and r in SECTOR(centre, 9):
                    balance = round(balance + 36 * base_unit, 2)
                elif placed == "black" and r in BLACK:
                    balance = round(balance + 2 * base_unit, 2)
                elif placed == "black" and r == 0 and HALF_BACK_ON_ZERO and table in FRENCH:
                    balance = round(balance + 0.5 * base_unit, 2)
    spins.append(spin - 1)
    balances.append(balance)
    Tarvex.save_balance(spins)
    Tarvex.save_balance(balances)
    outcome = "Won" if balance >= initial_balance + goal else "Lost"
    total = Tarvex.format_time(int(time.time() - start))
    Tarvex.save_data(["16/12/2026", casino, "Player", base_unit, initial_balance, goal, balance, outcome, total])
    Tarvex.send_email(casino, table, to_addr, outcome, currency, base_unit, initial_balance, balance, goal, total,
                      "Player", from_addr="player-support@example.invalid")
    if graph:
        graph.run()
'''


def player(half_back_on_zero=True):
    m = types.ModuleType("player")
    m.__dict__.update(SECTOR=layout.sector, BLACK=layout.BLACK, FRENCH=layout.FRENCH_TABLES,
                      HALF_BACK_ON_ZERO=half_back_on_zero)
    exec(PLAYER, m.__dict__)
    return m


class CommandLineTest(unittest.TestCase):
    """Every bad option: one line on standard error, exit 2, nothing played."""

    def run_main(self, *args):
        out, err = io.StringIO(), io.StringIO()
        with tempfile.TemporaryDirectory() as d, contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                code = simhost_main.main(["--output", d, "--quiet", "--module-dir", d, *args])
            except SystemExit as e:
                code = e.code
        return code, out.getvalue(), err.getvalue()

    def test_bad_options_are_refused_with_one_line(self):
        with tempfile.TemporaryDirectory() as d:
            bad_setting = os.path.join(d, "bad-setting.txt")
            with open(bad_setting, "w") as f:
                f.write("# base-unit: lots\n# history: 0\n1 2 3\n")
            cases = [
                (["--balance", "1e308"], f"--balance: '1e308' is beyond {layout.MAX_AMOUNT}"),
                (["--goal", str(layout.MAX_AMOUNT + 1)], f"is beyond {layout.MAX_AMOUNT}"),
                (["--balance", "80000000000000.01"], f"is beyond {layout.MAX_AMOUNT}"),
                (["--base-unit", "nan"], "'nan' is not a finite number"),
                (["--light-seconds", "inf"], "'inf' is not from 0 to 3600 seconds"),
                (["--light-seconds", "nan"], "'nan' is not from 0 to 3600 seconds"),
                (["--light-seconds", "-1"], "'-1' is not from 0 to 3600 seconds"),
                (["--miss-results", "nan"], "'nan' is not a share from 0 to 1"),
                (["--chips", "0.001"], "--chips: '0.001' is not a whole number of cents"),
                (["--chips", "0.5,0.105"], "'0.105' is not a whole number of cents"),
                (["--chips", "0"], "each worth more than 0"),
                (["--chips", ""], "the table needs chips"),
                (["--chips", "1,,2"], "'1,,2' has an empty entry"),
                (["--max-bets", "100,200"], "needs 7 entries"),
                (["--max-bets", "1,2,3,4,5,6,-7"], "'-7' must not be negative"),
                (["--progression", "1,,2"], "'1,,2' has an empty entry"),
                (["--history", "1000001"], "'1000001' is more than 1000000"),
                (["--wait", "-1"], "'-1' must not be negative"),
                (["--dummy-every", str(2 ** 63)], "is more than 9223372036854775807"),
                (["--table", "two\nlines"], "holds a line break"),
                (["--table", "tab\there"], "another control character"),
                (["--table", "\u009b2J"], "another control character"),
                (["--fail-undo", "sometimes"], "expected none, N,M,..., every:K or rate:P"),
                (["--no-such-option"], "unrecognized arguments: --no-such-option (see --help)"),
                (["--results", os.path.join(d, "missing.txt")], "missing.txt"),
                (["--results", bad_setting], "the setting base-unit: 'lots' is not a number"),
            ]
            for args, words in cases:
                with self.subTest(args=args):
                    code, out, err = self.run_main(*args)
                    self.assertEqual(code, 2, err)
                    self.assertEqual(out, "")
                    lines = err.splitlines()
                    self.assertEqual(len(lines), 1, err)
                    self.assertTrue(lines[0].startswith("simhost: "), lines[0])
                    self.assertIn(words, lines[0])

    def test_a_module_built_for_another_python_is_named_with_the_python_it_needs(self):
        with tempfile.TemporaryDirectory() as d:
            open(os.path.join(d, "ZARN_Numbers.cpython-39-x86_64-linux-gnu.so"), "w").close()
            run = subprocess.run([sys.executable, "-m", "simhost", "--output", d, "--module-dir", d, "--quiet"],
                                 capture_output=True, text=True, cwd=REPO, timeout=HANG_GUARD)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        self.assertIn("is built for CPython 3.9; this is Python " + sys.version.split()[0], run.stderr)

    def test_help_shows_each_default_once(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out), self.assertRaises(SystemExit):
            simhost_main.main(["--help"])
        text = " ".join(out.getvalue().split())
        self.assertEqual(text.count("(default: 1000)"), 1)
        self.assertEqual(text.count("default"), text.count("(default: "))
        for shown in ("(default: 1.0,2.0,3.0,4.0)", "(default: 0.1,0.2,0.5,1,2,5,10,25,100,500)",
                      "(default: Simulated Roulette)", "(default: 10000)"):
            self.assertEqual(text.count(shown), 1, shown)


class SessionMachineryTest(unittest.TestCase):
    def run_player(self, module, **kw):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        return run_session(SessionConfig(output=d, **kw), strategy=module)

    def test_a_player_that_counts_right_agrees_with_the_table_every_window_and_at_the_end(self):
        for live in (True, False):
            with self.subTest(live=live):
                res = self.run_player(player(), goal=15, max_loss=60, balance=100, seed=4, live_stats=live,
                                      table=GOLD)
                self.assertEqual(res.ended, "report", res.error)
                self.assertTrue(res.agrees)
                self.assertEqual(res.difference, 0)
                sources = {cp.source for cp in res.host.checkpoints}
                self.assertEqual(sources, {"log", "graph"} if live else {"log"})
                self.assertGreater(len(res.host.checkpoints), 10)
                files = set(os.listdir(res.host.output))
                self.assertLessEqual({"session.log", "balance.csv", "sessions.csv", "report.eml", "ledger.csv",
                                      "results.txt"}, files)
                self.assertEqual("chart.html" in files, live)
                with open(res.host.file("report.eml"), encoding="utf-8") as f:
                    msg = email.message_from_file(f)
                self.assertEqual(msg["From"], "player-support@example.invalid")
                self.assertIn("Difference:          +0.00 (agree to the cent)", msg.get_payload())
                self.assertIn("Table time: ", msg.get_payload())

    def test_a_player_that_forgets_the_half_back_on_zero_is_caught_at_the_next_window(self):
        # Setup deals 6; then wheel on 6 -> 10, black -> 0, wheel on 0 -> 2, black -> 0.
        spins = [1, 2, 3, 4, 5, 6, 10, 0, 2, 0]
        for half_back, first_gap, final_gap in ((True, None, 0), (False, Decimal("-0.5"), Decimal("-1.0"))):
            with self.subTest(half_back=half_back):
                res = self.run_player(player(half_back), results=spins, history=5, table=PARTAGE, goal=1000)
                self.assertEqual(res.ended, "table closed")
                gaps = [cp.shown - cp.expected for cp in res.host.mismatches]
                self.assertEqual(gaps[:1], [] if first_gap is None else [first_gap])
                self.assertEqual(res.difference, final_gap)
                self.assertEqual(res.agrees, half_back)

    def test_an_exception_from_the_player_is_reported_and_the_table_still_written(self):
        m = types.ModuleType("player")
        exec("def ZARN_Numbers_Strategy(*args):\n"
             "    Tarvex.click_on_number(args[0], args[1], 99)\n", m.__dict__)
        res = self.run_player(m)
        self.assertEqual(res.ended, "error")
        self.assertIn("ValueError", res.error)
        self.assertTrue(os.path.exists(res.host.file("results.txt")))
        self.assertFalse(hasattr(m, "Tarvex"))  # the player's namespace is given back as it was


def strategy_or_skip():
    try:
        mod = load_strategy()
    except Exception as e:      # pragma: no cover - the module is part of every test build
        raise unittest.SkipTest(f"no strategy module: {e}")
    with tempfile.TemporaryDirectory() as d:
        probe = run_session(SessionConfig(output=d, max_spins=3), strategy=mod)
    if "NotImplementedError" in probe.error:
        raise unittest.SkipTest("ZARN_Numbers_Strategy is not built yet")
    return mod


class StrategySessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.strategy = strategy_or_skip()

    def session(self, **kw):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        kw.setdefault("output", d)
        return run_session(SessionConfig(**kw), strategy=self.strategy)

    def assertAgreesEverySpin(self, res, spins):
        self.assertIn(res.ended, ("report", "table closed"), res.error)
        self.assertEqual(res.host.mismatches, [])
        self.assertEqual(res.table.findings, [])
        windows = {cp.window for cp in res.host.checkpoints}
        # Every spin the strategy played was followed by a window in which it showed its balance.
        self.assertGreaterEqual(len(windows), spins - 3)
        self.assertEqual(res.difference, 0)

    def test_long_sessions_agree_with_the_table_to_the_cent_after_every_spin(self):
        # (old mode, wait, dummy every, dummy type, table)
        cases = [
            (False, 0, 0, None, TABLE),
            (True, 0, 0, None, GOLD),
            (False, 2, 2, "black", PARTAGE),
            (True, 3, 3, "six_ds", TABLE),
            (False, 1, 0, None, GOLD),
            (True, 2, 1, "black", TABLE),
            (False, 4, 5, "6 Lines", PARTAGE),
            (True, 1, 2, "Black", PARTAGE),
        ]
        for i, (old, wait, every, kind, table) in enumerate(cases):
            with self.subTest(old=old, wait=wait, every=every, kind=kind, table=table):
                res = self.session(intersection=old, wait=wait, dummy_every=every, dummy_type=kind, table=table,
                                   seed=100 + i, max_spins=3000, base_unit=0.2, balance=50_000, goal=50_000,
                                   max_loss=49_000, live_stats=i % 2 == 0)
                self.assertEqual(res.ended, "table closed")
                self.assertEqual(res.spins, 3000)
                self.assertAgreesEverySpin(res, res.spins)
                staked = res.table.ledger.staked
                self.assertGreater(staked, 0)

    def test_sessions_that_reach_an_exit_report_the_tables_balance(self):
        for old in (False, True):
            for seed in (1, 2, 3):
                with self.subTest(old=old, seed=seed):
                    res = self.session(intersection=old, seed=seed, wait=1, dummy_every=2, dummy_type="black",
                                       table=GOLD, goal=40, max_loss=200, balance=500)
                    self.assertEqual(res.ended, "report", res.error)
                    self.assertIn(res.outcome, ("Won", "Lost", "Table Limit", "Tied"))
                    self.assertAgreesEverySpin(res, res.spins)
                    record = res.host.records.session_record
                    self.assertEqual(res.reported_final, Decimal(repr(record["final_balance"])))
                    self.assertEqual(res.reported_final, res.table.ledger.balance)

    def test_chips_left_by_failed_undos_are_booked_and_settled_as_black_dummies(self):
        res = self.session(wait=3, table=PARTAGE, undo_failures="rate:0.2", seed=9, max_spins=3000,
                           balance=10_000, goal=10_000, max_loss=9_000, base_unit=0.5)
        self.assertEqual(res.ended, "table closed")
        ledger = res.table.ledger
        self.assertGreater(ledger.stray_staked, 0)
        self.assertGreater(ledger.stray_returned, 0)               # some won, or came half back on zero
        self.assertEqual(res.host.mismatches, [])
        self.assertEqual(res.difference, 0)
        self.assertEqual({f.kind for f in res.table.findings}, {"undo-failed"})
        with open(res.host.log_path, encoding="utf-8") as f:
            self.assertIn("[ZARN] WAIT: keep-alive dummy on black but UNDO failed: the undo button did not respond"
                          " -> it stays as a dummy on black, stake=0.1", f.read())

    def test_the_books_follow_the_chips_through_failed_undos_and_short_decompositions(self):
        # (old mode, wait, dummy every, dummy type, table); 0.3 a number, and every stake of the
        # progression, is made of several chips, so a short answer leaves real bets and dummies light.
        cases = [
            (False, 2, 0, None, PARTAGE),
            (True, 2, 3, "black", GOLD),
            (False, 3, 2, "six_ds", TABLE),
            (True, 1, 2, "six_ds", PARTAGE),
            (False, 1, 4, "black", TABLE),
        ]
        for i, (old, wait, every, kind, table) in enumerate(cases):
            with self.subTest(old=old, wait=wait, every=every, kind=kind, table=table):
                res = self.session(intersection=old, wait=wait, dummy_every=every, dummy_type=kind, table=table,
                                   seed=300 + i, max_spins=3000, base_unit=0.3, balance=50_000, goal=50_000,
                                   max_loss=49_000, undo_failures="rate:0.3", short_chips="rate:0.2",
                                   live_stats=i % 2 == 0)
                self.assertEqual(res.ended, "table closed", res.error)
                self.assertEqual(res.spins, 3000)
                self.assertEqual({f.kind for f in res.table.findings}, {"undo-failed", "short-combination"})
                self.assertGreater(res.table.ledger.stray_staked, 0)
                self.assertEqual(res.host.mismatches, [])
                self.assertGreaterEqual(len({cp.window for cp in res.host.checkpoints}), res.spins - 3)
                self.assertEqual(res.difference, 0)

    def test_a_malformed_decomposition_ends_the_session_as_a_host_error(self):
        # Only a failing call falls back to one chip; an answer that cannot be read is the host's error.
        cases = [("missing", "AttributeError: 'NoneType' object has no attribute 'items'"),
                 ("items", "ChipTrayJammed: the chip tray jammed"),
                 ("pair", "TypeError: cannot unpack non-iterable int object"),
                 ("count", "TypeError: 'float' object cannot be interpreted as an integer")]
        for kind, error in cases:
            with self.subTest(kind=kind):
                res = self.session(seed=7, bad_combinations=f"{kind}:4", max_spins=50, goal=10_000, max_loss=900)
                self.assertEqual(res.ended, "error")
                self.assertIn(error, res.error)
                self.assertIn("place_zarn_plan_old_way", res.error)
                self.assertEqual([f.kind for f in res.table.findings], ["malformed-combination"])
                self.assertEqual(res.table.counts["find_best_combination"], 4)

    def test_a_host_that_misses_results_shows_where_the_books_part(self):
        for old in (False, True):
            with self.subTest(old=old):
                res = self.session(intersection=old, missed_results=0.05, seed=5, wait=2, dummy_every=2,
                                   dummy_type="black", max_spins=1500, balance=5000, goal=5000, max_loss=4900)
                self.assertIn(res.ended, ("report", "table closed"), res.error)
                misses = [f for f in res.table.findings if f.kind == "missed-result"]
                self.assertGreater(len(misses), 20)
                self.assertEqual(len(misses), len(res.table.findings))
                # Until the host first misses a result, strategy and table keep the same books.
                if res.host.mismatches:
                    self.assertGreaterEqual(res.host.mismatches[0].window, misses[0].spin)

    def test_a_replayed_results_file_plays_the_same_session_spin_for_spin(self):
        def played(res):
            with open(res.host.log_path, encoding="utf-8") as f:
                log = [line for line in f if not line.startswith("[table] report")]
            with open(res.host.file("ledger.csv"), encoding="utf-8") as f:
                return log, f.read()

        first = self.session(seed=21, wait=2, dummy_every=3, dummy_type="six_ds", max_spins=1500, goal=10_000,
                             max_loss=900)
        results = first.host.file("results.txt")
        again = [self.session(results=results, wait=2, dummy_every=3, dummy_type="six_ds", goal=10_000,
                              max_loss=900) for _ in range(2)]
        self.assertGreater(len(played(first)[0]), 1500)
        for res in again:
            self.assertEqual(played(res), played(first))
            self.assertEqual(res.table.spin_results, first.table.spin_results)

    def test_the_command_line_plays_a_session_and_says_how_it_went(self):
        with tempfile.TemporaryDirectory() as d:
            def cli(*args):
                return subprocess.run([sys.executable, "-m", "simhost", "--output", d, "--quiet", *args],
                                      capture_output=True, text=True, timeout=HANG_GUARD)

            r = cli("--max-spins", "400", "--wait", "2", "--table", GOLD, "--no-graph")
            self.assertEqual(r.returncode, 0, r.stderr)
            for piece in ("Session at French Roulette Gold", "Spins dealt: ", "Per-spin check: ", "all agree",
                          "Table time: ", "real time: ", os.path.join(d, "session.log")):
                self.assertIn(piece, r.stdout)
            self.assertFalse(os.path.exists(os.path.join(d, "chart.html")))
            # Chips that failed undos left behind, and decompositions that fall short, are booked as laid ...
            r = cli("--max-spins", "600", "--wait", "3", "--fail-undo", "every:2", "--short-chips", "every:3",
                    "--base-unit", "0.3", "--check", "--goal", "5000")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("Chips left by failed undos", r.stdout)
            self.assertIn("Difference:          +0.00 (agree to the cent)", r.stdout)
            self.assertIn("short-combination x", r.stdout)
            # ... and overlapping sectors stop at the straight-up maximum before a stacked number passes it.
            r = cli("--intersection", "--max-bets", "1,2,3,4,6,15,30", "--check", "--max-spins", "50")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("agree to the cent", r.stdout)
            with open(os.path.join(d, "session.log")) as log:
                self.assertIn("[ZARN] Table straight-up limit reached.", log.read())
            with open(os.path.join(d, "bad.txt"), "w") as f:
                f.write("1 2 99\n")
            r = cli("--results", os.path.join(d, "bad.txt"))
            self.assertEqual(r.returncode, 2)
            self.assertIn("99 is not a wheel number", r.stderr)


if __name__ == "__main__":
    unittest.main()
