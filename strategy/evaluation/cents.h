#pragma once
// The session in whole cents on 64-bit ints: the fast number type for ints, and floats on whole cents.
//
// On doubles every balance of such a session is round(x, 2) of an x within a tiny fraction of a cent
// of a whole number of cents c, so it is exactly the double nearest c / 100 (see in_cents()): the
// session can be carried as c. Its arithmetic is then exact integer arithmetic. Its comparisons are
// not: the doubles compare with the limit and the goal worked out in floating point (0.1 + 0.2 is
// above 0.3), so the three tests on the balance are tables of cents, each entry worked out by the
// doubles' own test on the balances next to it.

#include <array>
#include <cstdint>
#include <optional>

#include "strategy/evaluation/native.h"
#include "strategy/evaluation/simulator.h"

namespace zarn::evaluation {

// An amount in whole cents. N(k), the int k, is 100 k cents. The loop only multiplies by whole
// numbers of units (the stake factor, 3) and divides by 2 a product of 3 and an even number of
// cents (every stake is 2 * 3**loses base units): * is exact when either factor is whole units, and
// / when the divisor is whole units that divide the cents. Both are written so that a constant
// factor or divisor folds into one instruction or two.
struct WholeCents {
    std::int64_t cents;

    constexpr explicit WholeCents(std::int64_t units) noexcept : cents(units * 100) {}
    static constexpr WholeCents of(std::int64_t c) noexcept {
        WholeCents x(0);
        x.cents = c;
        return x;
    }

    friend constexpr WholeCents operator+(WholeCents a, WholeCents b) noexcept { return of(a.cents + b.cents); }
    friend constexpr WholeCents operator-(WholeCents a, WholeCents b) noexcept { return of(a.cents - b.cents); }
    friend constexpr WholeCents operator*(WholeCents a, WholeCents b) noexcept {
        return of(a.cents / 100 * b.cents + a.cents % 100 * (b.cents / 100));
    }
    friend constexpr WholeCents operator/(WholeCents a, WholeCents b) noexcept { return of(a.cents / (b.cents / 100)); }
    friend constexpr bool operator>=(WholeCents a, WholeCents b) noexcept { return a.cents >= b.cents; }
    friend constexpr bool operator<(WholeCents a, WholeCents b) noexcept { return a.cents < b.cents; }
    friend constexpr bool operator==(WholeCents a, WholeCents b) noexcept { return a.cents == b.cents; }
    friend constexpr WholeCents round2(WholeCents x) noexcept { return x; }  // whole cents already

    // Only asked for loss counts whose stake in_cents() has bounded.
    static constexpr WholeCents stake_factor(std::int64_t loses) noexcept {
        return WholeCents(kStakeFactor[static_cast<std::size_t>(loses)]);
    }
    static constexpr bool branchless = true;
};

// What the loop needs of the arguments in cents: the base unit, and the three tests as thresholds.
template <>
struct Arguments<WholeCents> {
    WholeCents base_unit;
    // By loss count, the least balance that affords(); from the first count at which no balance short
    // of the goal can pay the stake (the loop stops there whatever the balance), more than any balance.
    std::array<std::int64_t, kFactorCount> least_affording;
    std::int64_t least_not_short;  // the least balance that is not short_of_goal()
    std::int64_t least_reaching;   // the least balance that reached() the goal
};

inline bool affords(const Arguments<WholeCents>& a, const State<WholeCents>& s) noexcept {
    return s.balance.cents >= a.least_affording[static_cast<std::size_t>(s.loses)];
}
inline bool short_of_goal(const Arguments<WholeCents>& a, WholeCents balance) noexcept {
    return balance.cents < a.least_not_short;
}
inline bool reached(const Arguments<WholeCents>& a, WholeCents balance) noexcept { return balance.cents >= a.least_reaching; }

inline State<WholeCents> select(bool won, const State<WholeCents>& win, const State<WholeCents>& loss) noexcept {
    const std::uint64_t lost = static_cast<std::uint64_t>(won) - 1;  // all ones after a loss
    const auto pick_int = [lost](std::int64_t a, std::int64_t b) {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(a) & lost) | (static_cast<std::uint64_t>(b) & ~lost));
    };
    return {WholeCents::of(pick_int(loss.balance.cents, win.balance.cents)), pick_int(loss.loses, win.loses)};
}

// in_cents() bounds every balance and stake the session can reach, and the loss count below the
// tables' end: every spin can be done.
inline bool carries(const Arguments<WholeCents>&, const State<WholeCents>&) noexcept { return true; }

static_assert(Number<WholeCents>);

struct CentsSession {
    Arguments<WholeCents> arguments;
    State<WholeCents> start;
};

// The session of `native` in cents, when it is one: a positive base unit on whole cents, a start on
// whole cents, and every balance and stake it can reach within 2**45 cents, where the doubles' error
// stays far below half a cent. Otherwise nothing, and the doubles play it.
std::optional<CentsSession> in_cents(const Arguments<Native>& native);

}  // namespace zarn::evaluation
