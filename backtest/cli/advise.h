#pragma once
// The planning question answered exactly: over a grid of base units, goals, max losses, progressions,
// waiting settings and modes, each combination's exact odds (a Monte Carlo estimate, marked, where the
// exact solve refuses), the rows no other beats on both the chance of the goal and its cost, and how
// the host's own recommendation of a base unit would fall.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/documents/merge.h"
#include "backtest/engine/settings.h"

namespace CLI {
class App;
}

namespace zarn::backtest {

// A grid is counted before anything is built; beyond this many combinations it is refused.
inline constexpr std::size_t kMaxAdviceRows = 10000;

struct AdviseTexts {
    // --goal, --max-loss and --wait take comma lists, --progression alternatives separated by /,
    // --mode new, old or both; the rest as a run takes them.
    OptionTexts run;
    std::optional<std::string> base_units;  // comma list; none: the table's chips, as the host offers them
};

void add_advise_options(CLI::App& app, AdviseTexts& t);

// Every combination in grid order, the first axis slowest, with the values that make it.
struct AdviceGrid {
    std::vector<RunConfig> configs;
    std::vector<nlohmann::json> values;  // base_unit, goal, max_loss, progression, wait, mode
    nlohmann::json settings;             // what every combination shares, and each axis's values
};
// BadInput naming the option and the value for an empty, duplicate or impossible value.
AdviceGrid advice_grid(const AdviseTexts& t);

// The advice document for these settings (its shard only, with --shard): the one entry point of the
// command and of any other caller. BadInput for bad settings.
// `cancelled`: asked during every solve and between combinations; true ends it with ExactCancelled.
nlohmann::json advise_document(const AdviseTexts& t, const std::function<bool()>& cancelled = {});

// Marks the rows no other row beats on both figures: a higher (or equal) `up` and a lower (or equal)
// `down`, one of them strictly.
std::vector<bool> pareto(const std::vector<double>& up, const std::vector<double>& down);

// An advice document's kind, and the whole-grid document of its shards (BadInput when they overlap,
// differ, or leave combinations out).
bool is_advice(const nlohmann::json& doc);
nlohmann::json merge_advice(const std::vector<MergePart>& parts);

// A row's combination in words, naming only the axes that take several values.
std::string advice_row_label(const nlohmann::json& row, const nlohmann::json& settings);

void write_advice_summary(std::ostream& out, const nlohmann::json& doc);
void write_advice_csv(std::ostream& out, const nlohmann::json& doc);
void write_advice_html(std::ostream& out, const nlohmann::json& doc);

// The subcommand: the document, then its files and summary; and merge's part for shards of advice.
int advise_command(const AdviseTexts& t);
int merge_advice_command(const std::vector<MergePart>& parts, const std::string& json_file, const std::string& html_file);

}  // namespace zarn::backtest
