"""Writes the interpreter's own answers for Money to compare against: str(), round(x, 2),
round(x, 4), int/float comparisons and int true division, one case per line."""
import random
import struct
import sys

rng = random.Random(20261216)


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def floats():
    specials = [0.0, -0.0, float("inf"), float("-inf"), float("nan"), 0.125, 0.375, 2.675, 1.005, 0.5, 1.5,
                2.5, 0.005, 0.015, 0.025, 1e-05, 1e-04, 1e16, 1e15, 123456789012345678.0, 5e-324, 1.7976931348623157e308,
                2.2250738585072014e-308, 100.0, 9007199254740993.0, 4.5e15, 4.0e13, 4.0e11, 0.1, 0.2, 0.3, 1 / 3]
    for x in specials:
        yield x
        yield -x
    for _ in range(40000):  # arbitrary bit patterns: every exponent
        yield struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
    for _ in range(40000):  # money-like values, many of them near ties
        cents = rng.randrange(-10**9, 10**9)
        yield cents / 1000 + rng.choice([0.0, 0.0005, 0.00005, 1e-12])
    for _ in range(20000):
        yield rng.uniform(-1, 1) * 10 ** rng.randint(-8, 20)


def main(path):
    with open(path, "w") as out:
        n = 0
        for x in floats():
            if x != x and bits(x) != bits(float("nan")):
                x = float("nan")
            out.write(f"F {bits(x):016x} {x!r} {round(x, 2)!r} {round(x, 4)!r}\n")
            n += 1
        for _ in range(20000):
            i = rng.choice([rng.randrange(-2**63, 2**63), rng.randrange(-2**54, 2**54), rng.randrange(-1000, 1000)])
            d = rng.choice([float(i), float(i) + rng.choice([-1.0, 1.0, 0.5, -0.5]), rng.uniform(-2**64, 2**64),
                            float(i + rng.randrange(-3, 4))])
            out.write(f"C {i} {bits(d):016x} {int(i < d)} {int(i == d)} {int(d < i)}\n")
        for _ in range(20000):
            a = rng.choice([rng.randrange(-2**63, 2**63), rng.randrange(-2**60, 2**60), rng.randrange(-10**6, 10**6)])
            b = rng.choice([rng.randrange(1, 2**63), rng.randrange(1, 1000), 3, 2]) * rng.choice([1, -1])
            out.write(f"D {a} {b} {bits(a / b):016x}\n")
    print(f"{n} float cases written to {path}")


if __name__ == "__main__":
    main(sys.argv[1])
