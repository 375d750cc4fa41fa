#pragma once
// The session on doubles: the number type for ints and floats, whose answer is the interpreter's.
//
// Float steps are float steps either way; an int step is exact on doubles as long as every int it
// touches stays within 2**53. prepare() and carries() keep every int-valued argument, balance, stake,
// limit and payout inside that, and a session that would leave it is handed over to the exact type.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "strategy/core/money.h"
#include "strategy/evaluation/simulator.h"

namespace zarn::evaluation {

inline constexpr double kExactBalance = 4503599627370496.0;  // 2**52: balance - stake stays exact
inline constexpr double kExactStake = 1125899906842624.0;    // 2**50: 3 * stake stays exact

// mask ? a : b, for a mask of all ones or all zeros.
inline double pick(std::uint64_t mask, double a, double b) {
    std::uint64_t ua, ub;
    std::memcpy(&ua, &a, sizeof ua);
    std::memcpy(&ub, &b, sizeof ub);
    const std::uint64_t out = (ua & mask) | (ub & ~mask);
    double d;
    std::memcpy(&d, &out, sizeof d);
    return d;
}

// An int or a float of the interpreter, on a double: an int stays an int through + - * and round(),
// and true division makes a float. Division is only ever by 2 here, so it cannot fail.
struct Native {
    double value;
    bool is_int;

    constexpr explicit Native(std::int64_t i) noexcept : value(static_cast<double>(i)), is_int(true) {}
    constexpr Native(double v, bool integer) noexcept : value(v), is_int(integer) {}

    friend Native operator+(Native a, Native b) noexcept { return {a.value + b.value, both_int(a, b)}; }
    friend Native operator-(Native a, Native b) noexcept { return {a.value - b.value, both_int(a, b)}; }
    friend Native operator*(Native a, Native b) noexcept { return {a.value * b.value, both_int(a, b)}; }
    friend Native operator/(Native a, Native b) noexcept { return {a.value / b.value, false}; }
    // Exact between int and float too: every int here is a double without rounding.
    friend bool operator>=(Native a, Native b) noexcept { return a.value >= b.value; }
    friend bool operator<(Native a, Native b) noexcept { return a.value < b.value; }
    friend bool operator==(Native a, Native b) noexcept { return a.value == b.value; }
    // An int-valued x within 2**52 comes back unchanged, as round() leaves an int.
    friend Native round2(Native x) { return {round_float(x.value, 2), x.is_int}; }

    // carries() keeps loses below kFactorCount.
    static Native stake_factor(std::int64_t loses) noexcept { return Native(kStakeFactor[static_cast<std::size_t>(loses)]); }
    static constexpr bool branchless = true;

private:
    static bool both_int(Native a, Native b) noexcept { return static_cast<bool>(a.is_int & b.is_int); }
};

inline State<Native> select(bool won, const State<Native>& win, const State<Native>& loss) noexcept {
    const std::uint64_t lost = static_cast<std::uint64_t>(won) - 1;  // all ones after a loss
    const bool is_int = static_cast<bool>((loss.balance.is_int & !won) | (win.balance.is_int & won));
    return {Native(pick(lost, loss.balance.value, win.balance.value), is_int),
            static_cast<std::int64_t>((static_cast<std::uint64_t>(loss.loses) & lost) |
                                      (static_cast<std::uint64_t>(win.loses) & ~lost))};
}

// Whether the next spin keeps every int exact: its stake factor fits 64 bits, an int balance stays
// within 2**52 and an int stake within 2**50.
inline bool carries(const Arguments<Native>& a, const State<Native>& st) noexcept {
    if (st.loses >= kFactorCount) return false;
    if (st.balance.is_int && !(std::fabs(st.balance.value) <= kExactBalance)) return false;
    const double stake = a.base_unit.value * Native::stake_factor(st.loses).value;
    return !a.base_unit.is_int || std::fabs(stake) <= kExactStake;
}

static_assert(Number<Native>);

// The four arguments on doubles, when every int among them (and the session's limit, goal balance and
// start) stays exact there; otherwise only the interpreter's own objects will do.
std::optional<Arguments<Native>> prepare(Money base_unit, Money initial_balance, Money goal, Money max_loss);

// The native state as the interpreter holds it: an int balance as the int, loses as they are.
inline Money balance_of(const State<Native>& st) {
    return st.balance.is_int ? Money::integer(static_cast<std::int64_t>(st.balance.value)) : Money::real(st.balance.value);
}

}  // namespace zarn::evaluation
