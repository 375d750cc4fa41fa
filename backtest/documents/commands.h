#pragma once
// What the command line and the local server share: the settings checked as a run checks them and the
// exact solve's document, so that both give the same answer with the same messages.

#include <nlohmann/json.hpp>

#include "backtest/analyses/exact.h"
#include "backtest/engine/run_config.h"

namespace zarn::backtest {

// Refuses the first setting no session could sensibly be played with (BadInput), fills the table's
// derived values and gives the config as the documents show it.
nlohmann::json prepared(RunConfig& c);

// The exact document of a prepared config, timed; BadInput("exact: ...") when it cannot be solved.
nlohmann::json exact_solved(const RunConfig& config, const nlohmann::json& config_json, const ExactOptions& options = {});

}  // namespace zarn::backtest
