"""The strategy's parameters: the form data file, its parsing, and the load at a session start."""
import contextlib
import errno
import io
import json
import locale
import os
import shutil
import sys
import tempfile
import threading
import unittest
from unittest import mock

import host_recorder
import ZARN_Numbers
import zarn_params_probe
from zarn_test_support import patched

parse = ZARN_Numbers.process_zarn_numbers_data
# Files are read with the platform's encoding; undecodable bytes can be shown where that is UTF-8.
UTF8 = locale.getencoding().lower().replace("-", "") == "utf8" or sys.flags.utf8_mode
PROGRESSION, WAIT_N, DUMMY_EVERY, DUMMY_TYPE_RAW, ALLOW_INTERSECTION = range(5)


class Boom:
    """A stored value whose text form raises."""

    def __init__(self, exc):
        self.exc = exc

    def __str__(self):
        raise self.exc


class GetOnly:
    """Data that only offers get(key, default)."""

    def __init__(self, d):
        self.d = d

    def get(self, key, default):
        return self.d.get(key, default)


class Text(str):
    """A text whose str() is itself and whose named methods answer as given (called with the method's
    arguments). Its other methods give a Text again, so the answers hold along str(v).strip().lower()."""

    def __new__(cls, value, **answers):
        text = super().__new__(cls, value)
        text.answers = answers
        return text

    def __str__(self):
        return self

    def _answer(self, name, *args):
        if name in self.answers:
            return self.answers[name](*args)
        result = getattr(str, name)(self, *args)
        return Text(result, **self.answers) if isinstance(result, str) else result

    def strip(self, *args):
        return self._answer("strip", *args)

    def lower(self):
        return self._answer("lower")

    def replace(self, *args):
        return self._answer("replace", *args)

    def split(self, *args):
        return self._answer("split", *args)


class AlwaysEqual(str):
    """A text equal to every other."""

    def __eq__(self, other):
        return True

    __hash__ = str.__hash__


class HoldsAll(str):
    """A text that contains every other."""

    def __contains__(self, other):
        return True


class ParsingTest(unittest.TestCase):
    # (data, position in the tuple, expected); compared by repr, so 1 and 1.0 and True differ.
    CASES = [
        # progression: literal, then the text split at ',' and ';'
        ({"zarn_progression": "2,4,6"}, PROGRESSION, [2.0, 4.0, 6.0]),
        ({"zarn_progression": "2;4;6"}, PROGRESSION, [2.0, 4.0, 6.0]),
        ({"zarn_progression": "2, 4, 6,"}, PROGRESSION, [2.0, 4.0, 6.0]),
        ({"zarn_progression": "[1, 2.5]"}, PROGRESSION, [1.0, 2.5]),
        ({"zarn_progression": [2, "4", 6]}, PROGRESSION, [2.0, 4.0, 6.0]),
        ({"zarn_progression": "5"}, PROGRESSION, [5.0]),
        ({"zarn_progression": 5}, PROGRESSION, [5.0]),
        ({"zarn_progression": True}, PROGRESSION, [1.0]),
        ({"zarn_progression": "-1,2"}, PROGRESSION, [-1.0, 2.0]),
        ({"zarn_progression": " 1e1 ; inf "}, PROGRESSION, [10.0, float("inf")]),
        ({"zarn_progression": ""}, PROGRESSION, [1, 2, 3, 4]),
        ({"zarn_progression": "[]"}, PROGRESSION, [1, 2, 3, 4]),
        ({"zarn_progression": ",, ,"}, PROGRESSION, [1, 2, 3, 4]),
        ({}, PROGRESSION, [1.0, 2.0, 3.0, 4.0]),
        # key precedence: the first present key wins, even empty or null
        ({"zarn_progression": "", "progression": "3,3"}, PROGRESSION, [1, 2, 3, 4]),
        ({"progression": "3,3", "steps": "9"}, PROGRESSION, [3.0, 3.0]),
        ({"steps": "9", "zarn_steps": "8"}, PROGRESSION, [9.0]),
        ({"zarn_steps": "8"}, PROGRESSION, [8.0]),
        (GetOnly({"progression": "7"}), PROGRESSION, [7.0]),
        # wait_n: int(float(value)), never below 0, 0 for anything else
        ({"zarn_wait_n": "3"}, WAIT_N, 3),
        ({"zarn_wait_n": " 3.9 "}, WAIT_N, 3),
        ({"zarn_wait_n": 2.9}, WAIT_N, 2),
        ({"zarn_wait_n": "-2"}, WAIT_N, 0),
        ({"zarn_wait_n": "abc"}, WAIT_N, 0),
        ({"zarn_wait_n": True}, WAIT_N, 1),
        ({"zarn_wait_n": "inf"}, WAIT_N, 0),
        ({"zarn_wait_n": "nan"}, WAIT_N, 0),
        ({"zarn_wait_n": "  "}, WAIT_N, 0),
        ({"zarn_wait_n": [4]}, WAIT_N, 0),
        ({"zarn_wait_n": Boom(RuntimeError("str fails"))}, WAIT_N, 0),
        ({"zarn_wait_n": None, "wait_n": 5}, WAIT_N, 0),
        ({"wait_n": 5, "zarn_wait": 6}, WAIT_N, 5),
        ({"zarn_wait": 6, "wait": 7}, WAIT_N, 6),
        ({"wait": 7}, WAIT_N, 7),
        # dummy_every
        ({"zarn_dummy_every": "NULL"}, DUMMY_EVERY, 0),
        ({"zarn_dummy_every": " None "}, DUMMY_EVERY, 0),
        ({"zarn_dummy_every": None}, DUMMY_EVERY, 0),
        ({"zarn_dummy_every": "2"}, DUMMY_EVERY, 2),
        ({"zarn_dummy_every": "4.5"}, DUMMY_EVERY, 4),
        ({"zarn_dummy_every": -1}, DUMMY_EVERY, 0),
        ({"zarn_dummy_every": "every"}, DUMMY_EVERY, 0),
        ({"dummy_every": 3, "wait_after": 4}, DUMMY_EVERY, 3),
        ({"wait_after": 4, "X": 5}, DUMMY_EVERY, 4),
        ({"X": 5}, DUMMY_EVERY, 5),
        # dummy_type_raw: exactly as stored
        ({}, DUMMY_TYPE_RAW, None),
        ({"zarn_dummy_type": " 6 Lines "}, DUMMY_TYPE_RAW, " 6 Lines "),
        ({"zarn_dummy_type": None, "wait_action": "black"}, DUMMY_TYPE_RAW, None),
        ({"wait_action": "Black", "zarn_dummy": "six_ds"}, DUMMY_TYPE_RAW, "Black"),
        ({"zarn_dummy": 6}, DUMMY_TYPE_RAW, 6),
        # allow_intersection
        ({"zarn_allow_intersection": " yes "}, ALLOW_INTERSECTION, True),
        ({"zarn_allow_intersection": "Y"}, ALLOW_INTERSECTION, True),
        ({"zarn_allow_intersection": "\ton\n"}, ALLOW_INTERSECTION, True),
        ({"zarn_allow_intersection": "TRUE"}, ALLOW_INTERSECTION, True),
        ({"zarn_allow_intersection": True}, ALLOW_INTERSECTION, True),
        ({"zarn_allow_intersection": 1}, ALLOW_INTERSECTION, True),
        ({"zarn_allow_intersection": "no"}, ALLOW_INTERSECTION, False),
        ({"zarn_allow_intersection": ""}, ALLOW_INTERSECTION, False),
        ({"zarn_allow_intersection": None}, ALLOW_INTERSECTION, False),
        ({"zarn_allow_intersection": 1.0}, ALLOW_INTERSECTION, False),
        ({"zarn_allow_intersection": "2"}, ALLOW_INTERSECTION, False),
        ({"zarn_allow_intersection": Boom(ValueError("str fails"))}, ALLOW_INTERSECTION, False),
        ({}, ALLOW_INTERSECTION, False),
        ({"allow_intersection": "on", "allow_overlap": "no"}, ALLOW_INTERSECTION, True),
        ({"allow_overlap": "no", "zarn_allow_overlap": "yes"}, ALLOW_INTERSECTION, False),
        ({"zarn_allow_overlap": "yes"}, ALLOW_INTERSECTION, True),
    ]

    def test_each_parsing_rule(self):
        for data, position, expected in self.CASES:
            with self.subTest(data=data, position=position):
                result = parse(data)
                self.assertIsInstance(result, tuple)
                self.assertEqual(len(result), 5)
                self.assertEqual(repr(result[position]), repr(expected))

    def test_the_text_nan_gives_one_nan(self):
        (value,) = parse({"zarn_progression": "nan"})[PROGRESSION]
        self.assertNotEqual(value, value)

    def test_failures_that_propagate(self):
        cases = [
            ({"zarn_progression": "2 4 6"}, ValueError),
            ({"zarn_progression": "None"}, ValueError),
            ({"zarn_progression": None}, ValueError),
            ({"zarn_progression": "1,x"}, ValueError),
            ({"zarn_progression": {"a": 1}}, ValueError),
            ([1, 2], AttributeError),
            (None, AttributeError),
            ("zarn_progression", AttributeError),
            # guards keep ordinary exceptions only; an interrupt always reaches the caller
            ({"zarn_wait_n": Boom(KeyboardInterrupt())}, KeyboardInterrupt),
            ({"zarn_dummy_every": Boom(KeyboardInterrupt())}, KeyboardInterrupt),
            ({"zarn_allow_intersection": Boom(KeyboardInterrupt())}, KeyboardInterrupt),
        ]
        for data, exc in cases:
            with self.subTest(data=data):
                with self.assertRaises(exc):
                    parse(data)

    def test_text_forms_are_used_as_the_interpreter_gives_them(self):
        # Whatever str(), strip(), lower(), replace() and split() return is used as it is: iterated,
        # compared with == and `in`, converted, or asked for its next method.
        cases = [
            ({"zarn_progression": Text("7,x", split=lambda sep: iter(["7", " 8 "]))}, PROGRESSION, [7.0, 8.0]),
            ({"zarn_progression": Text("7,x", split=lambda sep: [Text(" 7", strip=lambda: 7.5)])},
             PROGRESSION, [7.5]),
            ({"zarn_wait_n": Text("3", strip=lambda: 0)}, WAIT_N, 3),
            ({"zarn_dummy_every": Text("4", lower=lambda: 4)}, DUMMY_EVERY, 4),
            ({"zarn_dummy_every": Text("4", lower=lambda: AlwaysEqual("4"))}, DUMMY_EVERY, 0),
            ({"zarn_allow_intersection": Text("no", lower=lambda: AlwaysEqual("no"))}, ALLOW_INTERSECTION, True),
            ({"zarn_allow_intersection": Text("yes", strip=lambda: 5)}, ALLOW_INTERSECTION, False),
        ]
        for data, position, expected in cases:
            with self.subTest(data=data, position=position):
                self.assertEqual(repr(parse(data)[position]), repr(expected))
        failures = [
            ({"zarn_dummy_every": Text("4", strip=lambda: 5)}, AttributeError),  # the text test is unguarded
            ({"zarn_progression": Text("7,x", split=lambda sep: 5)}, TypeError),  # and so is the split
        ]
        for data, exc in failures:
            with self.subTest(data=data):
                with self.assertRaises(exc):
                    parse(data)

    def test_documentation(self):
        lines = [(0, ""), (4, "Returns:"),
                 (6, "(progression, wait_n, dummy_every, dummy_type_raw, allow_intersection)"), (0, ""),
                 (4, "allow_intersection:"), (6, "- True  -> OLD behavior (overlaps allowed)"),
                 (6, "- False -> NEW behavior (no overlaps via wheel+table plan)"), (4, "")]
        self.assertEqual(parse.__doc__, "\n".join(" " * blanks + text for blanks, text in lines))


class NumberTest(unittest.TestCase):
    """The caller's `number`, normalised as the session's parameter line shows it."""

    def line(self, number):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            zarn_params_probe.strategy_parameters(ZARN_Numbers, number)
        return out.getvalue()

    def test_text_tests_are_the_ones_of_the_form(self):
        # The same words and the same interpreter tests as the form's parsing: (number, dummy_every,
        # dummy_type, allow_intersection) as the line shows them.
        cases = [
            ([[1], 0, Text("4", lower=lambda: AlwaysEqual("4"))], 0, None, False),
            ([[1], 0, Text("4", lower=lambda: 4)], 4, None, False),
            ([[1], 0, 0, Text("x", lower=lambda: HoldsAll("x"))], 0, "black", False),
            ([[1], 0, 0, Text("X", replace=lambda old, new: "6ds")], 0, "six_ds", False),
            ([[1], 0, 0, Text("6", lower=lambda: 6)], 0, None, False),
            ([[1], 0, 0, None, Text("no", lower=lambda: AlwaysEqual("no"))], 0, None, True),
            ([[1], 0, 0, None, Text("on", strip=lambda: 5)], 0, None, False),
        ]
        for number, dummy_every, dummy_type, allow in cases:
            with self.subTest(number=number):
                self.assertEqual(self.line(number),
                                 f"[ZARN] Params -> progression=[1.0], wait_n=0, dummy_every={dummy_every}, "
                                 f"dummy_type={dummy_type}, allow_intersection={allow}\n")


class TempFolderTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def write(self, path, content):
        with open(path, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)


class ReadDataFromFileTest(TempFolderTest):
    def test_any_json_value_comes_back(self):
        cases = [
            (b'{"zarn_progression": "2,4,6"}', {"zarn_progression": "2,4,6"}),
            (b'{\r\n "a": 1\r\n}\r\n', {"a": 1}),
            (b"[1, 2]", [1, 2]),
            (b"null", None),
            (b"", None),
        ]
        path = os.path.join(self.tmp, "form_data.txt")
        for content, expected in cases:
            with self.subTest(content=content):
                self.write(path, content)
                self.assertEqual(ZARN_Numbers.read_data_from_file(path), expected)

    def test_an_empty_file_is_not_opened_and_every_opened_file_is_closed(self):
        opened = []

        def recording_open(*args):
            f = open(*args)
            opened.append(f)
            return f

        self.enterContext(patched(ZARN_Numbers, open=recording_open))
        path = os.path.join(self.tmp, "form_data.txt")
        self.write(path, "")
        self.assertIsNone(ZARN_Numbers.read_data_from_file(path))
        self.assertEqual(opened, [])
        for content in (b'{"a": 1}', b'{"a": "\xff"}' if UTF8 else b"{broken"):
            self.write(path, content)
            try:
                ZARN_Numbers.read_data_from_file(path)
            except ValueError:  # the decoder's or the JSON reader's
                pass
        self.assertEqual([f.closed for f in opened], [True, True])

    def test_a_file_emptied_after_its_size_was_taken_holds_no_form(self):
        # The host began a new write (opening the file empties it) between the size query and the read.
        path = os.path.join(self.tmp, "form_data.txt")
        self.write(path, '{"a": 1}')

        def getsize_then_host_opens(p):
            size = os.path.getsize(p)
            open(p, "w").close()
            return size

        self.enterContext(patched(ZARN_Numbers, os=OsWith(path=OsWith.over(os.path, getsize=getsize_then_host_opens))))
        self.assertIsNone(ZARN_Numbers.read_data_from_file(path))

    def test_failures_that_propagate(self):
        path = os.path.join(self.tmp, "form_data.txt")
        cases = [(None, FileNotFoundError), (b'{"a": ', json.JSONDecodeError), (b"\n", json.JSONDecodeError)]
        if UTF8:
            cases.append((b'{"a": "\xff\xfe"}', UnicodeDecodeError))
        for content, exc in cases:
            with self.subTest(content=content):
                if content is None:
                    if os.path.exists(path):
                        os.remove(path)
                else:
                    self.write(path, content)
                with self.assertRaises(exc):
                    ZARN_Numbers.read_data_from_file(path)


class NoMoreForms(Exception):
    """Raised by the test's clock to end a wait that nothing will satisfy."""


class SteppedTime(host_recorder.FakeTime):
    """The module's time: never sleeps, runs `on_sleep(n)` at the n-th sleep, keeps the longest pause.
    A wait that goes on past `most` pauses has missed its form: it ends with NoMoreForms."""

    def __init__(self, on_sleep=None, most=1000):
        super().__init__(record=False)
        self.on_sleep = on_sleep
        self.most = most
        self.sleeps = 0
        self.longest = 0.0

    def sleep(self, seconds):
        super().sleep(seconds)
        self.sleeps += 1
        self.longest = max(self.longest, seconds)
        if self.most is not None and self.sleeps > self.most:
            raise NoMoreForms
        if self.on_sleep:
            self.on_sleep(self.sleeps)


class OsWith:
    """The module's os (or another module), with some functions replaced."""

    def __init__(self, **replaced):
        self.__dict__["_base"] = os
        self.__dict__.update(replaced)

    @classmethod
    def over(cls, base, **replaced):
        fake = cls(**replaced)
        fake.__dict__["_base"] = base
        return fake

    def __getattr__(self, name):
        return getattr(self._base, name)


class LoadSequenceTest(TempFolderTest):
    def setUp(self):
        super().setUp()
        saved = os.environ.get("APPDATA")
        self.addCleanup(self.restore_appdata, saved)
        os.environ["APPDATA"] = self.tmp
        self.folder = os.path.join(self.tmp, "Brelvant_Roulette")
        self.path = os.path.join(self.folder, "form_data.txt")
        self.clock = self.install_time(SteppedTime())

    @staticmethod
    def restore_appdata(saved):
        if saved is None:
            os.environ.pop("APPDATA", None)
        else:
            os.environ["APPDATA"] = saved

    def install_time(self, clock):
        self.enterContext(patched(ZARN_Numbers, time=clock))
        return clock

    def install_os(self, fake):
        self.enterContext(patched(ZARN_Numbers, os=fake))

    def load(self):
        return zarn_params_probe.load_form_parameters(ZARN_Numbers)

    def form(self, wait_n):
        return json.dumps({"zarn_progression": "2,4", "zarn_wait_n": wait_n})

    def file_text(self):
        with open(self.path) as f:
            return f.read()

    def fresh_folder(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)

    def assertOnlyTheFormFile(self):
        self.assertEqual(os.listdir(self.folder), ["form_data.txt"])

    def test_a_form_in_the_file_is_used_and_the_file_emptied(self):
        os.makedirs(self.folder)
        self.write(self.path, self.form(3))
        self.assertEqual(self.load(), ([2.0, 4.0], 3, 0, None, False))
        self.assertEqual(os.path.getsize(self.path), 0)
        self.assertOnlyTheFormFile()
        self.assertEqual(self.clock.sleeps, 0)

    def test_the_folder_is_made_with_its_parents_and_a_missing_file_fails(self):
        os.environ["APPDATA"] = os.path.join(self.tmp, "Roaming", "deeper")
        with self.assertRaises(FileNotFoundError):
            self.load()
        folder = os.path.join(self.tmp, "Roaming", "deeper", "Brelvant_Roulette")
        self.assertEqual(os.listdir(folder), [])

    def test_without_appdata_nothing_is_touched(self):
        del os.environ["APPDATA"]
        touched = []
        self.install_os(OsWith(makedirs=lambda *a, **k: touched.append("makedirs"),
                               rename=lambda *a: touched.append("rename")))
        with self.assertRaisesRegex(TypeError, "APPDATA"):
            self.load()
        self.assertEqual(touched, [])

    def test_the_wait_is_satisfied_by_a_later_write_and_the_form_stays(self):
        # The file holds no form at the start (empty, or null); the host writes at the third look.
        for start in ("", "null"):
            with self.subTest(start=start):
                os.makedirs(self.folder, exist_ok=True)
                self.write(self.path, start)
                clock = self.install_time(SteppedTime(
                    lambda n: n == 3 and self.write(self.path, self.form(5))))
                self.assertEqual(self.load()[WAIT_N], 5)
                self.assertEqual(clock.sleeps, 3)
                self.assertLessEqual(clock.longest, 0.05)
                self.assertEqual(self.file_text(), self.form(5))
                self.assertOnlyTheFormFile()

    def test_an_unreadable_form_stays_as_it_was(self):
        cases = [(b'{"zarn_wait_n": ', json.JSONDecodeError)]
        if UTF8:
            cases.append((b'{"zarn_wait_n": "\xff"}', UnicodeDecodeError))
        os.makedirs(self.folder)
        for content, exc in cases:
            with self.subTest(content=content):
                self.write(self.path, content)
                with self.assertRaises(exc):
                    self.load()
                with open(self.path, "rb") as f:
                    self.assertEqual(f.read(), content)
                self.assertOnlyTheFormFile()

    def test_an_interrupt_ends_the_wait(self):
        os.makedirs(self.folder)
        self.write(self.path, "")
        def interrupt(n):
            raise KeyboardInterrupt
        self.install_time(SteppedTime(interrupt))
        with self.assertRaises(KeyboardInterrupt):
            self.load()

    def test_a_form_written_once_the_file_is_taken_stays_for_the_next_session(self):
        os.makedirs(self.folder)
        self.write(self.path, self.form(1))

        def rename_then_host_writes(src, dst):
            os.rename(src, dst)
            self.write(self.path, self.form(2))

        self.install_os(OsWith(rename=rename_then_host_writes))
        self.assertEqual(self.load()[WAIT_N], 1)
        self.assertEqual(self.file_text(), self.form(2))
        self.assertOnlyTheFormFile()

    def test_a_file_still_being_written_is_waited_for(self):
        # Windows refuses to rename a file the host holds open: the take is tried again after a pause.
        os.makedirs(self.folder)
        for refusals, outcome in ((3, 4), (10_000, PermissionError)):
            with self.subTest(refusals=refusals):
                self.write(self.path, self.form(4))
                left = [refusals]

                def busy_rename(src, dst):
                    if left[0]:
                        left[0] -= 1
                        raise PermissionError(13, "The process cannot access the file", src)
                    os.rename(src, dst)

                self.install_os(OsWith(rename=busy_rename))
                clock = self.install_time(SteppedTime())
                if outcome is PermissionError:
                    with self.assertRaises(PermissionError):
                        self.load()
                    self.assertEqual(self.file_text(), self.form(4))
                else:
                    self.assertEqual(self.load()[WAIT_N], outcome)
                    self.assertEqual(clock.sleeps, refusals)
                self.assertLessEqual(clock.longest, 0.05)
                self.assertOnlyTheFormFile()

    @unittest.skipUnless(os.name == "posix", "a file open for writing can be renamed only on POSIX")
    def test_a_write_begun_before_the_take_is_not_lost(self):
        # The host opened the file for writing (emptying it) just before the rename; its write then
        # goes on in the renamed file. Afterwards it either finishes alone or writes one more form.
        for then_more in (False, True):
            with self.subTest(host_writes_again=then_more):
                os.makedirs(self.folder, exist_ok=True)
                self.write(self.path, self.form(1))
                pending = []

                def finish():
                    f = pending.pop()
                    f.write(self.form(2))
                    f.close()

                def rename_mid_write(src, dst):
                    os.rename(src, dst)
                    pending.append(open(dst, "w"))

                def link_after_more_writes(src, dst):
                    finish()
                    self.write(self.path, self.form(3))
                    os.link(src, dst)

                replaced = {"rename": rename_mid_write}
                if then_more:
                    replaced["link"] = link_after_more_writes
                self.install_os(OsWith(**replaced))
                self.install_time(SteppedTime(lambda n: pending and finish()))
                self.assertEqual(self.load()[WAIT_N], 2)
                self.assertEqual(self.file_text(), self.form(3 if then_more else 2))
                self.assertOnlyTheFormFile()

    def test_no_form_is_lost_while_the_host_keeps_writing(self):
        # A host thread writes forms in place at any moment, as the host does; after each burst it
        # waits until the burst's last form has been taken. Sessions start one after another all the
        # while. Every burst's last form must reach a session (earlier ones of a burst are the host's
        # own overwrites), in order; at the end the file exists and is empty.
        interval = sys.getswitchinterval()
        sys.setswitchinterval(1e-5)  # the host thread and the sessions take turns often
        self.addCleanup(sys.setswitchinterval, interval)
        for burst, rounds in ((1, 150), (3, 80)):
            with self.subTest(burst=burst):
                shutil.rmtree(self.folder, ignore_errors=True)
                os.makedirs(self.folder)
                self.write(self.path, "")
                done, stop = threading.Event(), threading.Event()
                lasts, failures = [], []

                def holds(seq):
                    try:
                        with open(self.path) as f:
                            return f.read() == self.form(seq)
                    except OSError:
                        return False

                def host():
                    try:
                        seq = 0
                        for _ in range(rounds):
                            for _ in range(burst):
                                seq += 1
                                with open(self.path, "w") as f:
                                    f.write(self.form(seq))
                            lasts.append(seq)
                            while holds(seq) and not stop.is_set():
                                pass
                    except BaseException as e:  # reported below, never left to hang the sessions
                        failures.append(e)
                    finally:
                        done.set()

                def no_more_forms(n):
                    if done.is_set():
                        raise NoMoreForms
                clock = self.install_time(SteppedTime(no_more_forms, most=None))
                writer = threading.Thread(target=host, daemon=True)
                seen = []
                writer.start()
                try:
                    while True:
                        try:
                            seen.append(self.load()[WAIT_N])
                        except NoMoreForms:
                            break
                finally:
                    stop.set()
                    writer.join()
                self.assertEqual(failures, [])
                self.assertEqual(seen, sorted(seen))
                self.assertEqual([n for n in lasts if n not in seen], [])
                self.assertEqual(os.path.getsize(self.path), 0)
                self.assertOnlyTheFormFile()
                self.assertLessEqual(clock.longest, 0.05)

    def test_the_emptied_form_file_is_the_same_file(self):
        os.makedirs(self.folder)
        self.write(self.path, self.form(3))
        os.chmod(self.path, 0o640)
        before = os.stat(self.path)
        self.assertEqual(self.load()[WAIT_N], 3)
        after = os.stat(self.path)
        self.assertEqual((after.st_size, after.st_mode, after.st_ino), (0, before.st_mode, before.st_ino))
        self.assertOnlyTheFormFile()

    def test_a_folder_under_the_name_stays_where_it_is_and_the_load_fails(self):
        # A folder's size reads 0 on Windows and on some file systems: it is no empty form to wait on.
        sizes = {"as the system gives it": os.path.getsize,
                 "read as 0": lambda p: 0 if os.path.isdir(p) else os.path.getsize(p)}
        for label, getsize in sizes.items():
            with self.subTest(label):
                shutil.rmtree(self.folder, ignore_errors=True)
                os.makedirs(os.path.join(self.path, "inside"))
                self.install_os(OsWith(path=OsWith.over(os.path, getsize=getsize)))
                with self.assertRaises(IsADirectoryError if os.name == "posix" else PermissionError):
                    self.load()
                self.assertOnlyTheFormFile()
                self.assertEqual(os.listdir(self.path), ["inside"])

    def test_a_link_stays_and_its_target_is_emptied(self):
        os.makedirs(self.folder)
        target = os.path.join(self.tmp, "elsewhere.txt")
        self.write(target, self.form(3))
        try:
            os.symlink(target, self.path)
        except (OSError, NotImplementedError):
            self.skipTest("no symbolic links here")
        self.assertEqual(self.load()[WAIT_N], 3)
        self.assertTrue(os.path.islink(self.path))
        self.assertEqual(os.path.getsize(target), 0)
        self.assertOnlyTheFormFile()

    def test_a_refused_rename_is_waited_for_only_while_it_can_pass(self):
        # Otherwise the form is read, then emptied in place, at once.
        def refusal(exc_type, code, winerror=None):
            e = exc_type(code, "refused", self.path)
            if winerror is not None:
                e.winerror = winerror
            return e

        # (label, the rename's error, the folder's os.access answer, refusals that pass by themselves)
        cases = [
            ("Windows: the host holds the file", refusal(PermissionError, errno.EACCES, 32), True, 3),
            ("Windows: access denied", refusal(PermissionError, errno.EACCES, 5), True, None),
            ("a folder that refuses changes", refusal(PermissionError, errno.EACCES), False, None),
            ("a sticky folder", refusal(PermissionError, errno.EPERM), True, None),
            ("a read-only file system", refusal(OSError, errno.EROFS), True, None),
        ]
        for label, error, writable, passing in cases:
            with self.subTest(label):
                self.fresh_folder()
                self.write(self.path, self.form(4))
                before = os.stat(self.path)
                left = [passing if passing is not None else float("inf")]

                def refusing_rename(src, dst):
                    if left[0]:
                        left[0] -= 1
                        raise error
                    os.rename(src, dst)

                self.install_os(OsWith(rename=refusing_rename, access=lambda path, mode: writable))
                clock = self.install_time(SteppedTime())
                self.assertEqual(self.load()[WAIT_N], 4)
                self.assertEqual(clock.sleeps, passing or 0)
                after = os.stat(self.path)
                self.assertEqual((after.st_size, after.st_ino), (0, before.st_ino))
                self.assertOnlyTheFormFile()

    def test_every_way_out_of_a_taken_file_leaves_no_claim_behind(self):
        # (label, replaced in the module's namespace, the error, what the file then holds)
        def host_writes_after_the_rename(src, dst):
            os.rename(src, dst)
            self.write(self.path, self.form(2))

        def interrupted_loads(text):
            raise KeyboardInterrupt

        def refusing_link(src, dst):
            raise PermissionError(errno.EPERM, "Operation not permitted", src)

        def refusing_to_empty(path, mode="r"):
            if mode == "w":
                raise PermissionError(errno.EACCES, "refused", path)
            return open(path, mode)

        cases = [
            ("an interrupt while the form is read", {"json": OsWith.over(json, loads=interrupted_loads)},
             KeyboardInterrupt, self.form(1)),
            ("the same with a new form there", {"json": OsWith.over(json, loads=interrupted_loads),
                                               "os": OsWith(rename=host_writes_after_the_rename)},
             KeyboardInterrupt, self.form(2)),
            ("the taken file refuses to be emptied", {"open": refusing_to_empty}, PermissionError, self.form(1)),
            ("no hard links on this file system", {"os": OsWith(link=refusing_link)}, None, ""),
        ]
        for label, replaced, exc, left in cases:
            with self.subTest(label):
                self.fresh_folder()
                self.write(self.path, self.form(1))
                with contextlib.ExitStack() as stack:
                    for name, value in replaced.items():
                        stack.enter_context(mock.patch.object(ZARN_Numbers, name, value, create=True))
                    if exc is None:
                        self.assertEqual(self.load()[WAIT_N], 1)
                    else:
                        with self.assertRaises(exc):
                            self.load()
                self.assertEqual(self.file_text(), left)
                self.assertOnlyTheFormFile()


class NormalizeResultTest(unittest.TestCase):
    def test_int_semantics_and_minus_one_for_what_int_refuses(self):
        class Weird:
            def __int__(self):
                raise RuntimeError("no")

        cases = [(17, 17), (-3, -3), (True, 1), (17.9, 17), (-0.5, 0), ("17", 17), (" +17\n", 17),
                 (" -4 ", -4), ("1_7", 17), (b"17", 17), (None, -1), ("abc", -1), ("17.5", -1), ("", -1),
                 (float("nan"), -1), (float("inf"), -1), ([17], -1), (Weird(), -1)]
        for x, expected in cases:
            with self.subTest(x=x):
                self.assertEqual(zarn_params_probe.normalize_result(x), expected)

    def test_an_interrupt_goes_through(self):
        class Interrupting:
            def __int__(self):
                raise KeyboardInterrupt

        with self.assertRaises(KeyboardInterrupt):
            zarn_params_probe.normalize_result(Interrupting())


if __name__ == "__main__":
    unittest.main()
