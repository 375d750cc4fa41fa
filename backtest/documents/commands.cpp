/*
 * Checks settings into the JSON the documents show, and times the exact solver into its document.
 * Both report problems as BadInput, so the command line and the server give the same messages.
 * exact_solved expects a config that prepared has already accepted.
 */
#include "backtest/documents/commands.h"

#include <chrono>
#include <string>
#include <variant>

#include "backtest/analyses/exact.h"
#include "backtest/engine/settings.h"

namespace zarn::backtest {

using nlohmann::json;

// Any refusal comes before prepare's own message, so prepare runs only on settings that refusal
// accepts.
json prepared(RunConfig& c) {
    std::string problem = refusal(c);
    if (problem.empty()) problem = c.prepare();
    if (!problem.empty()) throw BadInput(problem);
    json j = c.json();
    // A straight payout that differs from the table constant is recorded as profit per unit: a
    // return of 30 is written as 29.
    if (c.table.straight_return != kStraightReturn) j["test_straight_pays"] = c.table.straight_return - 1;
    // The seed its host dealt a replayed file from, as the file names it: the seed of the run plays no part.
    if (c.results)
        if (const std::string* seed = c.results->setting("seed");
            seed && !seed->empty() && seed->size() <= 20 && seed->find_first_not_of("0123456789") == std::string::npos)
            j["results_seed"] = *seed;
    return j;
}

json exact_solved(const RunConfig& config, const json& config_json, const ExactOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    auto solved = solve_exact(config, options);
    // The string alternative carries the solver's reason; its timer reading is then discarded.
    if (auto* reason = std::get_if<std::string>(&solved)) throw BadInput("exact: " + *reason);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return exact_document(config_json, std::get<ExactResult>(solved), json{{"seconds", seconds}});
}

}  // namespace zarn::backtest
