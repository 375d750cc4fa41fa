// `zarn-backtest exact`: one session's odds solved exactly, or a series' with --series N, and the
// bankroll or the base unit that meets a target.

#include <iostream>
#include <variant>

#include <CLI/CLI.hpp>

#include "backtest/analyses/exact.h"
#include "backtest/analyses/exact_series.h"
#include "backtest/cli/options.h"
#include "backtest/cli/pipeline.h"
#include "backtest/cli/subcommands.h"
#include "backtest/documents/commands.h"
#include "backtest/documents/report.h"

namespace zarn::backtest {

namespace {

using nlohmann::json;

// The text goes through amount, the money parser, so a percentage is written the way amounts are.
// The negated test also refuses a NaN; for example "2.5" gives 2.5 and "100" is refused.
double percent_of(const std::string& text, const char* option) {
    const Money m = amount(text, option);
    const double v = m.to_double();
    if (!(v >= 0 && v < 100)) throw BadInput(std::string(option) + ": '" + text + "' is not a percentage from 0 to below 100");
    return v;
}

// asked is the percentage as the user gave it, from 0 to below 100, not the fraction handed to the
// solver.
json target_json(const char* kind, double asked, const Target& t) {
    return {{"kind", kind},     {"asked", asked},     {"at", t.at},
            {"value", t.value}, {"beside", t.beside}, {"value_beside", t.value_beside},
            {"step", t.step}};
}

// Order matters: the config is checked, then the outputs are opened, then an optional ruin search
// picks the opening bankroll, and only then is the series solved at that bankroll.
int exact_series_command(const OptionTexts& texts, const ExactTargets& targets, const ExactOptions& options) {
    RunConfig config = run_config(texts);
    json config_json = prepared(config);
    const std::int64_t length = series_length(texts.series);
    // --target-goal is about one session, so it is refused here before the series bounds are
    // checked.
    if (!targets.goal.empty()) throw BadInput("--target-goal: asks about one session; not with --series");
    config_json["series"] = length;
    // series_bounds returns an empty string when the length fits the config; any other text is the
    // message shown.
    if (std::string problem = series_bounds(config, length); !problem.empty()) throw BadInput(problem);
    Outputs outputs(texts.json_file, {}, texts.html_file);
    const Stopwatch clock;
    SeriesSolver solver(config, options);
    // The loss limit in cents feeds both the bankroll search and the series JSON.
    const Cents max_loss = to_cents(config.max_loss)->cents;
    Cents opening = config.table.opening;
    json target;
    if (!targets.ruin.empty()) {
        // asked is divided by 100 before the search: --target-ruin 5 asks for a ruin chance of at
        // most 0.05.
        const double asked = percent_of(targets.ruin, "--target-ruin");
        auto found = smallest_bankroll(solver, length, asked / 100.0, max_loss);
        if (auto* reason = std::get_if<std::string>(&found)) throw BadInput("exact --series: " + *reason);
        target = target_json("ruin", asked, std::get<Target>(found));
        // The bankroll found replaces the table's opening, so the series solved below, and its
        // page, is the one at that bankroll.
        opening = std::get<Target>(found).at;
    }
    // Each solve returns a variant: a string holds the reason it could not solve, and an
    // ExactSeries holds the result.
    auto solved = solver.solve(opening, length);
    if (auto* reason = std::get_if<std::string>(&solved)) throw BadInput("exact --series: " + *reason);
    json doc = document_head("exact_series");
    doc.update(json{{"config", config_json},
                    {"series", exact_series_json(std::get<ExactSeries>(solved), max_loss)},
                    {"timing", {{"seconds", clock.seconds()}}}});
    // The target key appears only when --target-ruin was given.
    if (!target.is_null()) doc["target"] = target;
    outputs.finish(doc, write_exact_series_html);
    write_exact_series_summary(std::cout, doc);
    return 0;
}

int exact_goal_target(const OptionTexts& texts, double asked, const ExactOptions& options) {
    RunConfig config = run_config(texts);
    json config_json = prepared(config);
    Outputs outputs(texts.json_file, {}, texts.html_file);
    const Stopwatch clock;
    // Searches for the largest base unit whose goal chance meets asked/100, with the same memory
    // cap as a plain solve.
    auto found = largest_base_unit(config, asked / 100.0, options);
    if (auto* reason = std::get_if<std::string>(&found)) throw BadInput("exact --target-goal: " + *reason);
    const Target& t = std::get<Target>(found);
    // The page and the figures are those of the session at the base unit found.
    OptionTexts at = texts;
    // The cents found are written back as option text, so run_config parses and checks them as it
    // would a user's --base-unit.
    at.base_unit = cents_text(t.at);
    RunConfig best = run_config(at);
    // config_json is replaced, so the document describes the session at the found base unit and
    // not the one asked.
    config_json = prepared(best);
    auto solved = solve_exact(best, options);
    if (auto* reason = std::get_if<std::string>(&solved)) throw BadInput("exact: " + *reason);
    json doc = exact_document(config_json, std::get<ExactResult>(solved), json{{"seconds", clock.seconds()}});
    doc["target"] = target_json("goal", asked, t);
    outputs.finish(doc, write_exact_html);
    write_exact_summary(std::cout, doc);
    write_target_line(std::cout, doc.at("target"), 1);
    return 0;
}

// The text is read as an amount in GB, from above 0 up to 1e6, and scaled to bytes: "6" gives 6e9.
// The negated test also refuses a NaN.
double max_bytes_of(const std::string& max_memory) {
    const auto gb = parse_amount(trim(max_memory));
    if (!gb || !(gb->to_double() > 0) || gb->to_double() > 1e6)
        throw BadInput("--max-memory: '" + max_memory + "' is not a number of GB above 0");
    return gb->to_double() * 1e9;
}

}  // namespace

int exact_command(const CLI::App& app, const OptionTexts& texts, const std::string& max_memory, const ExactTargets& targets) {
    refuse_run_options(app);
    ExactOptions options;
    // The memory cap reaches every path below: series, goal target and a plain solve.
    if (!max_memory.empty()) options.max_bytes = max_bytes_of(max_memory);
    if (!texts.series.empty()) return exact_series_command(texts, targets, options);
    // --target-ruin needs --series, so it is refused once the series path has not been taken.
    if (!targets.ruin.empty()) throw BadInput("--target-ruin: asks for the bankroll of a series; give --series N too");
    if (!targets.goal.empty()) return exact_goal_target(texts, percent_of(targets.goal, "--target-goal"), options);
    // Progress is set only on the plain solve; the series and goal paths run without it.
    options.progress = exact_progress(texts.quiet);
    RunConfig config = run_config(texts);
    const json config_json = prepared(config);
    // An output that cannot be written is refused before the solve, which can take a while.
    Outputs outputs(texts.json_file, {}, texts.html_file);
    const json doc = exact_solved(config, config_json, options);
    outputs.finish(doc, write_exact_html);
    write_exact_summary(std::cout, doc);
    return 0;
}

}  // namespace zarn::backtest
