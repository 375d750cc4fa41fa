#pragma once
// The options of a run, a sweep and exact, declared from one table of flag, text and kind, which also
// says what a results file simhost wrote may stand for.

#include <string>

#include "backtest/engine/settings.h"

namespace CLI {
class App;
}

namespace zarn::backtest {

// A run's options, or a sweep's (lists where a run takes one value).
void add_options(CLI::App& app, OptionTexts& texts, bool sweep);

// exact's: a run's, less those that play, draw or write sessions; each of these is taken only to be
// refused (refuse_run_options), and the command's help lists none of them.
void add_exact_options(CLI::App& app, OptionTexts& texts, std::string& max_memory, std::string& refused);
void refuse_run_options(const CLI::App& exact);

// A results file simhost wrote names the settings of its session: each stands for its option when
// that is not given, so a replay plays the same session.
void take_results_settings(const CLI::App& app, OptionTexts& texts);

// Two outputs under one name would leave only the last written: refused before anything runs.
void check_outputs(const OptionTexts& texts);

}  // namespace zarn::backtest
