"""The type stubs beside the built modules: they declare exactly the names the modules have, each entry
point with the module's own parameters and defaults, each value of the type the module holds, and a
host's use of both modules passes the type checker while the calls the modules refuse do not."""
import ast
import contextlib
import importlib
import inspect
import io
import os
import shutil
import subprocess
import sys
import tempfile
import types
import unittest

from zarn_test_support import HANG_GUARD

MODULE_DIR = os.environ["ZARN_MODULE_DIR"]
USAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stub_usage.py")
MODULES = ("ZARN_Numbers", "Add_strategy_ZARN_Numbers")
# Simple annotations a stub's values may carry, checked against the value itself.
VALUE_TYPES = {"int": int, "str": str, "ModuleType": types.ModuleType}
# What CPython 3.13 makes up for a one-argument built-in whose docstring names no parameters.
MADE_UP_SIGNATURE = "($self, object, /)"

loaded = {}


def setUpModule():
    # The installer patches the form files it finds on import: point it at an empty folder.
    folder = tempfile.mkdtemp()
    sys._MEIPASS = folder
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            for name in MODULES:
                loaded[name] = importlib.import_module(name)
    finally:
        del sys._MEIPASS
        shutil.rmtree(folder, ignore_errors=True)


def parameters(args):
    """(name, kind, default) of each parameter of a stub's function, as inspect.signature lists them."""
    P = inspect.Parameter
    positional = [(a, P.POSITIONAL_ONLY) for a in args.posonlyargs] + [(a, P.POSITIONAL_OR_KEYWORD) for a in args.args]
    defaults = [P.empty] * (len(positional) - len(args.defaults)) + [ast.literal_eval(d) for d in args.defaults]
    out = [(a.arg, kind, d) for (a, kind), d in zip(positional, defaults)]
    if args.vararg:
        out.append((args.vararg.arg, P.VAR_POSITIONAL, P.empty))
    for a, d in zip(args.kwonlyargs, args.kw_defaults):
        out.append((a.arg, P.KEYWORD_ONLY, P.empty if d is None else ast.literal_eval(d)))
    if args.kwarg:
        out.append((args.kwarg.arg, P.VAR_KEYWORD, P.empty))
    return out


def declared(name):
    """What a stub exports: {name: ("function", parameters) | ("value", annotation) | ("object", getter)}.
    A stub exports its public functions and values and what it imports as the same name (`import x as x`)
    or binds to an imported module (`tk = _tkinter`)."""
    with open(os.path.join(MODULE_DIR, name + ".pyi"), encoding="utf-8") as f:
        tree = ast.parse(f.read())
    imported, out = {}, {}
    for node in tree.body:
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            for a in node.names:
                if isinstance(node, ast.Import):
                    get = lambda n=a.name: importlib.import_module(n)
                else:
                    get = lambda m=node.module, n=a.name: getattr(importlib.import_module(m), n)
                imported[a.asname or a.name] = get
                if a.asname == a.name:
                    out[a.name] = ("object", get)
        elif isinstance(node, ast.FunctionDef):
            out[node.name] = ("function", parameters(node.args))
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            out[node.target.id] = ("value", ast.unparse(node.annotation))
        elif isinstance(node, ast.Assign) and isinstance(node.value, ast.Name) and node.value.id in imported:
            for target in node.targets:
                out[target.id] = ("object", imported[node.value.id])
    return {k: v for k, v in out.items() if not k.startswith("_")}


class StubTest(unittest.TestCase):
    def test_stubs_declare_exactly_the_modules_names(self):
        for name in MODULES:
            with self.subTest(name):
                public = {n for n in vars(loaded[name]) if not n.startswith("_")}
                self.assertEqual(set(declared(name)), public)

    def test_entry_points_have_the_modules_parameters_and_defaults(self):
        for name in MODULES:
            for attr, (what, stub) in declared(name).items():
                if what != "function":
                    continue
                with self.subTest(f"{name}.{attr}"):
                    f = getattr(loaded[name], attr)
                    if getattr(f, "__text_signature__", None) in (None, MADE_UP_SIGNATURE):
                        self.skipTest(f"{name}.{attr} gives no signature")
                    signature = inspect.signature(f)
                    got = [(p.name, p.kind, p.default) for p in signature.parameters.values()]
                    self.assertEqual(stub, got)

    def test_values_are_what_the_stubs_say(self):
        for name in MODULES:
            for attr, (what, stub) in declared(name).items():
                with self.subTest(f"{name}.{attr}"):
                    value = getattr(loaded[name], attr)
                    if what == "object":
                        self.assertIs(value, stub())
                    elif what == "value":
                        self.assertIn(stub, VALUE_TYPES, "an annotation this test does not know")
                        self.assertIsInstance(value, VALUE_TYPES[stub])
                    else:
                        self.assertTrue(callable(value))

    def test_a_hosts_use_passes_the_type_checker_and_refused_calls_do_not(self):
        mypy = os.environ.get("ZARN_MYPY") or shutil.which("mypy", path="/usr/bin") or shutil.which("mypy")
        if not mypy:
            self.skipTest("mypy not installed (tools/setup.sh installs it)")
        # mypy runs on its own interpreter: none of this process's preloads, paths or allocator settings.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("PYTHON", "LD_", "ASAN_", "UBSAN_", "LSAN_", "MYPY"))}
        env["MYPYPATH"] = MODULE_DIR
        with tempfile.TemporaryDirectory() as work:
            r = subprocess.run(
                [mypy, "--strict", "--python-version", "3.12", "--no-incremental", "--cache-dir", work, USAGE],
                cwd=work, env=env, capture_output=True, text=True, timeout=HANG_GUARD)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Success", r.stdout)


if __name__ == "__main__":
    unittest.main()
