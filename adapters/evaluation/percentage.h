#pragma once
// ZARN_Numbers_Percentage's 10000 sessions, and how a planning function calls another one of ours.

#include "adapters/frame/entry.h"
#include "adapters/frame/pacer.h"
#include "pyapi/pyapi.h"

namespace zarn::adapters {

struct PercentageArgs {
    pyapi::handle base_unit, initial_balance, goal, max_loss, username;
};

// The share of 10000 sessions, through the module's ZARN_Numbers_Simulator, that answer "yes".
double percentage(pyapi::handle module, const PercentageArgs& a, bool quiet, Pacer& pacer);

}  // namespace zarn::adapters
