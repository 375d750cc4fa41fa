#pragma once
// The name the host shows the strategy by: the drop-down entry the installer adds, the value the form's
// script tests, and the label of its graph, record and e-mail. A macro so that the installer's form
// texts can join it to their literals.

#define ZARN_STRATEGY_LABEL "ZARN Numbers"

namespace zarn {
inline constexpr const char* kStrategyLabel = ZARN_STRATEGY_LABEL;
}  // namespace zarn
