#pragma once
// The balance of the first sessions of a run, spin by spin, for the pages' fan chart: the bands
// every tenth of them lie in and a few of the sessions themselves. The same sessions whatever shard
// or thread count played the run, so a merged result shows the same chart.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "backtest/engine/run_config.h"

namespace zarn::backtest {

// {"sessions", "spins" (the x values), "bands" {"5","25","50","75","95"} and "paths" (cents)}.
// Every session up to 2000 (a longer run shows its first 2000: the sample is replayed with a trace), so that for such runs the bands end on the final balances' quantiles.
nlohmann::json balance_sample(const RunConfig& config, std::int64_t count = 2000, std::size_t paths = 5);

}  // namespace zarn::backtest
