/*
 * Implements the money helpers that follow the interpreter's int and float rules: mixed int/float
 * comparison, true division of 64-bit ints, round() of floats, and float repr(). Errors are thrown
 * as CoreError with the Python kind the interpreter would raise. The comparisons never convert the
 * int to double, which would lose precision beyond 2^53, and instead split the float at its
 * truncation. Both rounding paths aim at the correctly rounded value of the exact binary number.
 */
#include "strategy/core/money.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "strategy/core/failure.h"

namespace zarn {
namespace {

// 2^63: a double at or above it exceeds every int64, and -2^63 is the least int64.
constexpr double kTwo63 = 9223372036854775808.0;

double slow_round(double x, int ndigits) {
    // Correctly rounded fixed-point text of the exact binary value, read back: the interpreter's own way.
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, ndigits);
    // to_chars fails when the fixed text does not fit buf, and x then comes back unrounded.
    if (res.ec != std::errc()) return x;
    double out = x;
    std::from_chars(buf, res.ptr, out);
    return out;
}

}  // namespace

namespace money_detail {

void int_overflow() { throw CoreError(ErrorKind::OverflowError, "integer result does not fit a 64-bit money amount"); }

void float_zero_division() { throw CoreError(ErrorKind::ZeroDivisionError, "float division by zero"); }

// i < d and i == d, exactly, as the interpreter compares an int with a float.
bool int_less_float(std::int64_t i, double d) noexcept {
    if (std::isnan(d)) return false;
    // Beyond the int64 range the answer follows from the sign alone, and NaN compares false both
    // ways.
    if (d >= kTwo63) return true;
    if (d < -kTwo63) return false;
    // Integer parts decide first; if they are equal, the fraction does. With i = 3 and d = 3.5, t
    // = 3 equals i, and 3 < 3.5 holds.
    const double t = std::trunc(d);
    const auto ti = static_cast<std::int64_t>(t);
    if (i != ti) return i < ti;
    return t < d;
}

bool float_less_int(double d, std::int64_t i) noexcept {
    if (std::isnan(d)) return false;
    if (d >= kTwo63) return false;
    if (d < -kTwo63) return true;
    const double t = std::trunc(d);
    const auto ti = static_cast<std::int64_t>(t);
    // With d = -3.5 and i = -3, t = -3 equals i, and d < t gives -3.5 < -3.
    if (i != ti) return ti < i;
    return d < t;
}

bool int_equals_float(std::int64_t i, double d) noexcept {
    // The range test comes before the cast, which keeps the conversion defined.
    if (!std::isfinite(d) || d >= kTwo63 || d < -kTwo63) return false;
    return std::trunc(d) == d && static_cast<std::int64_t>(d) == i;
}

double int_true_divide_wide(std::int64_t a, std::int64_t b) {
    if (b == 0) throw CoreError(ErrorKind::ZeroDivisionError, "division by zero");
    // Where exact_as_double holds for both operands, the direct quotient is used, since IEEE
    // division rounds once.
    if (exact_as_double(a) && exact_as_double(b)) return static_cast<double>(a) / static_cast<double>(b);
    // Long division to 55+ significant bits plus a sticky bit, then one rounding to 53 bits.
    const bool negative = (a < 0) != (b < 0);
    // Negation is done unsigned so that the magnitude of INT64_MIN, 2^63, fits.
    const std::uint64_t ua = a < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
    const std::uint64_t ub = b < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(b) : static_cast<std::uint64_t>(b);
    // Nothing to normalise: the loop below would never reach 55 bits.
    if (ua == 0) return negative ? -0.0 : 0.0;
    std::uint64_t mant = ua / ub;
    std::uint64_t rem = ua % ub;
    int exp2 = 0;
    // Each step appends one quotient bit until mant is at least 2^55, with exp2 counting the
    // shifts and rem holding what remains.
    while (mant < (std::uint64_t{1} << 55)) {
        rem <<= 1;
        const bool bit = rem >= ub;
        if (bit) rem -= ub;
        mant = (mant << 1) | (bit ? 1u : 0u);
        --exp2;
    }
    int bits = 0;
    for (std::uint64_t m = mant; m != 0; m >>= 1) ++bits;
    // mant has at least 56 bits here, so shift is at least 3 and half is a real bit.
    const int shift = bits - 53;
    const std::uint64_t low = mant & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    std::uint64_t top = mant >> shift;
    // Rounds half to even: a nonzero rem means the exact value lies above the halfway point, and
    // an exact tie rounds up only when top is odd.
    if (low > half || (low == half && (rem != 0 || (top & 1u)))) ++top;
    const double magnitude = std::ldexp(static_cast<double>(top), exp2 + shift);
    return negative ? -magnitude : magnitude;
}

// What round_float leaves: ties of the product, large products, ndigits beyond 6, inf and nan.
double round_float_exact(double x, int ndigits) {
    if (!std::isfinite(x) || x == 0.0) return x;
    static constexpr double kScale[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0};
    if (ndigits < 0 || ndigits > 6) return slow_round(x, ndigits < 0 ? 0 : ndigits);
    const double scale = kScale[ndigits];
    // Below 4e15/scale, |y| stays under 2^52, where every half-integer is representable, so diff
    // is exact.
    if (std::fabs(x) >= 4.0e15 / scale) return slow_round(x, ndigits);
    // x * scale = y + err exactly; only a tie of y needs err to decide.
    const double y = x * scale;
    const double err = std::fma(x, scale, -y);
    // nearbyint under the default rounding mode sends ties to even, as round() does.
    double r = std::nearbyint(y);
    const double diff = y - r;
    // A tie of y may not be a tie of the exact product, and err tells which side it lies on. If y
    // is 2.5 but the exact product is slightly above, r goes from 2 to 3.
    if (err != 0.0 && std::fabs(diff) == 0.5) {
        if (diff > 0 && err > 0) r += 1.0;
        else if (diff < 0 && err < 0) r -= 1.0;
    }
    // Keeps the sign of x, so round(-0.4) gives -0.0.
    if (r == 0.0) return std::copysign(0.0, x);
    return r / scale;
}

}  // namespace money_detail

std::string Money::str() const { return is_int_ ? std::to_string(i_) : float_repr(d_); }

// Takes the shortest round-trip digits from to_chars and lays them out like repr(): exponent form
// when decpt is at most -4 or above 16, otherwise fixed notation with at least one digit after the
// point.
std::string float_repr(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    // decpt counts the digits before the decimal point. For 1234.5 the digits are 12345, the
    // exponent is 3 and decpt is 4, so the last branch gives "1234.5".
    const int decpt = exponent + 1;
    const int ndigits = static_cast<int>(digits.size());
    if (decpt <= -4 || decpt > 16) {
        out += digits[0];
        if (ndigits > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        const int mag = exponent < 0 ? -exponent : exponent;
        // The exponent gets at least two digits: 1e-05 and 1e+16.
        if (mag < 10) out += '0';
        out += std::to_string(mag);
    } else if (decpt <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-decpt), '0');
        out += digits;
    } else if (decpt >= ndigits) {
        out += digits;
        out.append(static_cast<std::size_t>(decpt - ndigits), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(decpt));
        out += '.';
        out.append(digits, static_cast<std::size_t>(decpt), std::string::npos);
    }
    return out;
}

}  // namespace zarn
