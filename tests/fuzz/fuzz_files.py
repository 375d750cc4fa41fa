"""read_data_from_file on random bytes, and the installer's three patch operations on random files and
anchors, against models of their rules written here in plain Python."""
import contextlib
import io
import json
import os
import shutil
import tempfile
import unittest

import fuzzing
import ZARN_Numbers

with contextlib.redirect_stdout(io.StringIO()):  # its import patches a host form that is not here
    import Add_strategy_ZARN_Numbers as installer


def model_read(path):
    if os.path.getsize(path) == 0:
        return None
    with open(path, "r") as f:
        return json.loads(f.read())


# ---- random files ---------------------------------------------------------------------------------

JSON_PIECES = [b"{", b"}", b"[", b"]", b",", b":", b'"', b"\\", b"\\u", b"d800", b"null", b"true", b"false",
               b"NaN", b"Infinity", b"-", b"0", b"1e999", b"12", b".5", b" ", b"\n", b"\r\n", b"\r", b"\t",
               b"\xef\xbb\xbf", b"\xff", b"\xc3", b"\xc3\xa9", b"\x00", b'"zarn_progression"', b'"2,4,6"']


def random_json_bytes(rng):
    values = fuzzing.Values(rng, depth=3)
    pick = rng.random()
    if pick < 0.4:
        def plain(v):
            if isinstance(v, (list, tuple)):
                return [plain(x) for x in v]
            if isinstance(v, dict):
                return {str.__str__(k): plain(x) for k, x in v.items()}
            if isinstance(v, str):
                return str.__str__(v)
            if isinstance(v, (bool, int, float)) or v is None:
                return v if type(v) in (bool, int, float) or v is None else int(v)
            return str(rng.randrange(9))
        text = json.dumps(plain(values.value()), ensure_ascii=rng.random() < 0.5,
                          indent=rng.choice([None, 1, "\t"]))
        data = text.encode("utf-8", "surrogatepass")
        if rng.random() < 0.5 and data:  # a mutation: a byte changed, cut, or a piece put in
            i = rng.randrange(len(data))
            data = rng.choice([data[:i], data[:i] + rng.choice(JSON_PIECES) + data[i:], data[:i] + bytes([rng.randrange(256)]) + data[i + 1:]])
        return data
    if pick < 0.5:
        depth = rng.choice([10, 1000, 100000])
        return b"[" * depth + b"]" * rng.choice([depth, 0])
    if pick < 0.55:
        return b""
    return b"".join(rng.choice(JSON_PIECES) for _ in range(rng.randrange(1, 12)))


LINE_PIECES = ["toggleRavlinOptions();", "  toggleRavlinOptions();", "<option>", "</select>", "x", "x ", " ", "",
               "é", "\u2028", "\x0b", "\x0c", "\x1c", "\x85", "<!-- a -->", "\t", "\U0001f3b0"]
ENDS = ["\n", "\r\n", "\r", "\n", ""]


def random_file_bytes(rng):
    if rng.random() < 0.03:
        return None  # no file at all
    out = b""
    for _ in range(rng.randrange(0, 8)):
        line = "".join(rng.choice(LINE_PIECES) for _ in range(rng.randrange(0, 4)))
        out += line.encode("utf-8") + rng.choice(ENDS).encode()
    if rng.random() < 0.1:
        i = rng.randrange(len(out) + 1)
        out = out[:i] + rng.choice([b"\xff", b"\xc3", b"\xed\xa0\x80"]) + out[i:]
    return out


def random_anchor(rng):
    return rng.choice(["toggleRavlinOptions();", "x", "x ", "", "<option>", "\n", "x\n", "\r", "absent", "é",
                       "\ud800", "\u2028", " ", "\x85"])


def random_block(rng):
    return "".join(rng.choice(["\n", "Z", "\r\n", "\r", "é", "<b>", " ", "\ud800", ""]) for _ in range(rng.randrange(0, 5)))


# ---- the patcher's model --------------------------------------------------------------------------

COPIED = {"add_code_after_line": 0, "add_code_after_two_lines": 1, "add_code_after_three_lines": 3}


def model_patch(path, code_to_add, target_line, copied):
    """The printed text and the file's bytes afterwards. A failed write leaves the file as it was."""
    out = io.StringIO()
    try:
        with open(path, "r") as f:
            lines = f.readlines()
        new_lines, found = [], False
        for i, line in enumerate(lines):
            new_lines.append(line)
            if not found and target_line in line:
                if copied == 0:
                    if line.endswith("\n"):
                        new_lines[-1] = line.rstrip("\n")
                elif i + copied < len(lines):
                    new_lines.extend(lines[i + 1:i + 1 + copied])
                new_lines.append(code_to_add)
                found = True
        if not found:
            print(f"Target line '{target_line}' not found in file. Code not added.", file=out)
        else:
            staged = path + ".model"
            try:
                with open(staged, "w") as f:
                    f.writelines(new_lines)
                os.replace(staged, path)
            finally:
                if os.path.exists(staged):
                    os.remove(staged)
    except Exception as e:
        print(f"An error occurred: {e}", file=out)
    return out.getvalue(), contents(path)


def contents(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


class FilesFuzz(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="zarn-fuzz-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.path = os.path.join(self.folder, "form.txt")

    def write(self, data):
        if data is None:
            if os.path.exists(self.path):
                os.remove(self.path)
            return
        with open(self.path, "wb") as f:
            f.write(data)

    def read_fault(self, data):
        self.write(data)
        want = fuzzing.outcome(model_read, self.path)
        got = fuzzing.outcome(ZARN_Numbers.read_data_from_file, self.path)
        if repr(got) != repr(want):
            return f"got {got!r}, the model gives {want!r}"
        return None

    def test_read_data_from_file_follows_the_model(self):
        fuzzing.run(self, "read_data_from_file", 2000, random_json_bytes, self.read_fault)

    def patch_fault(self, case):
        operation, data, block, anchor = case
        self.write(data)
        want = model_patch(self.path, block, anchor, COPIED[operation])
        self.write(data)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            result = getattr(installer, operation)(self.path, block, anchor)
        got = (out.getvalue(), contents(self.path))
        leftovers = sorted(set(os.listdir(self.folder)) - {"form.txt"})
        if result is not None or got != want or leftovers:
            return f"got {result!r}, {got!r} and files {leftovers}; the model gives {want!r}"
        return None

    def test_the_patch_operations_follow_the_model(self):
        fuzzing.run(self, "patch", 3000,
                    lambda rng: (rng.choice(sorted(COPIED)), random_file_bytes(rng), random_block(rng),
                                 random_anchor(rng)),
                    self.patch_fault)


if __name__ == "__main__":
    unittest.main()
