#include "backtest/engine/bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "backtest/engine/run_config.h"
#include "backtest/engine/stats.h"
#include "strategy/wheel/tables.h"

namespace zarn::backtest {

namespace {

using Maybe = std::optional<Wide>;

Maybe times(const Maybe& w, std::int64_t k) { return w ? w->times(k) : std::nullopt; }
Maybe plus(const Maybe& a, const Maybe& b) { return a && b ? a->plus(*b) : std::nullopt; }

// w <= limit, for a w that is not negative; nothing (an overflow) is beyond any limit.
bool at_most(const Maybe& w, std::int64_t limit) {
    const Maybe d = plus(w, Wide::of(-limit).plus(Wide::of(-1)));
    return d && d->is_negative();
}

std::int64_t magnitude(std::int64_t c) { return c < 0 ? -c : c; }  // cents of an amount to_cents read

// The most one spin can have on the table: every number, six-line and black at its maximum.
Maybe spin_at_most(const RunConfig& c) {
    const auto& l = c.table.limits;
    return plus(plus(Wide::product(l[0], static_cast<std::int64_t>(wheel::kNumbers)), Wide::product(l[4], 12)), Wide::of(l[6]));
}

}  // namespace

std::string cents_money(const Maybe& w) {
    if (!w) return "more than 10^36";
    std::string digits = w->str();
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return digits.substr(0, digits.size() - 2) + "." + digits.substr(digits.size() - 2);
}

std::optional<Wide> most_gained(const RunConfig& c) {
    return plus(Wide::of(magnitude(to_cents(c.goal)->cents)), times(spin_at_most(c), 36));
}

std::string amount_bounds(const RunConfig& c) {
    const std::int64_t opening = magnitude(c.table.opening);
    const std::int64_t goal = magnitude(to_cents(c.goal)->cents), max_loss = magnitude(to_cents(c.max_loss)->cents);
    const std::string exact = cents_money(Wide::of(kExactCents));

    if (opening > kExactCents) return "--balance: " + c.balance.str() + " is beyond the ±" + exact + " a float holds to the cent";
    if (!at_most(Wide::of(opening).plus(Wide::of(goal)), kExactCents))
        return "--goal: the balance and the goal reach " + cents_money(Wide::of(opening).plus(Wide::of(goal))) +
               ", more than the " + exact + " a float holds to the cent";
    if (!at_most(Wide::of(opening).plus(Wide::of(max_loss)), kExactCents))
        return "--max-loss: the balance and the max loss span " + cents_money(Wide::of(opening).plus(Wide::of(max_loss))) +
               ", more than the " + exact + " a float holds to the cent";

    const Maybe spin = spin_at_most(c);
    // The balance a session can reach: past its goal or max loss by one spin paid at 35 to 1 at most.
    const Maybe reach = plus(Wide::of(opening).plus(Wide::of(std::max(goal, max_loss))), times(spin, 36));
    if (!at_most(reach, kExactCents))
        return "--max-bets: with these maxima a spin can stake " + cents_money(spin) + ", and a balance reach " +
               cents_money(reach) + ", more than the " + exact + " a float holds to the cent";
    // The table's account and its sums over a session, for as many spins as the session may play.
    const Maybe session = plus(Wide::of(opening), times(times(spin, static_cast<std::int64_t>(wheel::kNumbers)), c.max_spins));
    if (!at_most(session, std::numeric_limits<std::int64_t>::max()))
        return "--max-spins: over " + std::to_string(c.max_spins) + " spins of at most " + cents_money(spin) +
               " a session's sums could pass what 64-bit cents hold";

    // What the strategy stakes at the top of its progression, on every position, before the table
    // refuses any of it.
    double top = 0.0;
    for (const Money& m : c.params.progression) top = std::max(top, std::fabs(m.to_double()));
    const double bet = std::fabs(c.base_unit.to_double()) * 100.0 * top * 50.0;
    if (!(bet <= static_cast<double>(kExactCents)))
        return "--base-unit: " + c.base_unit.str() + " at the top of the progression stakes more than the " + exact +
               " a float holds to the cent";
    return {};
}

std::string RunConfig::prepare() {
    if (sessions < 0) return "the number of sessions must not be negative";
    if (max_spins < 1) return "--max-spins must be at least 1";
    if (params.progression.empty()) return "the progression needs at least one multiplier";
    const auto opening = to_cents(balance);
    if (!opening) return "the balance " + balance.str() + " is no amount the table can count";
    table.opening = opening->cents;
    for (Money m : {base_unit, goal, max_loss})
        if (!to_cents(m)) return "the amount " + m.str() + " is too large";
    table.history = history.value_or(results && results->history ? *results->history : kDefaultHistory);
    // The session's own cap ends it; a replayed file ends the table's dealing when it runs out.
    table.max_spins = std::numeric_limits<std::int64_t>::max();
    if (results && table.history > static_cast<std::int64_t>(results->numbers.size()))
        return "the results in " + results_path + " do not even cover the table's history of " + std::to_string(table.history);
    if (std::string problem = table.prepare(); !problem.empty()) return problem;
    return amount_bounds(*this);
}

}  // namespace zarn::backtest
