/*
 * One table, kDeclared, drives the options of a run, a sweep and exact, and which settings a
 * results file may fill. add_options walks it in order and binds each entry to its OptionTexts
 * member through a member pointer: a string for options, a bool for switches. add_exact_options
 * builds on the run's set, then swaps each option in kNotExact for a hidden one, so that
 * refuse_run_options can name it when it is given. take_results_settings must run after parsing,
 * since it fills only options not given on the command line. A static_assert checks at compile
 * time that each from_results flag is a setting listed in kResultsSettings.
 */
#include "backtest/cli/options.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iostream>
#include <string_view>

#include <CLI/CLI.hpp>

#include "backtest/analyses/exact.h"
#include "backtest/cli/output.h"
#include "backtest/engine/table_constants.h"
#include "backtest/engine/wheel.h"

namespace zarn::backtest {

namespace {

// The help simhost shows for that option too.
consteval std::string_view help_of(std::string_view flag) { return declared(flag).help; }

// How a sweep takes an option: one value for every combination, a comma list to sweep, the
// progression's alternatives; or an option of only one of the two commands.
enum class Sweep { One, List, Alternatives, RunOnly, SweepOnly };

// One option: where --help groups it, its flag, the text (or switch) it fills, its help, the kind
// --help names, how a sweep takes it, whether --help shows its default, and whether a results file
// may stand for it.
struct Declared {
    // add_options opens a new option group only when this name differs from the previous entry's.
    const char* group;
    const char* flag;
    // In every entry exactly one of text and on is set; add_options tests on first and makes such
    // an entry a flag.
    std::string OptionTexts::*text;
    bool OptionTexts::*on;
    std::string_view help;
    // Appended right after help; among the entries here only seed has one.
    const char* more;  // this command's own part of the help, after the shared one
    const char* kind;
    // RunOnly entries are skipped in a sweep and SweepOnly ones in a run, which is why csv appears
    // twice: each command gets one --csv with its own help. List and Alternatives change the help
    // and kind only in a sweep.
    Sweep sweep;
    // Passed to capture_default_str, so --help shows whatever the text holds when add_options
    // runs.
    bool shows_default;
    bool from_results;
};

constexpr std::string_view kNone;
using T = OptionTexts;

// In the order --help lists them.
constexpr std::array kDeclared = {
    Declared{"strategy", "base-unit", &T::base_unit, nullptr, help_of("base-unit"), "", "AMOUNT", Sweep::List, true, true},
    Declared{"strategy", "balance", &T::balance, nullptr, help_of("balance"), "", "AMOUNT", Sweep::List, true, true},
    Declared{"strategy", "goal", &T::goal, nullptr, help_of("goal"), "", "AMOUNT", Sweep::List, true, true},
    Declared{"strategy", "max-loss", &T::max_loss, nullptr, help_of("max-loss"), "", "AMOUNT", Sweep::List, true, true},
    Declared{"strategy", "progression", &T::progression, nullptr, help_of("progression"), "", "NUMBER,...", Sweep::Alternatives,
             true, true},
    Declared{"strategy", "wait", &T::wait, nullptr, help_of("wait"), "", "INT", Sweep::List, true, true},
    Declared{"strategy", "dummy-every", &T::dummy_every, nullptr, help_of("dummy-every"), "", "INT", Sweep::List, true, true},
    Declared{"strategy", "dummy-type", &T::dummy_type, nullptr, help_of("dummy-type"), "", "KIND", Sweep::List, true, true},
    Declared{"strategy", "mode", &T::mode, nullptr, "new, old or both: the modes to sweep", "", "new|old|both", Sweep::SweepOnly,
             false, false},
    Declared{"strategy", "intersection", nullptr, &T::intersection, help_of("intersection"), "", "", Sweep::One, false, true},
    Declared{"table", "table", &T::table, nullptr, help_of("table"), "", "NAME", Sweep::List, true, true},
    Declared{"table", "currency", &T::currency, nullptr, help_of("currency"), "", "CODE", Sweep::One, true, false},
    Declared{"table", "chips", &T::chips, nullptr, help_of("chips"), "", "AMOUNT,...", Sweep::One, true, true},
    Declared{"table", "max-bets", &T::max_bets, nullptr, help_of("max-bets"), "", "AMOUNT x7", Sweep::One, true, true},
    Declared{"table", "seed", &T::seed, nullptr, help_of("seed"), "; session i draws from stream i", "INT", Sweep::One, true,
             false},
    Declared{"table", "results", &T::results, nullptr, "replay this results file in every session instead of spinning", "",
             "FILE", Sweep::One, false, false},
    Declared{"table", "history", &T::history, nullptr, help_of("history"), "", "INT", Sweep::One, false, false},
    Declared{"run", "sessions", &T::sessions, nullptr, "sessions to play", "", "INT", Sweep::One, true, false},
    Declared{"run", "max-spins", &T::max_spins, nullptr, help_of("max-spins"), "", "INT", Sweep::One, true, true},
    Declared{"run", "threads", &T::threads, nullptr, "threads to play on (default: all cores)", "", "INT", Sweep::One, false,
             false},
    Declared{"run", "series", &T::series, nullptr,
             "N: play N sessions in a row on one bankroll, each from the balance the last left; --sessions then counts "
             "the series",
             "", "INT", Sweep::RunOnly, false, false},
    Declared{"run", "shard", &T::shard, nullptr, "K/N: play only the K-th of N slices of the sessions (K from 1 to N)", "", "K/N",
             Sweep::One, false, false},
    Declared{"run", "engine", &T::engine, nullptr,
             "auto: a compiled plan where the run allows one, else the general engine; fast: the plan or refuse; general: "
             "always the session through the table's clicks",
             "", "auto|fast|general", Sweep::One, true, false},
    Declared{"output", "json", &T::json_file, nullptr, "write the result as JSON", "", "FILE", Sweep::One, false, false},
    Declared{"output", "csv", &T::csv_file, nullptr, "write one row per session", "", "FILE", Sweep::RunOnly, false, false},
    Declared{"output", "csv", &T::csv_file, nullptr, "write one row per combination", "", "FILE", Sweep::SweepOnly, false, false},
    Declared{"output", "html", &T::html_file, nullptr, "write a self-contained page with SVG charts", "", "FILE", Sweep::One,
             false, false},
    Declared{"output", "trace", &T::trace_file, nullptr,
             "write spin, result, table balance and strategy balance after every result", "", "FILE", Sweep::RunOnly, false,
             false},
    Declared{"output", "quiet", nullptr, &T::quiet, help_of("quiet"), "", "", Sweep::One, false, false},
};

// What a results file may stand for is a setting simhost writes there.
constexpr bool results_carry_all() {
    // A constexpr loop so that the static_assert below evaluates it while compiling; one
    // from_results flag missing from kResultsSettings makes the build fail.
    for (const Declared& d : kDeclared)
        if (d.from_results &&
            std::find(kResultsSettings.begin(), kResultsSettings.end(), std::string_view(d.flag)) == kResultsSettings.end())
            return false;
    return true;
}
static_assert(results_carry_all(), "an option taken from a results file is no setting simulated_table.json declares");

// The help and the kind --help names, for a run or a sweep.
std::string help_text(const Declared& d, bool sweep) {
    // Example: balance in a sweep reads its shared help plus " (a comma-separated list to sweep)";
    // in a run the help is left as it is.
    std::string text = std::string(d.help) + d.more;
    if (sweep && d.sweep == Sweep::List) text += " (a comma-separated list to sweep)";
    if (sweep && d.sweep == Sweep::Alternatives) text += "; alternatives separated by /";
    return text;
}
// Example: base-unit in a sweep shows AMOUNT,..., and progression shows NUMBER,.../...; a run
// shows the plain kind.
std::string kind_text(const Declared& d, bool sweep) {
    if (sweep && d.sweep == Sweep::List) return std::string(d.kind) + ",...";
    if (sweep && d.sweep == Sweep::Alternatives) return std::string(d.kind) + "/...";
    return d.kind;
}

// exact solves one session from its settings: these options of a run are refused.
constexpr std::array<const char*, 8> kNotExact = {"--sessions", "--shard", "--threads", "--engine",
                                                  "--csv",      "--trace", "--seed",    "--results"};

}  // namespace

// Options are registered in table order, so --help lists them as kDeclared does.
void add_options(CLI::App& app, OptionTexts& texts, bool sweep) {
    CLI::Option_group* group = nullptr;
    std::string_view group_name;
    for (const Declared& d : kDeclared) {
        if (d.sweep == (sweep ? Sweep::RunOnly : Sweep::SweepOnly)) continue;
        // The comma operator sets both the group and its name in one statement.
        if (!group || group_name != d.group) group = app.add_option_group(d.group), group_name = d.group;
        const std::string flag = std::string("--") + d.flag;
        if (d.on) {
            group->add_flag(flag, texts.*d.on, help_text(d, sweep));
            continue;
        }
        CLI::Option* o = group->add_option(flag, texts.*d.text, help_text(d, sweep));
        // Switches never reach this line, since the flag branch above continues first.
        if (d.shows_default) o->capture_default_str();
        o->type_name(kind_text(d, sweep));
        // Hidden: a table that pays straight-ups wrongly, for the tests of the payout check.
        if (d.text == &T::history)
            group->add_option("--test-straight-pays", texts.straight_pays)->group("")->check(CLI::Range(1, 100));
    }
}

// Takes a run's options, not a sweep's, so each of them accepts a single value.
void add_exact_options(CLI::App& app, OptionTexts& texts, std::string& max_memory, std::string& refused) {
    add_options(app, texts, false);
    if (CLI::Option* series = app.get_option_no_throw("--series"))
        series->description("N: the bankroll over N sessions in a row, each from the balance the last left, solved exactly");
    // Each name in kNotExact (sessions, shard, threads, engine, csv, trace, seed, results) is
    // removed from wherever it sits: on the app itself or in one of its option groups, which
    // get_subcommands with an empty filter returns.
    for (const char* name : kNotExact) {
        CLI::Option* o = app.get_option_no_throw(name);
        if (!o) continue;
        bool removed = app.remove_option(o);
        // The || stops at the first group that removes the option.
        for (CLI::App* group : app.get_subcommands(std::function<bool(CLI::App*)>{}))
            removed = removed || group->remove_option(o);
        // Re-added hidden and bound to the one refused string, so parsing still accepts the flag
        // and app.count sees it; a name that was never registered is not added.
        if (removed) app.add_option(name, refused)->group("");
    }
    // The run group exists because the table has run entries. The default is shown as
    // kExactDefaultMaxBytes in whole GB, cut down to an int.
    app.get_option_group("run")->add_option(
        "--max-memory", max_memory,
        "GB the solve may take (the default, " + std::to_string(static_cast<int>(kExactDefaultMaxBytes / 1e9)) +
            ", is a quarter of a 24 GB machine); a session that needs more is refused before the solve");
}

// Throws for the first given option in kNotExact order, so only one is named even when several are
// given.
void refuse_run_options(const CLI::App& exact) {
    for (const char* name : kNotExact)
        if (exact.count(name) > 0)
            throw BadInput(std::string(name) +
                           " is a run's option: exact solves one session on a fair wheel and plays "
                           "none (zarn-backtest exact --help lists its options)");
}

// With no --results this does nothing; the file is read only when one is named.
void take_results_settings(const CLI::App& app, OptionTexts& texts) {
    if (texts.results.empty()) return;
    const Results file = read_results(texts.results);
    for (const Declared& d : kDeclared) {
        const std::string* v = d.from_results ? file.setting(d.flag) : nullptr;
        // An option given on the command line wins over the file: app.count counts the flag as the
        // user typed it.
        if (!v || app.count(std::string("--") + d.flag) > 0) continue;
        if (d.text) {
            texts.*d.text = *v;
            continue;
        }
        // A switch takes only yes or no from the file; anything else is refused and names the file
        // and the flag.
        if (*v != "yes" && *v != "no") throw BadInput(texts.results + ": " + d.flag + " '" + *v + "' is not yes or no");
        texts.*d.on = *v == "yes";
    }
    std::string faults;
    // Host faults are listed as key value pairs joined by ", ", in kHostFaults order; they only
    // warn, and the replay goes on without them.
    for (std::string_view key : kHostFaults)
        if (const std::string* v = file.setting(std::string(key)))
            faults += (faults.empty() ? "" : ", ") + std::string(key) + " " + *v;
    if (!faults.empty())
        std::cerr << "zarn-backtest: warning: " << texts.results << " was played with host faults (" << faults
                  << ") that zarn-backtest does not simulate; this replay plays without them\n";
}

// Empty paths are skipped, and a device such as /dev/null may be named more than once; only
// regular files that resolve to the same place are refused.
void check_outputs(const OptionTexts& texts) {
    check_distinct_outputs(
        {{"--json", texts.json_file}, {"--csv", texts.csv_file}, {"--html", texts.html_file}, {"--trace", texts.trace_file}});
}

}  // namespace zarn::backtest
