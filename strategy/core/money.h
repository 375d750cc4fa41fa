#pragma once
// A money value with the interpreter's number rules: a Python int (limited to 64 bits; anything
// larger is refused with OverflowError rather than wrapped) or a Python float. An int balance of 100
// stays the int 100 until a float enters, exactly as the host's own arithmetic would have it.

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <string>

namespace zarn {

namespace money_detail {
// The rare paths, out of line: the errors, and exact work that needs more than one instruction.
[[noreturn]] void int_overflow();
[[noreturn]] void float_zero_division();
bool int_less_float(std::int64_t i, double d) noexcept;
bool float_less_int(double d, std::int64_t i) noexcept;
bool int_equals_float(std::int64_t i, double d) noexcept;
double int_true_divide_wide(std::int64_t a, std::int64_t b);
double round_float_exact(double x, int ndigits);

inline constexpr std::int64_t kExactInt = std::int64_t{1} << 53;  // every int within is a double as it is
inline bool exact_as_double(std::int64_t i) noexcept { return i >= -kExactInt && i <= kExactInt; }

inline std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
#if defined(__GNUC__) || defined(__clang__)
    if (__builtin_add_overflow(a, b, &r)) int_overflow();
#else
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    if ((b > 0 && a > kMax - b) || (b < 0 && a < kMin - b)) int_overflow();
    r = a + b;
#endif
    return r;
}

inline std::int64_t sub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
#if defined(__GNUC__) || defined(__clang__)
    if (__builtin_sub_overflow(a, b, &r)) int_overflow();
#else
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    if ((b < 0 && a > kMax + b) || (b > 0 && a < kMin + b)) int_overflow();
    r = a - b;
#endif
    return r;
}

inline std::int64_t mul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
#if defined(__GNUC__) || defined(__clang__)
    if (__builtin_mul_overflow(a, b, &r)) int_overflow();
#else
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    if (a == 0 || b == 0) return 0;
    const bool overflow = a > 0 ? (b > 0 ? a > kMax / b : b < kMin / a) : (b > 0 ? a < kMin / b : b < kMax / a);
    if (overflow) int_overflow();
    r = a * b;
#endif
    return r;
}
}  // namespace money_detail

class Money {
public:
    constexpr Money() noexcept : is_int_(true), i_(0) {}
    static constexpr Money integer(std::int64_t v) noexcept { return Money(v); }
    static constexpr Money real(double v) noexcept { return Money(v); }

    constexpr bool is_int() const noexcept { return is_int_; }
    constexpr std::int64_t int_value() const noexcept { return i_; }  // only when is_int()
    constexpr double float_value() const noexcept { return d_; }      // only when !is_int()
    // float(x): exact for ints up to 2**53, correctly rounded beyond.
    double to_double() const noexcept { return is_int_ ? static_cast<double>(i_) : d_; }

    // Inline, with the common cases first: two ints within 64 bits, two floats.
    friend Money operator+(Money a, Money b) {
        if (a.is_int_ && b.is_int_) return Money(money_detail::add(a.i_, b.i_));
        return Money(a.to_double() + b.to_double());
    }
    friend Money operator-(Money a, Money b) {
        if (a.is_int_ && b.is_int_) return Money(money_detail::sub(a.i_, b.i_));
        return Money(a.to_double() - b.to_double());
    }
    friend Money operator*(Money a, Money b) {
        if (a.is_int_ && b.is_int_) return Money(money_detail::mul(a.i_, b.i_));
        return Money(a.to_double() * b.to_double());
    }
    friend Money operator/(Money a, Money b);  // true division: always a float
    Money operator-() const {
        if (is_int_) return Money(money_detail::sub(0, i_));
        return Money(-d_);
    }

    // Exact comparison, also between int and float (nan compares unequal to everything).
    friend bool operator==(Money a, Money b) noexcept {
        if (a.is_int_ == b.is_int_) return a.is_int_ ? a.i_ == b.i_ : a.d_ == b.d_;
        return a.is_int_ ? equal_int_float(a.i_, b.d_) : equal_int_float(b.i_, a.d_);
    }
    friend bool operator<(Money a, Money b) noexcept {
        if (a.is_int_ == b.is_int_) return a.is_int_ ? a.i_ < b.i_ : a.d_ < b.d_;
        if (a.is_int_) {
            return money_detail::exact_as_double(a.i_) ? static_cast<double>(a.i_) < b.d_
                                                       : money_detail::int_less_float(a.i_, b.d_);
        }
        return money_detail::exact_as_double(b.i_) ? a.d_ < static_cast<double>(b.i_) : money_detail::float_less_int(a.d_, b.i_);
    }
    friend bool operator!=(Money a, Money b) noexcept { return !(a == b); }
    friend bool operator>(Money a, Money b) noexcept { return b < a; }
    friend bool operator<=(Money a, Money b) noexcept {
        if (a.is_int_ == b.is_int_) return a.is_int_ ? a.i_ <= b.i_ : a.d_ <= b.d_;
        return a < b || a == b;
    }
    friend bool operator>=(Money a, Money b) noexcept {
        if (a.is_int_ == b.is_int_) return a.is_int_ ? a.i_ >= b.i_ : a.d_ >= b.d_;
        return b < a || a == b;
    }

    // str(x), as the interpreter prints it.
    std::string str() const;

private:
    constexpr explicit Money(std::int64_t v) noexcept : is_int_(true), i_(v) {}
    constexpr explicit Money(double v) noexcept : is_int_(false), d_(v) {}

    static bool equal_int_float(std::int64_t i, double d) noexcept {
        return money_detail::exact_as_double(i) ? static_cast<double>(i) == d : money_detail::int_equals_float(i, d);
    }

    bool is_int_;
    union {
        std::int64_t i_;
        double d_;
    };
};

// round(x, ndigits) for ndigits >= 0: an int stays the same int; a float is rounded on its exact
// binary value to the nearest multiple of 10**-ndigits, ties to even.
//
// The common path makes no calls: the product y = x * 10**ndigits is rounded to an integer r by the
// add-and-subtract of 1.5 * 2**52 (to nearest, ties to even; exact while |y| < 2**51). Rounding is
// monotone, so the exact product lies on the same side of every half-integer as y, or y sits on one:
// only then, and beyond 2**51, does the exact value decide, out of line. (Were the compiler to fuse
// x * 10**ndigits into the addition, r would be the exact product's own rounding: the same answer.)
inline double round_float(double x, int ndigits) {
    static constexpr double kScale[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0};
    if (ndigits >= 0 && ndigits <= 6) {
        const double scale = kScale[ndigits];
        const double y = x * scale;
        if (std::fabs(y) < 2251799813685248.0) {            // 2**51; nan and inf fail
            constexpr double shifter = 6755399441055744.0;  // 1.5 * 2**52
            const double r = (y + shifter) - shifter;
            if (std::fabs(y - r) != 0.5) return r == 0.0 ? std::copysign(0.0, x) : r / scale;
        }
    }
    return money_detail::round_float_exact(x, ndigits);
}

inline Money round(Money x, int ndigits) {
    if (x.is_int()) return x;
    return Money::real(round_float(x.float_value(), ndigits));
}

// max(a, b) with the interpreter's rule: the first argument wins unless the second is greater.
inline Money py_max(Money a, Money b) { return b > a ? b : a; }

// Whether two amounts are the same value as the interpreter keeps them: the same kind and equal. 1 and
// 1.0 are equal numbers but not the same value (they print and add differently).
inline bool same_value(Money a, Money b) noexcept { return a.is_int() == b.is_int() && a == b; }

// An amount compared by same_value, ints before floats, then by value: a member that lets an ordering
// defaulted over it tell 1 and 1.0 apart. It is used as the Money it holds.
class Exactly {
public:
    constexpr Exactly() noexcept = default;
    constexpr Exactly(Money m) noexcept : m_(m) {}
    constexpr operator Money() const noexcept { return m_; }
    friend bool operator==(Exactly a, Exactly b) noexcept { return same_value(a.m_, b.m_); }
    friend std::partial_ordering operator<=>(Exactly a, Exactly b) noexcept {
        if (a.m_.is_int() != b.m_.is_int()) return a.m_.is_int() ? std::partial_ordering::less : std::partial_ordering::greater;
        return a.m_.is_int() ? a.m_.int_value() <=> b.m_.int_value() : a.m_.float_value() <=> b.m_.float_value();
    }

private:
    Money m_;
};

// str(float): the shortest text that reads back as the same float, in the interpreter's layout.
std::string float_repr(double x);

// Python's correctly rounded int / int.
inline double int_true_divide(std::int64_t a, std::int64_t b) {
    if (b != 0 && money_detail::exact_as_double(a) && money_detail::exact_as_double(b)) {
        return static_cast<double>(a) / static_cast<double>(b);
    }
    return money_detail::int_true_divide_wide(a, b);
}

inline Money operator/(Money a, Money b) {
    if (a.is_int() && b.is_int()) return Money::real(int_true_divide(a.int_value(), b.int_value()));
    const double divisor = b.to_double();
    if (divisor == 0.0) money_detail::float_zero_division();
    return Money::real(a.to_double() / divisor);
}

}  // namespace zarn
