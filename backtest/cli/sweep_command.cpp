// `zarn-backtest sweep`: every combination of the values listed, all on the same sessions.

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>

#include "backtest/cli/pipeline.h"
#include "backtest/cli/subcommands.h"
#include "backtest/documents/commands.h"
#include "backtest/documents/report.h"
#include "backtest/documents/sweep_rows.h"

namespace zarn::backtest {

namespace {

using nlohmann::json;

inline constexpr std::size_t kMaxCombinations = 10000;

// Each combination's config, its values on the axes that have several, and its config as documented.
struct Combinations {
    std::vector<std::string> swept;  // the axes with several values
    std::vector<RunConfig> configs;
    std::vector<json> values, config_jsons;
};

// One row per combination, the first axis slowest; only the axes with several values are named.
// They are counted before any is made, so an oversized sweep is refused at once.
Combinations combine(const RunConfig& base, const std::vector<SweepAxis>& axes) {
    Combinations out;
    std::size_t combinations = 1;
    for (const SweepAxis& a : axes) {
        if (a.values.size() > 1) out.swept.push_back(a.name);
        combinations = std::min<std::size_t>(combinations * a.values.size(), kMaxCombinations + 1);
    }
    if (combinations > kMaxCombinations) {
        std::string sizes;
        for (const SweepAxis& a : axes)
            if (a.values.size() > 1) sizes += (sizes.empty() ? "" : " x ") + std::to_string(a.values.size());
        throw BadInput("the sweep has " + sizes + " combinations, more than " + std::to_string(kMaxCombinations));
    }
    std::vector<std::size_t> at(axes.size(), 0);
    for (;;) {
        RunConfig c = base;
        json v = json::object();
        for (std::size_t i = 0; i < axes.size(); ++i) {
            const json value = axes[i].values[at[i]](c);
            if (axes[i].values.size() > 1) v[axes[i].name] = value;
        }
        out.config_jsons.push_back(prepared(c));
        out.configs.push_back(std::move(c));
        out.values.push_back(std::move(v));
        std::size_t i = axes.size();
        while (i > 0 && ++at[i - 1] == axes[i - 1].values.size()) at[--i] = 0;
        if (i == 0) break;
    }
    return out;
}

// Once each, however many combinations share it.
void warn_once(const std::vector<RunConfig>& configs) {
    std::vector<std::string> said;
    for (const RunConfig& c : configs)
        for (const std::string& w : warnings(c))
            if (std::find(said.begin(), said.end(), w) == said.end()) said.push_back(w);
    warn(said);
}

// The sweep's timing: the first combination's clock, every combination's spins, and how many rows
// the plan played.
json sweep_timing(const std::vector<RunOutput>& outs, unsigned threads) {
    std::int64_t spins = 0, planned = 0, on_general = 0;
    double plan_seconds = 0;
    std::string reason;
    for (const RunOutput& o : outs) {
        spins += o.tally.spins;
        planned += o.planned ? 1 : 0;
        on_general += o.sessions_on_general;
        plan_seconds += o.plan_seconds;
        if (!o.planned && reason.empty()) reason = o.general_reason;
    }
    const double seconds = outs.empty() ? 0.0 : outs[0].seconds;
    json engine{{"name", planned == static_cast<std::int64_t>(outs.size()) ? "plan"
                         : planned                                         ? "mixed"
                                                                           : "general"},
                {"planned_rows", planned},
                {"plan_seconds", plan_seconds},
                {"sessions_on_general", on_general}};
    if (!reason.empty()) engine["reason"] = reason;
    return {{"seconds", seconds},
            {"threads", outs.empty() ? threads : outs[0].threads},
            {"spins_per_second", seconds > 0 ? static_cast<double>(spins) / seconds : 0.0},
            {"engine", engine}};
}

}  // namespace

int sweep_command(const OptionTexts& texts) {
    RunConfig base;
    read_shared(texts, base);
    const unsigned threads = threads_of(texts.threads);
    const Combinations combined = combine(base, sweep_axes(texts));
    const std::vector<RunConfig>& configs = combined.configs;
    const Slice slice = slice_of(texts.shard, base.sessions);
    Outputs outputs(texts.json_file, texts.csv_file, texts.html_file);

    Watch watch(slice.size() * static_cast<std::int64_t>(configs.size()), texts.quiet);
    warn_once(configs);
    RunOptions options;
    options.engine = engine_of(texts.engine);
    options.threads = threads;
    options.progress = watch.progress();
    stop_softly(options);
    std::vector<Paired> paired;
    std::vector<RunOutput> outs = run_configs(configs, slice.from, slice.to, options, &paired);
    watch.done();

    const json timing = sweep_timing(outs, threads);  // before the tallies are let go
    std::vector<SweepRow> rows;
    SweepRanges ranges;
    for (std::size_t i = 0; i < configs.size(); ++i) {
        rows.push_back(SweepRow{combined.values[i],
                                compact_row(run_document(combined.config_jsons[i], outs[i].tally, nullptr), ranges),
                                i > 0 ? std::optional<Paired>(paired[i]) : std::nullopt});
        // What the row holds now, the tally need not hold too (the first's sessions are read below).
        if (i > 0) outs[i].tally = Tally{};
        if (i % 64 == 63) release_freed_memory();
    }
    json doc = sweep_document(combined.swept, std::move(rows), timing);
    slice.record(doc);
    const bool stopped = !outs.empty() && outs[0].interrupted;
    mark_partial(doc, stopped);
    outputs.finish(doc, write_sweep_html, write_sweep_csv,
                   [&ranges](std::ostream& out, const json& d) { write_compact_sweep_json(out, d, ranges); });
    write_sweep_summary(std::cout, doc);
    write_interrupted_line(std::cout, stopped, outs.empty() ? 0 : outs[0].tally.sessions, slice.size());
    return exit_status(stopped);
}

}  // namespace zarn::backtest
