"""The installer as the host sees it: importing it patches the form page and script, and its three
operations insert a block after an anchor line."""
import contextlib
import errno
import importlib.util
import inspect
import io
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import zarn_test_support

MODULE = "Add_strategy_ZARN_Numbers"
MODULE_FILE = importlib.util.find_spec(MODULE).origin
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser", "fixture")


def block(rows):
    """A block as the host's form expects it: a line end first, then each (blanks, text) line."""
    return "\n" + "".join(" " * n + t + "\n" for n, t in rows)


CODE1 = block([(44, '<option value="ZARN Numbers">ZARN Numbers</option>')])
CODE2 = block([
    (36, '<div id="zarn_progression_container" class="hidden">'),
    (40, '<div class="input-row">'),
    (42, '<input type="text" id="zarn_progression" name="zarn_progression" '
         'placeholder="Enter progressions (e.g. 2,4,6)">'),
    (40, '</div>'),
    (36, '</div>'),
    (0, ''),
    (36, '<div id="zarn_allow_intersection_container" class="hidden">'),
    (40, '<select id="zarn_allow_intersection" name="zarn_allow_intersection" >'),
    (44, '<option value="" disabled selected>Allow Intersection?</option>'),
    (44, '<option value="yes">Yes</option>'),
    (44, '<option value="no">No</option>'),
    (40, '</select>' + ' ' * 18),
])
CODE3 = block([(0, 'toggleZarnNumbersOptions();')])
CODE4 = block([
    (0, 'function toggleZarnNumbersOptions() {'),
    (2, "const strategyDropdown      = document.getElementById('option_menu_strategy');"),
    (2, "const ZarnProgContainer     = document.getElementById('zarn_progression_container');"),
    (2, "const ZarnProg              = document.getElementById('zarn_progression');"),
    (2, "const ZarnAllowIntContainer = document.getElementById('zarn_allow_intersection_container');"),
    (2, "const ZarnAllowInt          = document.getElementById('zarn_allow_intersection');"),
    (0, ''),
    (2, "strategyDropdown.addEventListener('change', function () {"),
    (4, "const isZarn = this.value === 'ZARN Numbers';"),
    (4, "ZarnProgContainer.classList.toggle('hidden', !isZarn);"),
    (4, "ZarnAllowIntContainer.classList.toggle('hidden', !isZarn);"),
    (0, ''),
    (4, 'if (isZarn) {'),
    (6, "ZarnProg.setAttribute('required', 'required');"),
    (6, "ZarnAllowInt.setAttribute('required', 'required');"),
    (4, '} else {'),
    (6, "ZarnProg.removeAttribute('required');"),
    (6, "ZarnAllowInt.removeAttribute('required');"),
])

ANCHOR1 = '<option value="Pellorin">Pellorin</option> '
ANCHOR2 = ' ' * 40 + ('<input type="number" id="dorvel_center_input" name="dorvel_center" '
                      'placeholder="Your lucky number" min="1" max="36">')
ANCHOR3 = 'toggleRavlinOptions();'
ANCHOR4 = 'tibbonInput.value = "";'

# What each insertion does to our host form, written as plain text replacements: (file, the anchor
# line with what follows it, what it becomes).
CLOSE_DIV = ' ' * 36 + '</div>\n'
CLOSE_ELSE = '    }\n  });\n}\n'
STEPS = [
    ("index.html", ' ' * 44 + ANCHOR1 + '\n', ' ' * 44 + ANCHOR1 + CODE1),
    ("index.html", ANCHOR2 + '\n' + CLOSE_DIV, ANCHOR2 + '\n' + CLOSE_DIV + CODE2 + CLOSE_DIV),
    ("scripts.js", '  ' + ANCHOR3 + '\n', '  ' + ANCHOR3 + CODE3),
    ("scripts.js", '      ' + ANCHOR4 + '\n' + CLOSE_ELSE, '      ' + ANCHOR4 + '\n' + CLOSE_ELSE + CODE4 + CLOSE_ELSE),
]


def not_found(anchor):
    return f"Target line '{anchor}' not found in file. Code not added."


def read_fixture():
    out = {}
    for name in ("index.html", "scripts.js"):
        with open(os.path.join(FIXTURE, name), encoding="utf-8", newline="") as f:
            out[name] = f.read()
    return out


def with_strategy_fields(files, skip=()):
    out = dict(files)
    for k, (name, old, new) in enumerate(STEPS):
        if k in skip:
            continue
        # Each anchor line stands once in our form, so the first match is the only one.
        assert out[name].count(old) == 1, (name, old)
        out[name] = out[name].replace(old, new)
    return out


def write_files(folder, files, newline="\n"):
    for name, text in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(text.replace("\n", newline).encode("utf-8"))


def read_files(folder, names=("index.html", "scripts.js")):
    """The files as bytes decoded, with the platform's line separator shown as "\\n"."""
    out = {}
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read().decode("utf-8").replace(os.linesep, "\n")
    return out


def import_installer(folder=None, before="", path=None):
    """Imports the installer in a fresh interpreter, with sys._MEIPASS = folder when given."""
    code = "import sys\n"
    if folder is not None:
        code += f"sys._MEIPASS = {folder!r}\n"
    code += before + f"import {MODULE}\n"
    r = zarn_test_support.run_python(code, path=path)
    if r.returncode != 0:
        raise AssertionError(r.stderr)
    return r.stdout.splitlines()


class FolderTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)


class ImportTest(FolderTest):
    def test_namespace_in_order_with_the_blocks_and_paths(self):
        r = zarn_test_support.run_python(
            "import json, os, sys, types\n"
            f"sys._MEIPASS = {self.folder!r}\n"
            f"import {MODULE} as m\n"
            "ops = [getattr(m, n) for n in ('add_code_after_line', 'add_code_after_two_lines',"
            " 'add_code_after_three_lines')]\n"
            "print(json.dumps({'names': [n for n in vars(m) if not n.startswith('__')],"
            " 'codes': [m.code1, m.code2, m.code3, m.code4],"
            " 'paths': [m.base_path, m.file_path_html, m.file_path_js],"
            " 'modules': [m.os is os, m.sys is sys],"
            " 'ops': [(isinstance(f, types.BuiltinFunctionType), f.__module__, f.__name__) for f in ops]}))\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        *messages, last = r.stdout.splitlines()
        got = json.loads(last)
        self.assertEqual(got["names"], [
            "os", "sys", "add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines",
            "code1", "code2", "code3", "code4", "base_path", "file_path_html", "file_path_js"])
        self.assertEqual([len(c) for c in (CODE1, CODE2, CODE3, CODE4)], [96, 933, 29, 929])
        self.assertEqual(got["codes"], [CODE1, CODE2, CODE3, CODE4])
        html, js = os.path.join(self.folder, "index.html"), os.path.join(self.folder, "scripts.js")
        self.assertEqual(got["paths"], [self.folder, html, js])
        self.assertEqual(got["modules"], [True, True])
        self.assertEqual([tuple(o) for o in got["ops"]], [
            (True, MODULE, "add_code_after_line"), (True, MODULE, "add_code_after_two_lines"),
            (True, MODULE, "add_code_after_three_lines")])
        # Missing form files: each of the four calls reports the interpreter's own error and goes on.
        errors = {}
        for path in (html, js):
            try:
                open(path)
            except OSError as e:
                errors[path] = f"An error occurred: {e}"
        self.assertEqual(messages, [errors[html], errors[html], errors[js], errors[js]])
        self.assertEqual(os.listdir(self.folder), [])

    def test_four_insertions_byte_for_byte_whatever_the_line_ends(self):
        files = read_fixture()
        for newline in ("\n", "\r\n"):
            with self.subTest(newline=repr(newline)):
                write_files(self.folder, files, newline)
                self.assertEqual(import_installer(self.folder), [])
                self.assertEqual(read_files(self.folder), with_strategy_fields(files))

    def test_each_import_in_a_new_process_patches_again(self):
        files = read_fixture()
        write_files(self.folder, files)
        for _ in range(2):
            self.assertEqual(import_installer(self.folder), [])
        self.assertEqual(read_files(self.folder), with_strategy_fields(with_strategy_fields(files)))

    def test_a_second_import_in_one_process_patches_nothing(self):
        files = read_fixture()
        write_files(self.folder, files)
        self.assertEqual(import_installer(self.folder, before=f"import {MODULE}\n"), [])
        self.assertEqual(read_files(self.folder), with_strategy_fields(files))

    def test_missing_anchors_are_reported_and_the_others_still_inserted(self):
        files = read_fixture()
        bare = {n: t.replace(ANCHOR1, "").replace(ANCHOR2, "").replace(ANCHOR3, "").replace(ANCHOR4, "")
                for n, t in files.items()}
        no_blank = dict(files, **{"index.html": files["index.html"].replace(ANCHOR1, ANCHOR1.rstrip())})
        cases = [
            ("no anchor at all", bare, [not_found(a) for a in (ANCHOR1, ANCHOR2, ANCHOR3, ANCHOR4)], bare),
            ("Pellorin entry without its blank", no_blank, [not_found(ANCHOR1)], with_strategy_fields(no_blank, skip={0})),
        ]
        for name, given, messages, expected in cases:
            with self.subTest(name):
                write_files(self.folder, given)
                self.assertEqual(import_installer(self.folder), messages)
                self.assertEqual(read_files(self.folder), expected)

    def test_form_is_looked_up_in_meipass_else_beside_the_module(self):
        files = read_fixture()
        for meipass in (True, False):
            with self.subTest(meipass=meipass), tempfile.TemporaryDirectory() as beside, \
                    tempfile.TemporaryDirectory() as unpacked:
                shutil.copy(MODULE_FILE, beside)
                write_files(beside, files)
                write_files(unpacked, files)
                import_installer(unpacked if meipass else None, path=[beside])
                self.assertEqual(read_files(unpacked), with_strategy_fields(files) if meipass else files)
                self.assertEqual(read_files(beside), files if meipass else with_strategy_fields(files))


def call(op, *args, **kwargs):
    """Calls an operation in this process; returns its result and what it printed."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = getattr(installer, op)(*args, **kwargs)
    return result, out.getvalue().splitlines()


installer = None


def setUpModule():
    global installer
    # Imported here once, against an empty folder, only to reach the operations.
    with tempfile.TemporaryDirectory() as empty, contextlib.redirect_stdout(io.StringIO()):
        sys._MEIPASS = empty
        try:
            installer = __import__(MODULE)
        finally:
            del sys._MEIPASS


class OperationTest(FolderTest):
    def patch(self, op, content, code, anchor, **kwargs):
        path = os.path.join(self.folder, "form.txt")
        with open(path, "wb") as f:
            f.write(content.encode("utf-8"))
        result, messages = call(op, path, code, anchor, **kwargs)
        self.assertIsNone(result)
        with open(path, "rb") as f:
            return f.read().decode("utf-8").replace(os.linesep, "\n"), messages

    def test_insertions(self):
        line, two, three = "add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"
        L5 = "L1\nL2\nL3\nL4\nL5\n"
        cases = [
            # (operation, file, block, anchor, file afterwards)
            (line, "L1\nL2\nL3\n", "\nZ\n", "L2", "L1\nL2\nZ\nL3\n"),
            (line, "L1\nL2\n", "Z", "L1", "L1ZL2\n"),  # a block without a leading line end joins both lines
            (line, "L1\nL2", "\nZ\n", "L2", "L1\nL2\nZ\n"),  # last line without a line end
            (line, "x1\nx2\nx3\n", "\nZ\n", "x", "x1\nZ\nx2\nx3\n"),  # first match only
            (line, "  toggleRavlinOptions();\nnext\n", "\nZ\n", ANCHOR3, "  toggleRavlinOptions();\nZ\nnext\n"),
            (line, "A\nB\n", "\nZ\n", "", "A\nZ\nB\n"),  # an empty anchor matches the first line
            (line, "L1\r\nL2\r\nL3\r\n", "\nZ\n", "L2", "L1\nL2\nZ\nL3\n"),
            (line, "L1\rL2\rL3", "\nZ\n", "L2", "L1\nL2\nZ\nL3"),
            (two, "L1\nL2\nL3\n", "Z\n", "L1", "L1\nL2\nZ\nL2\nL3\n"),
            (two, "L1\nL2\n", "Z\n", "L2", "L1\nL2\nZ\n"),  # anchor on the last line keeps its line end
            (two, "L1\r\nL2\r\nL3", "Z\n", "L2", "L1\nL2\nL3Z\nL3"),  # the copied last line has no end
            (three, L5, "Z\n", "L1", "L1\nL2\nL3\nL4\nZ\nL2\nL3\nL4\nL5\n"),
            (three, "L1\nL2\nL3\nL4\n", "Z\n", "L1", "L1\nL2\nL3\nL4\nZ\nL2\nL3\nL4\n"),
            (three, L5, "Z\n", "L3", "L1\nL2\nL3\nZ\nL4\nL5\n"),  # fewer than three lines follow
            (three, "ab\nab\n", "Z\n", "b", "ab\nZ\nab\n"),
        ]
        for op, content, code, anchor, expected in cases:
            with self.subTest(op=op, content=content, anchor=anchor):
                self.assertEqual(self.patch(op, content, code, anchor), (expected, []))

    def test_no_match_changes_nothing(self):
        cases = [
            ("L1\nL2\n", "l1"),  # case-sensitive
            ("A\nB\n", "A "),  # a trailing blank must be there
            ("", ""),  # an empty file has no line to match
        ]
        for op in ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"):
            for content, anchor in cases:
                with self.subTest(op=op, content=content, anchor=anchor):
                    self.assertEqual(self.patch(op, content, "Z\n", anchor), (content, [not_found(anchor)]))

    def test_arguments_by_keyword_and_wrong_calls_raise_before_touching_the_file(self):
        path = os.path.join(self.folder, "form.txt")
        with open(path, "w") as f:
            f.write("L1\nL2\nL3\n")
        self.assertEqual(call("add_code_after_two_lines", target_line="L1", code_to_add="Z\n", file_path=path),
                         (None, []))
        self.assertEqual(read_files(self.folder, ["form.txt"])["form.txt"], "L1\nL2\nZ\nL2\nL3\n")
        for args, kwargs in [((path, "Z"), {}), ((path, "Z", "L1", "x"), {}), ((path, "Z", "L1"), {"file_path": path}),
                             ((path, "Z"), {"anchor": "L1"})]:
            with self.subTest(args=args, kwargs=kwargs), self.assertRaises(TypeError):
                installer.add_code_after_line(*args, **kwargs)
        self.assertEqual(read_files(self.folder, ["form.txt"])["form.txt"], "L1\nL2\nZ\nL2\nL3\n")
        # Keyword names made at run time are not the interned ones: they are matched by their text.
        built = {"".join(["target", "_line"]): "Z", "".join(["code_to", "_add"]): "Y\n"}
        self.assertEqual(call("add_code_after_line", path, **built), (None, []))
        self.assertEqual(read_files(self.folder, ["form.txt"])["form.txt"], "L1\nL2\nZY\nL2\nL3\n")

    def test_signatures_show_the_real_parameters(self):
        named = inspect.Parameter.POSITIONAL_OR_KEYWORD
        for op in ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"):
            with self.subTest(op):
                f = getattr(installer, op)
                got = [(p.name, p.kind, p.default) for p in inspect.signature(f).parameters.values()]
                self.assertEqual(got, [(n, named, inspect._empty) for n in ("file_path", "code_to_add", "target_line")])
                self.assertTrue(f.__doc__.strip(), "help() shows what it does")

    def test_errors_are_printed_and_the_file_left_alone(self):
        missing = os.path.join(self.folder, "missing.txt")
        undecodable = os.path.join(self.folder, "bad.txt")
        plain = os.path.join(self.folder, "plain.txt")
        for path, content in ((undecodable, b"L1\n\xff\xfe\x00\x81L2\n"), (plain, b"L1\nL2\n")):
            with open(path, "wb") as f:
                f.write(content)

        def error_text(f):
            try:
                f()
            except Exception as e:
                return f"An error occurred: {e}"
            raise AssertionError("no error")

        cases = [
            ("missing file", missing, "Z", "L1", error_text(lambda: open(missing))),
            ("not in the default encoding", undecodable, "Z", "L1", error_text(lambda: open(undecodable).readlines())),
            ("a folder", self.folder, "Z", "L1", error_text(lambda: open(self.folder))),
            ("an anchor that is no text", plain, "Z", 5, error_text(lambda: 5 in "L1\n")),
        ]
        for name, path, code, anchor, message in cases:
            with self.subTest(name):
                before = sorted(os.listdir(self.folder))
                for op in ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"):
                    result, messages = call(op, path, code, anchor)
                    self.assertEqual((result, messages), (None, [message]))
                self.assertEqual(sorted(os.listdir(self.folder)), before)
        for path, content in ((undecodable, b"L1\n\xff\xfe\x00\x81L2\n"), (plain, b"L1\nL2\n")):
            with open(path, "rb") as f:
                self.assertEqual(f.read(), content)

    def test_interrupts_pass_through(self):
        class Path:
            def __init__(self, exc):
                self.exc = exc

            def __fspath__(self):
                raise self.exc

        for exc in (KeyboardInterrupt, SystemExit):
            with self.subTest(exc=exc.__name__), self.assertRaises(exc):
                call("add_code_after_line", Path(exc()), "Z", "L1")
        self.assertEqual(call("add_code_after_line", Path(ValueError("bad path")), "Z", "L1"),
                         (None, ["An error occurred: bad path"]))


def open_for_writing_with(**methods):
    """The builtin open, whose files opened for writing have these methods replaced: each is called with
    the real file and the call's arguments."""
    real_open = open

    class File:
        def __init__(self, f):
            self.f = f

        def __getattr__(self, name):
            if name in methods:
                return lambda *args: methods[name](self.f, *args)
            return getattr(self.f, name)

    def opener(file, mode="r", *args, **kwargs):
        f = real_open(file, mode, *args, **kwargs)
        return File(f) if "w" in mode else f
    return opener


class RewriteTest(FolderTest):
    """The file is either rewritten whole or left exactly as it was, with nothing left beside it."""

    CONTENT = b"L1\nL2\nL3\n" * 200

    def setUp(self):
        super().setUp()
        self.path = os.path.join(self.folder, "form.txt")
        with open(self.path, "wb") as f:
            f.write(self.CONTENT)

    def assertIntact(self):
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), self.CONTENT)
        self.assertEqual(os.listdir(self.folder), ["form.txt"])

    def test_a_block_that_cannot_be_written(self):
        # The write fails after the first lines are out; the file itself is never touched.
        self.assertEqual(call("add_code_after_two_lines", self.path, 123, "L2"),
                         (None, ["An error occurred: write() argument must be str, not int"]))
        self.assertIntact()

    def test_an_interrupt_while_writing(self):
        def interrupted(f, lines):
            f.write(lines[0])
            raise KeyboardInterrupt

        installer.open = open_for_writing_with(writelines=interrupted)  # module globals come before the builtins
        try:
            with self.assertRaises(KeyboardInterrupt):
                call("add_code_after_line", self.path, "\nZ\n", "L1")
        finally:
            del installer.open
        self.assertIntact()

    def test_the_clean_up_after_a_failed_write_lets_only_interrupts_through(self):
        # The block 123 cannot be written; then the temporary file's clean-up fails in its turn.
        write_error = "An error occurred: write() argument must be str, not int"

        def closing_with(exc):
            def close(f):
                f.close()
                raise exc
            return open_for_writing_with(close=close)

        cases = [
            ("unlink interrupted", mock.patch.object(os, "unlink", side_effect=KeyboardInterrupt), KeyboardInterrupt),
            ("unlink exits", mock.patch.object(os, "unlink", side_effect=SystemExit), SystemExit),
            ("unlink fails", mock.patch.object(os, "unlink", side_effect=OSError("busy")), None),
            ("close interrupted", mock.patch.object(installer, "open", closing_with(KeyboardInterrupt()), create=True),
             KeyboardInterrupt),
            ("close fails", mock.patch.object(installer, "open", closing_with(OSError("flush")), create=True), None),
        ]
        for name, patcher, raised in cases:
            with self.subTest(name):
                with patcher:
                    if raised is None:
                        self.assertEqual(call("add_code_after_two_lines", self.path, 123, "L2"), (None, [write_error]))
                    else:
                        with self.assertRaises(raised):
                            call("add_code_after_two_lines", self.path, 123, "L2")
                with open(self.path, "rb") as f:
                    self.assertEqual(f.read(), self.CONTENT)
                for leftover in set(os.listdir(self.folder)) - {"form.txt"}:
                    os.remove(os.path.join(self.folder, leftover))

    def refuse_changes(self, path):
        """Makes path refuse new entries (a folder) or writes (a file). As root, permission bits stop
        nothing, so it is made immutable instead."""
        if os.geteuid() != 0:
            mode = stat.S_IMODE(os.stat(path).st_mode)
            os.chmod(path, 0o555 if os.path.isdir(path) else 0o444)
            self.addCleanup(os.chmod, path, mode)
            return

        def immutable(on):
            return subprocess.run(["chattr", "+i" if on else "-i", path], capture_output=True).returncode == 0

        if shutil.which("chattr") is None or not immutable(True):
            self.skipTest("the file system cannot make a file immutable")
        self.addCleanup(immutable, False)

    @unittest.skipUnless(hasattr(os, "geteuid"), "POSIX file limits")
    def test_a_folder_that_cannot_take_the_new_file(self):
        # The file is written in place, as it is the only way left; one that refuses writes stays as it was.
        self.refuse_changes(self.folder)
        result, messages = call("add_code_after_line", self.path, "\nZ\n", "L1")
        self.assertEqual((result, messages), (None, []))
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), b"L1\nZ\n" + self.CONTENT[3:])
        self.assertEqual(os.listdir(self.folder), ["form.txt"])

        with open(self.path, "wb") as f:
            f.write(self.CONTENT)
        self.refuse_changes(self.path)
        result, messages = call("add_code_after_line", self.path, "\nZ\n", "L1")
        self.assertIsNone(result)
        self.assertEqual(len(messages), 1)
        self.assertTrue(messages[0].startswith("An error occurred: ") and self.path in messages[0], messages)
        self.assertIntact()

    @unittest.skipUnless(hasattr(os, "geteuid"), "POSIX file limits")
    def test_a_read_only_form_folder_is_patched_on_import(self):
        files = read_fixture()
        write_files(self.folder, files)
        os.remove(self.path)
        self.refuse_changes(self.folder)
        self.assertEqual(import_installer(self.folder), [])
        self.assertEqual(read_files(self.folder), with_strategy_fields(files))
        self.assertEqual(sorted(os.listdir(self.folder)), ["index.html", "scripts.js"])

    @unittest.skipUnless(hasattr(os, "link"), "hard links")
    def test_a_hard_linked_file_keeps_its_links(self):
        other = os.path.join(self.folder, "other.txt")
        os.link(self.path, other)
        self.assertEqual(call("add_code_after_line", self.path, "\nZ\n", "L1"), (None, []))
        self.assertTrue(os.path.samefile(self.path, other))
        self.assertEqual(os.stat(self.path).st_nlink, 2)
        with open(other, "rb") as f:
            self.assertEqual(f.read(), b"L1\nZ\n" + self.CONTENT[3:])
        self.assertEqual(sorted(os.listdir(self.folder)), ["form.txt", "other.txt"])

    @unittest.skipUnless(hasattr(os, "geteuid"), "POSIX file limits")
    def test_a_full_disk_during_the_import(self):
        # A file size limit below the form's size: the new content cannot be written out in full.
        files = read_fixture()
        write_files(self.folder, files)
        os.remove(self.path)
        lines = import_installer(self.folder, before="import resource\nresource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))\n")
        self.assertEqual(lines, [f"An error occurred: [Errno {errno.EFBIG}] {os.strerror(errno.EFBIG)}"] * 4)
        self.assertEqual(read_files(self.folder), files)
        self.assertEqual(sorted(os.listdir(self.folder)), ["index.html", "scripts.js"])

    @unittest.skipUnless(hasattr(os, "symlink") and hasattr(os, "chown"), "POSIX links and owners")
    def test_permissions_owner_and_links_are_kept(self):
        os.chmod(self.path, 0o640)
        link = os.path.join(self.folder, "link.txt")
        os.symlink("form.txt", link)
        owner = (os.stat(self.path).st_uid, os.stat(self.path).st_gid)
        if os.geteuid() == 0:
            owner = (4242, 4343)
            os.chown(self.path, *owner)
        self.assertEqual(call("add_code_after_line", link, "\nZ\n", "L1"), (None, []))
        self.assertTrue(os.path.islink(link))
        st = os.stat(self.path)
        self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid), (0o640, *owner))
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), b"L1\nZ\n" + self.CONTENT[3:])
        self.assertEqual(sorted(os.listdir(self.folder)), ["form.txt", "link.txt"])


if __name__ == "__main__":
    unittest.main()
