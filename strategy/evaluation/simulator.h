#pragma once
// One simulated session of the planning functions, computed on doubles.
//
// The host hands us Python ints and floats and expects the interpreter's answer. Float steps are
// float steps either way; an int step is exact on doubles as long as every int it touches stays
// within 2**53. The bounds below keep every int-valued balance, stake, limit and payout inside that,
// and a session that leaves them hands its state over to the caller's exact path.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "strategy/core/money.h"

namespace zarn::evaluation {

inline constexpr double kExactBalance = 4503599627370496.0;  // 2**52: balance - stake stays exact
inline constexpr double kExactStake = 1125899906842624.0;    // 2**50: 3 * stake stays exact

// round(x, 2), as zarn::round_float gives it, without its calls on the common path: the product x * 100
// is rounded to an integer by the add-and-subtract of 1.5 * 2**52 (nearest, ties to even), and only a
// product that lands on a tie, where the exact value decides, goes to round_float.
inline double round_cents(double x) {
    const double y = x * 100.0;
    if (!(std::fabs(y) < 2251799813685248.0)) return round_float(x, 2);  // 2**51; inf and nan too
    constexpr double shifter = 6755399441055744.0;                       // 1.5 * 2**52
    const double r = (y + shifter) - shifter;
    if (std::fabs(y - r) == 0.5) return round_float(x, 2);
    if (r == 0.0) return std::copysign(0.0, x);
    return r / 100.0;
}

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

// 2 * 3**loses for every loss count whose factor is a 64-bit int.
inline constexpr int kFactorCount = 40;
inline constexpr std::array<std::int64_t, kFactorCount> kStakeFactor = [] {
    std::array<std::int64_t, kFactorCount> factors{};
    std::int64_t f = 2;
    for (int loses = 0; loses < kFactorCount; ++loses) {
        factors[static_cast<std::size_t>(loses)] = f;
        if (loses + 1 < kFactorCount) f *= 3;
    }
    return factors;
}();
static_assert(kStakeFactor[kFactorCount - 1] == 8105110306037952534);  // 2 * 3**39

// The four arguments of a session, ready for the loop. Only ints and floats that keep their
// int steps exact on doubles get one.
struct Session {
    static std::optional<Session> prepare(Money base_unit, Money initial_balance, Money goal, Money max_loss);

    double base_unit;
    bool base_is_int;
    double limit;   // initial_balance - max_loss
    double target;  // initial_balance + goal
    double start;   // round(initial_balance, 2)
    bool start_is_int;
};

// Where the loop stands at the top of a spin: enough to carry on exactly elsewhere.
struct SimState {
    double balance;
    bool balance_is_int;  // still the int the interpreter would hold
    std::int64_t loses;
};

enum class Verdict { yes, no, handover };

struct Outcome {
    Verdict verdict;
    SimState state;  // for a handover: the state before the spin that could not be done here
};

// Plays the session; spin() draws one result and answers whether it won. A zero base unit would
// spin forever without moving the balance, so it answers "no" as soon as the first spin would start.
template <class Spin>
Outcome simulate(const Session& s, Spin&& spin) {
    SimState st{s.start, s.start_is_int, 0};
    for (;;) {
        if (st.loses >= kFactorCount) return {Verdict::handover, st};
        if (st.balance_is_int && !(std::fabs(st.balance) <= kExactBalance)) return {Verdict::handover, st};
        const double stake = s.base_unit * static_cast<double>(kStakeFactor[static_cast<std::size_t>(st.loses)]);
        if (s.base_is_int && !(std::fabs(stake) <= kExactStake)) return {Verdict::handover, st};
        if (!(st.balance >= s.limit + stake) || !(st.balance < s.target)) break;
        if (s.base_unit == 0.0) return {Verdict::no, st};
        const double after = round_cents(st.balance - stake);
        // A draw cannot be predicted, so it picks the next state without a branch.
        const bool won = spin();
        const std::uint64_t lost = static_cast<std::uint64_t>(won) - 1;  // all ones after a loss
        st.balance = pick(lost, after, round_cents(after + 3.0 * stake / 2.0));
        st.balance_is_int = st.balance_is_int & s.base_is_int & !won;
        st.loses = static_cast<std::int64_t>(static_cast<std::uint64_t>(st.loses + 1) & lost);
    }
    return {st.balance >= s.target ? Verdict::yes : Verdict::no, st};
}

}  // namespace zarn::evaluation
