"""Patches a fresh copy of our host form by importing the built installer against it.

    patch_form.py OUTPUT_FOLDER

The folder is emptied first. Any message from the installer fails the run: on our form every
anchor is there and every file can be rewritten.
"""
import contextlib
import io
import os
import shutil
import sys

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixture")


def main(out):
    shutil.rmtree(out, ignore_errors=True)
    shutil.copytree(FIXTURE, out)
    printed = io.StringIO()
    sys._MEIPASS = out  # where a frozen host would have unpacked its form
    with contextlib.redirect_stdout(printed):
        import Add_strategy_ZARN_Numbers  # noqa: F401  (the import is the installation)
    if printed.getvalue():
        sys.exit("the installer reported:\n" + printed.getvalue())
    print("patched form in", out)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
