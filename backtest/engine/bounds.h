#pragma once
// The amounts a run may be given: checked before anything plays, so that no account, no sum of a
// session and no balance the strategy keeps can leave what holds it in any session the run can play.

#include <optional>
#include <string>

#include "backtest/engine/stats.h"
#include "backtest/engine/table_constants.h"

namespace zarn::backtest {

struct RunConfig;

// The strategy keeps its balance in floats of whole units: every cent stays apart in them up to the most
// an amount may be (kMaxAmount, declared with simhost), which every balance a session can reach must
// stay within.
inline constexpr long long kExactCents = kMaxAmount * 100;

// The first amount out of bounds, naming its option; empty when all are in bounds. Needs the
// table's limits in cents (TableSetup::prepare).
std::string amount_bounds(const RunConfig& config);

// The most a session of `config` can end above its opening balance: its goal, passed by one spin paid
// at 35 to 1 at the table's maxima. Nothing when it does not fit the sums' width.
std::optional<Wide> most_gained(const RunConfig& config);

// Cents as an amount: "12.34"; "more than 10^36" for nothing.
std::string cents_money(const std::optional<Wide>& cents);

}  // namespace zarn::backtest
