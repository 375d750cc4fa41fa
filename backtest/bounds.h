#pragma once
// The amounts a run may be given: checked before anything plays, so that no account, no sum of a
// session and no balance the strategy keeps can leave what holds it in any session the run can play.

#include <string>

namespace zarn::backtest {

struct RunConfig;

// The strategy keeps its balance in floats: whole cents are exact in them up to 2^53 cents.
inline constexpr long long kExactCents = 9007199254740992LL;

// The first amount out of bounds, naming its option; empty when all are in bounds. Needs the
// table's limits in cents (TableSetup::prepare).
std::string amount_bounds(const RunConfig& config);

}  // namespace zarn::backtest
