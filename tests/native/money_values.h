#pragma once
// Amounts as the host passes them, in a test's own short spelling: I(5) is the int 5, F(0.5) the float
// 0.5. Which of the two an amount is changes what it prints and how it adds up, so a case names it.

#include <cstdint>

#include "strategy/core/money.h"

namespace zarn::testing {

inline Money I(std::int64_t v) { return Money::integer(v); }
inline Money F(double v) { return Money::real(v); }

}  // namespace zarn::testing
