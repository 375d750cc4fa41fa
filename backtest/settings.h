#pragma once
// The strategy's settings as a run takes them: what is refused before anything is played, what is
// only worth a warning, and which steps of the progression a session can never reach.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/runner.h"

namespace zarn::backtest {

// "1,2,3" as stake multipliers; an empty, zero, negative or unreadable step is refused (BadInput)
// with the step and the text named.
std::vector<Money> parse_progression(const std::string& text);

// The first setting no session could sensibly be played with, or empty.
std::string refusal(const RunConfig& c);

// Settings that run but would surprise: one plain sentence each.
std::vector<std::string> warnings(const RunConfig& c);

// What each step of the progression stakes and whether a session can ever bet it.
struct Step {
    int index = 0;              // 1-based: the multiplier applied after that many losses in a row
    double multiplier = 0;
    double per_number = 0;      // the stake per number it leads to
    double cheapest_bet = 0;    // the smallest total bet the strategy lays at that stake
    double lost_before = 0;     // the least a session has lost on the way there, that bet included
    bool reachable = true;
};
// From a run's "config" (as RunConfig::json() gives it), so merged results get them too.
std::vector<Step> progression_steps(const nlohmann::json& config);
// {"steps": [...], "unreachable": [indices]}: the JSON's "progression_steps".
nlohmann::json progression_steps_json(const nlohmann::json& config);

}  // namespace zarn::backtest
