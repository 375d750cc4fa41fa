# Types of the installer module: importing it patches the host's form files beside it.
import os as os
import sys as sys
from os import PathLike

_Path = str | bytes | PathLike[str] | PathLike[bytes]

# Each inserts code_to_add after the first line that contains target_line and rewrites the file; a
# failure is printed, never raised.
def add_code_after_line(file_path: _Path, code_to_add: str, target_line: str) -> None: ...
def add_code_after_two_lines(file_path: _Path, code_to_add: str, target_line: str) -> None: ...
def add_code_after_three_lines(file_path: _Path, code_to_add: str, target_line: str) -> None: ...

# The blocks inserted into the form page and its script, and where those files are.
code1: str
code2: str
code3: str
code4: str
base_path: str
file_path_html: str
file_path_js: str
