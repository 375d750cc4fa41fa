"""Checks what the Money fuzzer computed against the interpreter itself: str(), round(x, n), + - * /,
unary minus, max() and comparisons, ints beyond 64 bits refused with OverflowError."""
import math
import struct
import sys

INT64 = range(-2 ** 63, 2 ** 63)


def value(token):
    kind, text = token.split(":", 1)
    if kind == "i":
        return int(text)
    if kind == "f":
        return struct.unpack("<d", bytes.fromhex(text)[::-1])[0]
    raise ValueError(token)


def same(got, want):
    """Exactly the same Python value: type, sign of zero, and any NaN for NaN."""
    if type(got) is not type(want):
        return False
    if isinstance(want, float):
        return (math.isnan(got) and math.isnan(want)) or struct.pack("<d", got) == struct.pack("<d", want)
    return got == want


def expected(op, a, b):
    try:
        if op == "+": r = a + b
        elif op == "-": r = a - b
        elif op == "*": r = a * b
        elif op == "/": r = a / b
        elif op == "n": r = -a
        else: r = max(a, b)
    except ZeroDivisionError:
        return "E:ZeroDivisionError"
    if type(r) is int and r not in INT64:
        return "E:OverflowError"
    return r


def check_line(line):
    parts = line.split(" ")
    if parts[0] == "R":
        x, n, r, text = value(parts[1]), int(parts[2]), value(parts[3]), " ".join(parts[4:])
        if text != str(x):
            return f"str({x!r}) is {str(x)!r}, Money gives {text!r}"
        if not same(r, round(x, n)):
            return f"round({x!r}, {n}) is {round(x, n)!r}, Money gives {r!r}"
    elif parts[0] == "C":
        a, b = value(parts[1]), value(parts[2])
        if (int(parts[3]), int(parts[4])) != (int(a < b), int(a == b)):
            return f"{a!r} < {b!r} is {a < b}, == is {a == b}; Money gives {parts[3]} and {parts[4]}"
    else:
        a, b = value(parts[1]), value(parts[2])
        want = expected(parts[0], a, b)
        got = parts[3] if parts[3].startswith("E:") else value(parts[3])
        if isinstance(want, str) or isinstance(got, str):
            if want != got:
                return f"{parts[0]} of {a!r} and {b!r} is {want!r}, Money gives {got!r}"
        elif not same(got, want):
            return f"{parts[0]} of {a!r} and {b!r} is {want!r}, Money gives {got!r}"
    return None


def main(path):
    checked, faults = 0, []
    with open(path) as f:
        for line in f:
            fault = check_line(line.rstrip("\n"))
            checked += 1
            if fault and len(faults) < 20:
                faults.append(fault)
    print(f"fuzz money: {checked} operations checked against the interpreter")
    for fault in faults:
        print("  " + fault)
    return 1 if faults or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
