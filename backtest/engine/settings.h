#pragma once
// The strategy's settings as a run takes them: the options as typed and their defaults, how they
// are read, what is refused before anything is played, what is only worth a warning, and which steps of
// the progression a session can never reach.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/engine/run_config.h"
#include "backtest/engine/table_constants.h"

namespace zarn::backtest {

// The default an option shares with simhost, as typed.
consteval std::string_view default_of(std::string_view flag) {
    const std::string_view text = declared(flag).default_text;
    return text.empty() ? throw "the option has no default" : text;
}

// The options as typed, with the one home of a run's defaults; a sweep takes lists where a run takes
// one value.
struct OptionTexts {
    std::string base_unit{default_of("base-unit")}, balance{default_of("balance")}, goal{default_of("goal")},
        max_loss{default_of("max-loss")};
    std::string progression{default_of("progression")};
    std::string wait{default_of("wait")}, dummy_every{default_of("dummy-every")}, dummy_type{default_of("dummy-type")};
    bool intersection = false;
    std::string mode;  // sweep: new, old or both
    std::string table{default_of("table")};
    std::string currency{default_of("currency")};
    std::string chips = kDefaultChips, max_bets = kDefaultMaxima;
    std::string seed{default_of("seed")}, results, history, sessions = "1000", max_spins{default_of("max-spins")};
    std::string threads, shard, json_file, csv_file, html_file, trace_file, series;
    std::string engine = "auto";
    bool quiet = false;
    int straight_pays = 35;  // only to test the payout check on a table that pays wrongly
};

// Reading an option's text; BadInput names the option and the text.
std::vector<std::string> split(const std::string& text, const std::string& seps);  // blank items dropped
// The items of a list option, trimmed; an empty item or an empty list is refused.
std::vector<std::string> items(const std::string& text, const std::string& seps, const char* option);
Money amount(const std::string& text, const char* option);
std::vector<Money> amounts(const std::string& text, const char* option);
std::int64_t whole(const std::string& text, const char* option);
session::DummyKind dummy_type(const std::string& text);
std::uint64_t seed_of(const std::string& text);
// --series N: from 1 to 1000000.
std::int64_t series_length(const std::string& text);

// Why a name the summary and the pages print as it is (a table, a currency) cannot be one: empty when it
// holds no control character, else the reason. A line break or a terminal's escape sequence would break
// or rewrite what is printed; simhost refuses the same names.
std::string control_characters(const std::string& text);
// The text, or BadInput naming the option when it holds a control character.
std::string printable(const std::string& text, const char* option);

// The table and the run, the same for every combination of a sweep.
void read_shared(const OptionTexts& texts, RunConfig& c);
// The run the options ask for; run_config(OptionTexts{}) is a run with every default.
RunConfig run_config(const OptionTexts& texts);

// One axis of a sweep: its name and a setter per value, each giving the value as the documents show it.
struct SweepAxis {
    std::string name;
    std::vector<std::function<nlohmann::json(RunConfig&)>> values;
};
// Every value of every axis a sweep's options list, read and checked before anything runs, in the order
// the rows take them (the first slowest).
std::vector<SweepAxis> sweep_axes(const OptionTexts& texts);

// "1,2,3" as stake multipliers; an empty, zero, negative or unreadable step is refused (BadInput)
// with the step and the text named.
std::vector<Money> parse_progression(const std::string& text);

// The first setting no session could sensibly be played with, or empty.
std::string refusal(const RunConfig& c);

// Settings that run but would surprise: one plain sentence each.
std::vector<std::string> warnings(const RunConfig& c);

// What each step of the progression stakes and whether a session can ever bet it.
struct Step {
    int index = 0;  // 1-based: the multiplier applied after that many losses in a row
    double multiplier = 0;
    double per_number = 0;    // the stake per number it leads to
    double cheapest_bet = 0;  // the smallest total bet the strategy lays at that stake
    double lost_before = 0;   // the least a climb has lost when the step is read: its losses in a row
    bool reachable = true;
};
// From a run's "config" (as RunConfig::json() gives it), so merged results get them too.
std::vector<Step> progression_steps(const nlohmann::json& config);
// {"steps": [...], "unreachable": [indices]}: the JSON's "progression_steps".
nlohmann::json progression_steps_json(const nlohmann::json& config);

}  // namespace zarn::backtest
