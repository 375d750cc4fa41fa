#pragma once
// A run's configuration and one session's row: what the runner is given and what it gives back for
// each session, below everything that plays, plans, checks or shows a run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "backtest/engine/stats.h"
#include "backtest/engine/table.h"
#include "backtest/engine/wheel.h"
#include "strategy/session/session.h"

namespace zarn::backtest {

// What a run plays. Its defaults have one home, the options as typed (settings.h: run_config(OptionTexts{})
// gives a run with every default), which set every field; none is kept here too.
struct RunConfig {
    session::Params params;
    Money base_unit;  // as typed; the session stakes float() of it
    Money balance, goal, max_loss;
    TableSetup table;
    std::uint64_t seed = 0;
    std::shared_ptr<const Results> results;  // replayed by every session, instead of the fair wheel
    std::string results_path;
    std::optional<std::int64_t> history;  // results shown before; the file's own, else kDefaultHistory
    std::int64_t sessions = 0;
    std::int64_t max_spins = 0;

    // Checks the values and fills the table's derived ones; the text of the first problem, or empty.
    // Beside the amount bounds it ends with, in bounds.cpp.
    std::string prepare();
    // The arguments every session of the run is called with.
    session::Args session_args() const;
    // Everything that decides the result, as the JSON shows it.
    nlohmann::json json() const;
};

// One session as the per-session table shows it.
struct SessionRow {
    std::int64_t session = 0;
    Category category = Category::Tied;
    Cents final_balance = 0;  // the strategy's
    Cents table_balance = 0;  // the table's own account
    std::int64_t spins = 0;
    Cents net = 0, drawdown = 0;
    std::int64_t losing_run = 0;
    Cents staked = 0, returned = 0;
};

// How a session's result is counted; its exit is counted at session::exit_index.
Category category_of(const session::Result& r);
using session::exit_index;

}  // namespace zarn::backtest
