#pragma once
// A money value with the interpreter's number rules: a Python int (limited to 64 bits; anything
// larger is refused with OverflowError rather than wrapped) or a Python float. An int balance of 100
// stays the int 100 until a float enters, exactly as the host's own arithmetic would have it.

#include <cstdint>
#include <string>

namespace zarn {

class Money {
public:
    constexpr Money() noexcept : is_int_(true), i_(0) {}
    static constexpr Money integer(std::int64_t v) noexcept { return Money(v); }
    static constexpr Money real(double v) noexcept { return Money(v); }

    constexpr bool is_int() const noexcept { return is_int_; }
    constexpr std::int64_t int_value() const noexcept { return i_; }   // only when is_int()
    constexpr double float_value() const noexcept { return d_; }       // only when !is_int()
    // float(x): exact for ints up to 2**53, correctly rounded beyond.
    double to_double() const noexcept { return is_int_ ? static_cast<double>(i_) : d_; }

    friend Money operator+(Money a, Money b);
    friend Money operator-(Money a, Money b);
    friend Money operator*(Money a, Money b);
    friend Money operator/(Money a, Money b);  // true division: always a float
    Money operator-() const;

    // Exact comparison, also between int and float (nan compares unequal to everything).
    friend bool operator==(Money a, Money b) noexcept;
    friend bool operator<(Money a, Money b) noexcept;
    friend bool operator!=(Money a, Money b) noexcept { return !(a == b); }
    friend bool operator>(Money a, Money b) noexcept { return b < a; }
    friend bool operator<=(Money a, Money b) noexcept { return a < b || a == b; }
    friend bool operator>=(Money a, Money b) noexcept { return b < a || a == b; }

    // str(x), as the interpreter prints it.
    std::string str() const;

private:
    constexpr explicit Money(std::int64_t v) noexcept : is_int_(true), i_(v) {}
    constexpr explicit Money(double v) noexcept : is_int_(false), d_(v) {}

    bool is_int_;
    union {
        std::int64_t i_;
        double d_;
    };
};

// round(x, ndigits) for ndigits >= 0: an int stays the same int; a float is rounded on its exact
// binary value to the nearest multiple of 10**-ndigits, ties to even.
Money round(Money x, int ndigits);
double round_float(double x, int ndigits);

// max(a, b) with the interpreter's rule: the first argument wins unless the second is greater.
inline Money py_max(Money a, Money b) { return b > a ? b : a; }

// str(float): the shortest text that reads back as the same float, in the interpreter's layout.
std::string float_repr(double x);

// Python's correctly rounded int / int.
double int_true_divide(std::int64_t a, std::int64_t b);

}  // namespace zarn
