// libFuzzer target for Money: each input is a short program of operations on ints and floats. Every
// result goes to the file named by ZARN_MONEY_CASES_OUT, one line per operation, for check_money.py
// to compare with the interpreter; what needs no interpreter (str() reads back as the same float,
// rounding twice changes nothing) is checked here at once.

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "strategy/core/failure.h"
#include "strategy/core/money.h"

namespace {

using zarn::Money;

// Opened once on first use in append mode, so the lines from every input of a run collect in one
// file. With ZARN_MONEY_CASES_OUT unset it stays null, every write below is skipped, and the
// in-process checks still run.
FILE* out() {
    static FILE* f = [] {
        const char* path = std::getenv("ZARN_MONEY_CASES_OUT");
        return path ? std::fopen(path, "a") : nullptr;
    }();
    return f;
}

// Ints print as "i:" and their decimal value, floats as "f:" and the 16 hex digits of their bit
// pattern. The checker therefore compares floats bit for bit, telling -0.0 from 0.0 and keeping
// NaN payloads; 40 bytes hold either form with its terminator.
std::string text(Money m) {
    char buf[40];
    if (m.is_int()) std::snprintf(buf, sizeof buf, "i:%" PRId64, m.int_value());
    else std::snprintf(buf, sizeof buf, "f:%016" PRIx64, std::bit_cast<std::uint64_t>(m.float_value()));
    return buf;
}

const char* kind_name(zarn::ErrorKind k) {
    switch (k) {
        case zarn::ErrorKind::OverflowError: return "OverflowError";
        case zarn::ErrorKind::ZeroDivisionError: return "ZeroDivisionError";
        default: return "other";
    }
}

// Floats where the rules have their edges: ties in cents, the fast path's bounds, specials.
double pick_float(FuzzedDataProvider& in) {
    static constexpr double kEdges[] = {0.125,
                                        0.375,
                                        2.675,
                                        1.005,
                                        0.005,
                                        0.015,
                                        4.0e13,
                                        4.0e11,
                                        1e16,
                                        1e22,
                                        5e-324,
                                        2.2250738585072014e-308,
                                        1.7976931348623157e308,
                                        9007199254740993.0,
                                        0.5};
    // Five float sources: any bit pattern (NaNs, infinities and subnormals included), thousandths
    // of an int32, a signed edge value, hundredths of an int64 that reach far past the fast path,
    // and an int32 scaled by a power of two wide enough to underflow to zero or overflow to
    // infinity.
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: return std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
        case 1: return static_cast<double>(in.ConsumeIntegral<std::int32_t>()) / 1000.0;
        case 2: return kEdges[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kEdges) - 1)] * (in.ConsumeBool() ? 1.0 : -1.0);
        case 3: return static_cast<double>(in.ConsumeIntegral<std::int64_t>()) / 100.0;
        default:
            return std::ldexp(static_cast<double>(in.ConsumeIntegral<std::int32_t>()),
                              in.ConsumeIntegralInRange<int>(-1080, 1030));
    }
}

// Half the picks are floats; ints come from the full int64 range, where sums and products
// overflow, from a small range near zero, or from int32.
Money pick(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return Money::real(pick_float(in));
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: return Money::integer(in.ConsumeIntegral<std::int64_t>());
        case 1: return Money::integer(in.ConsumeIntegralInRange<std::int64_t>(-1000, 1000));
        default: return Money::integer(in.ConsumeIntegral<std::int32_t>());
    }
}

// Checks that need no interpreter: a finite float's repr parses back to the same bits, and
// rounding the result r again to the same ndigits leaves r unchanged, except when r is NaN.
void check_alone(Money x, int ndigits, Money r) {
    if (!x.is_int() && std::isfinite(x.float_value())) {
        const std::string s = zarn::float_repr(x.float_value());
        double back = 0;
        std::from_chars(s.data(), s.data() + s.size(), back);
        if (std::bit_cast<std::uint64_t>(back) != std::bit_cast<std::uint64_t>(x.float_value())) std::abort();
    }
    const Money again = zarn::round(r, ndigits);
    if (text(again) != text(r) && !(std::isnan(r.to_double()))) std::abort();
}

template <class F>
void binary(FILE* f, char op, Money a, Money b, F&& compute) {
    std::string result;
    try {
        result = text(compute());
    } catch (const zarn::CoreError& e) {
        result = std::string("E:") + kind_name(e.kind());
    }
    if (f) std::fprintf(f, "%c %s %s %s\n", op, text(a).c_str(), text(b).c_str(), result.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    FILE* f = out();
    // One operation per round until the input is spent; bytes may run out inside a round, where
    // the provider hands back its lowest values, so the round still completes.
    while (in.remaining_bytes() > 0) {
        const Money a = pick(in), b = pick(in);
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0: {  // str() and round(x, n): mostly the cents and the progression's 4 decimals
                // Half the time ndigits is 2 or 4, otherwise anything from 0 to 400.
                const int n = in.ConsumeBool() ? (in.ConsumeBool() ? 2 : 4) : in.ConsumeIntegralInRange<int>(0, 400);
                const Money r = zarn::round(a, n);
                check_alone(a, n, r);
                if (f) std::fprintf(f, "R %s %d %s %s\n", text(a).c_str(), n, text(r).c_str(), a.str().c_str());
                break;
            }
            case 1:
                binary(f, '+', a, b, [&] { return a + b; });
                binary(f, '-', a, b, [&] { return a - b; });
                break;
            case 2:
                binary(f, '*', a, b, [&] { return a * b; });
                binary(f, '/', a, b, [&] { return a / b; });
                break;
            case 3:
                // Negation has one operand, so a fills both operand places on the line.
                binary(f, 'n', a, a, [&] { return -a; });
                binary(f, 'M', a, b, [&] { return zarn::py_max(a, b); });
                break;
            default:
                // Writes whether a < b and whether a == b, each as 1 or 0.
                if (f) std::fprintf(f, "C %s %s %d %d\n", text(a).c_str(), text(b).c_str(), a < b ? 1 : 0, a == b ? 1 : 0);
                break;
        }
    }
    // Flushed after each input so its lines are on disk before a later input can abort the
    // process.
    if (f) std::fflush(f);
    return 0;
}
