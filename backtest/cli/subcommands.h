#pragma once
// The subcommands main dispatches to, each returning the exit status; BadInput for what the user gave.

#include <string>
#include <vector>

#include "backtest/engine/settings.h"

namespace CLI {
class App;
}

namespace zarn::backtest {

// A run, or with --series N a run of series.
int run_command(const OptionTexts& texts);
int sweep_command(const OptionTexts& texts);

// What `exact --series` is asked beside the series: the smallest bankroll for a ruin risk at most
// X % (--target-ruin), the largest base unit for a chance of the goal of at least P % (--target-goal).
struct ExactTargets {
    std::string ruin, goal;
};
int exact_command(const CLI::App& app, const OptionTexts& texts, const std::string& max_memory, const ExactTargets& targets);

struct MergeTexts {
    std::vector<std::string> files;
    std::string json_file, html_file;
    bool allow_partial = false, quiet = false;
};
int merge_command(const MergeTexts& texts);

}  // namespace zarn::backtest
