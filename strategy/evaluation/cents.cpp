#include "strategy/evaluation/cents.h"

#include <cmath>
#include <limits>

namespace zarn::evaluation {

// Why the session on doubles holds exactly the double nearest c / 100 after every step, with c the
// cents this type holds: the base unit is the double nearest b / 100, so a stake is within 3 ulps of
// its s cents / 100, and a balance minus a stake, or plus 3 * stake / 2, is within a few ulps of the
// whole cents it stands for. With every amount within 2**45 cents that error, times 100, is below
// 0.03 of a cent: round(x, 2) lands on that whole number of cents, never on a tie, and gives the
// double nearest it. An int session is exact on doubles anyway.

namespace {

constexpr std::int64_t kBound = std::int64_t{1} << 44;  // each amount; sums of two stay within 2**45
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// The balance on doubles that c cents stands for. Its int-or-float kind plays no part in a comparison.
Native balance(std::int64_t c) { return Native(static_cast<double>(c) / 100.0, false); }

// c, when x is the double nearest c / 100 for a c within the bound.
std::optional<std::int64_t> whole_cents(double x) {
    if (!(std::fabs(x) <= static_cast<double>(kBound) / 100.0)) return std::nullopt;  // nan too
    const double c = std::nearbyint(x * 100.0);
    if (c / 100.0 != x) return std::nullopt;
    return static_cast<std::int64_t>(c);
}

// The least balance in [-kBound, kBound] that passes a test which, once passed, stays passed for every
// larger balance (each test compares the balance, and the double nearest c / 100 grows with c); none
// when the bound's ends do not bracket it.
template <class Test>
std::optional<std::int64_t> least_passing(Test&& passes) {
    std::int64_t fails = -kBound, passes_at = kBound;
    if (passes(fails) || !passes(passes_at)) return std::nullopt;
    while (passes_at - fails > 1) {
        const std::int64_t mid = fails + (passes_at - fails) / 2;
        (passes(mid) ? passes_at : fails) = mid;
    }
    return passes_at;
}

}  // namespace

std::optional<CentsSession> in_cents(const Arguments<Native>& a) {
    const auto base = whole_cents(a.base_unit.value);
    if (!base || *base <= 0) return std::nullopt;
    const auto start = whole_cents(round2(a.initial_balance).value);
    if (!start) return std::nullopt;
    const auto not_short = least_passing([&](std::int64_t c) { return !short_of_goal(a, balance(c)); });
    const auto reaching = least_passing([&](std::int64_t c) { return reached(a, balance(c)); });
    if (!not_short || !reaching) return std::nullopt;  // a nan goal never passes
    CentsSession out{{WholeCents::of(*base), {}, *not_short, *reaching}, {WholeCents::of(*start), 0}};
    auto& least = out.arguments.least_affording;
    least.fill(kNever);
    for (std::int64_t loses = 0; loses < kFactorCount; ++loses) {
        const auto affords_at = [&](std::int64_t c) { return affords(a, State<Native>{balance(c), loses}); };
        // No balance short of the goal pays this stake: no session spins with this many losses.
        if (!affords_at(*not_short - 1)) return out;
        // Only counts the loop can spin at come here; their stakes stay within the bound.
        if (kStakeFactor[static_cast<std::size_t>(loses)] > kBound / *base) return std::nullopt;
        const auto from = least_passing(affords_at);
        if (!from) return std::nullopt;  // a limit below the bound: the balance could fall past it
        least[static_cast<std::size_t>(loses)] = *from;
    }
    return std::nullopt;  // a session that could lose 40 times in a row
}

}  // namespace zarn::evaluation
