/*
 * Links a run's configuration to the sessions and reports built from it. category_of sorts a
 * session's result into a category, json gives the fields that decide a result, and session_args
 * builds the arguments every session is called with.
 */
#include "backtest/engine/run_config.h"

namespace zarn::backtest {

using nlohmann::json;

Category category_of(const session::Result& r) {
    // A session cut by the spin cap counts as SpinCap, whatever outcome it reached.
    if (r.capped) return Category::SpinCap;
    switch (r.outcome) {
        case session::Outcome::Won: return Category::Won;
        case session::Outcome::Lost: return Category::Lost;
        case session::Outcome::Tied: return Category::Tied;
        case session::Outcome::TableLimit: break;
    }
    // Reached by TableLimit, and by any outcome value the switch does not list.
    return Category::TableLimit;
}

json RunConfig::json() const {
    nlohmann::json progression = nlohmann::json::array();
    for (Money m : params.progression) progression.push_back(money_json(m));
    nlohmann::json chips = nlohmann::json::array(), maxima = nlohmann::json::array();
    for (Money m : table.chips) chips.push_back(money_json(m));
    for (Money m : table.maxima) maxima.push_back(money_json(m));
    // The runner's plan_key, rebase_key and moves_key drop keys such as seed, sessions and
    // max_spins from this object, so the fields left decide which configurations share a plan.
    return {{"base_unit", money_json(base_unit)},
            {"balance", money_json(balance)},
            {"goal", money_json(goal)},
            {"max_loss", money_json(max_loss)},
            {"progression", progression},
            {"wait", params.wait_n},
            {"dummy_every", params.dummy_every},
            {"dummy_type", placement::dummy_kind_name(params.dummy_type)},
            {"intersection", params.allow_intersection},
            {"table", table.name},
            {"currency", table.currency},
            {"chips", chips},
            {"max_bets", maxima},
            {"seed", seed},
            {"results", results ? nlohmann::json(results_path) : nlohmann::json(nullptr)},
            {"history", table.history},
            {"sessions", sessions},
            {"max_spins", max_spins}};
}

session::Args RunConfig::session_args() const {
    session::Args args;
    // The session stakes a real-valued copy of the unit, not the Money as typed.
    args.base_unit_float = Money::real(base_unit.to_double());
    args.initial_balance = balance;
    args.goal = goal;
    args.max_loss = max_loss;
    args.table_name = table.name;
    args.live_stats = false;
    return args;
}

}  // namespace zarn::backtest
