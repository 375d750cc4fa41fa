// zarn-backtest: plays many sessions of the strategy on simulated tables and reports its odds.

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "backtest/advise.h"
#include "backtest/commands.h"
#include "backtest/exact.h"
#include "backtest/exact_series.h"
#include "backtest/interrupt.h"
#include "backtest/merge.h"
#include "backtest/option_words.h"
#include "backtest/output.h"
#include "backtest/progress.h"
#include "backtest/report.h"
#include "backtest/sample.h"
#include "backtest/serve.h"
#include "backtest/runner.h"
#include "backtest/table_constants.h"
#include "backtest/settings.h"
#include "backtest/sweep_rows.h"

namespace {

using namespace zarn;
using namespace zarn::backtest;
using nlohmann::json;


// The help simhost shows for that option too, and this command's own part of it.
consteval std::string_view help_of(std::string_view flag) { return declared(flag).help; }
std::string help(std::string_view shared, const std::string& more = "") { return std::string(shared) + more; }

// The kinds --help names; the texts are read by settings.cpp, which names the option in any refusal.
constexpr const char* kInt = "INT";
constexpr const char* kAmount = "AMOUNT";

void add_options(CLI::App& app, OptionTexts& r, bool sweep) {
    const std::string list = sweep ? " (a comma-separated list to sweep)" : "";
    auto kind = [sweep](const char* one) { return sweep ? std::string(one) + ",..." : std::string(one); };
    auto& s = *app.add_option_group("strategy");
    s.add_option("--base-unit", r.base_unit, help(help_of("base-unit"), list))->capture_default_str()->type_name(kind(kAmount));
    s.add_option("--balance", r.balance, help(help_of("balance"), list))->capture_default_str()->type_name(kind(kAmount));
    s.add_option("--goal", r.goal, help(help_of("goal"), list))->capture_default_str()->type_name(kind(kAmount));
    s.add_option("--max-loss", r.max_loss, help(help_of("max-loss"), list))->capture_default_str()->type_name(kind(kAmount));
    s.add_option("--progression", r.progression, help(help_of("progression"), (sweep ? "; alternatives separated by /" : "")))
        ->capture_default_str()
        ->type_name(sweep ? "NUMBER,.../..." : "NUMBER,...");
    s.add_option("--wait", r.wait, help(help_of("wait"), list))->capture_default_str()->type_name(kind(kInt));
    s.add_option("--dummy-every", r.dummy_every, help(help_of("dummy-every"), list))->capture_default_str()->type_name(kind(kInt));
    s.add_option("--dummy-type", r.dummy_type, help(help_of("dummy-type"), list))->capture_default_str()->type_name(kind("KIND"));
    if (sweep) {
        s.add_option("--mode", r.mode, "new, old or both: the modes to sweep")->type_name("new|old|both");
    }
    s.add_flag("--intersection", r.intersection, help(help_of("intersection")));
    auto& t = *app.add_option_group("table");
    t.add_option("--table", r.table, help(help_of("table"), list))->capture_default_str()->type_name(kind("NAME"));
    t.add_option("--currency", r.currency, help(help_of("currency")))->capture_default_str()->type_name("CODE");
    t.add_option("--chips", r.chips, help(help_of("chips")))->capture_default_str()->type_name("AMOUNT,...");
    t.add_option("--max-bets", r.max_bets, help(help_of("max-bets")))->capture_default_str()->type_name("AMOUNT x7");
    t.add_option("--seed", r.seed, help(help_of("seed"), "; session i draws from stream i"))->capture_default_str()->type_name(kInt);
    t.add_option("--results", r.results, "replay this results file in every session instead of spinning")->type_name("FILE");
    t.add_option("--history", r.history, help(help_of("history")))->type_name(kInt);
    // Hidden: a table that pays straight-ups wrongly, for the tests of the payout check.
    t.add_option("--test-straight-pays", r.straight_pays)->group("")->check(CLI::Range(1, 100));
    auto& run = *app.add_option_group("run");
    run.add_option("--sessions", r.sessions, "sessions to play")->capture_default_str()->type_name(kInt);
    run.add_option("--max-spins", r.max_spins, help(help_of("max-spins")))->capture_default_str()->type_name(kInt);
    run.add_option("--threads", r.threads, "threads to play on (default: all cores)")->type_name(kInt);
    if (!sweep)
        run.add_option("--series", r.series,
                       "N: play N sessions in a row on one bankroll, each from the balance the last left; "
                       "--sessions then counts the series")
            ->type_name(kInt);
    run.add_option("--shard", r.shard, "K/N: play only the K-th of N slices of the sessions (K from 1 to N)")->type_name("K/N");
    run.add_option("--engine", r.engine,
                   "auto: a compiled plan where the run allows one, else the general engine; fast: the plan or "
                   "refuse; general: always the session through the table's clicks")
        ->capture_default_str()
        ->type_name("auto|fast|general");
    auto& o = *app.add_option_group("output");
    o.add_option("--json", r.json_file, "write the result as JSON")->type_name("FILE");
    o.add_option("--csv", r.csv_file, sweep ? "write one row per combination" : "write one row per session")->type_name("FILE");
    o.add_option("--html", r.html_file, "write a self-contained page with SVG charts")->type_name("FILE");
    if (!sweep)
        o.add_option("--trace", r.trace_file, "write spin, result, table balance and strategy balance after every result")
            ->type_name("FILE");
    o.add_flag("--quiet", r.quiet, help(help_of("quiet")));
}

// exact solves one session from its settings: a run's options that play, draw or write sessions are
// taken only to be refused with one line, and the command's help lists none of them.
constexpr std::array<const char*, 8> kNotExact = {"--sessions", "--shard", "--threads", "--engine",
                                                   "--csv",      "--trace",  "--seed",  "--results"};

void add_exact_options(CLI::App& app, OptionTexts& r, std::string& max_memory, std::string& refused) {
    add_options(app, r, false);
    if (CLI::Option* series = app.get_option_no_throw("--series"))
        series->description("N: the bankroll over N sessions in a row, each from the balance the last left, solved exactly");
    for (const char* name : kNotExact) {
        CLI::Option* o = app.get_option_no_throw(name);
        if (!o) continue;
        bool removed = app.remove_option(o);
        for (CLI::App* group : app.get_subcommands(std::function<bool(CLI::App*)>{}))
            removed = removed || group->remove_option(o);
        if (removed) app.add_option(name, refused)->group("");
    }
    app.get_option_group("run")->add_option("--max-memory", max_memory,
                   "GB the solve may take (the default, " + std::to_string(static_cast<int>(kExactDefaultMaxBytes / 1e9)) +
                       ", is a quarter of a 24 GB machine); a session that needs more is refused before the solve");
}

// ---- reading the options -----------------------------------------------------------------------------

std::pair<std::int64_t, std::int64_t> shard_of(const std::string& text) {
    const auto parts = split(text, "/");
    if (parts.size() != 2 || text.find('/') == std::string::npos)
        throw BadInput("--shard: '" + text + "' is not K/N");
    const std::int64_t k = whole(parts[0], "--shard"), n = whole(parts[1], "--shard");
    if (n < 1 || k < 1 || k > n) throw BadInput("--shard: '" + text + "' is outside 1/N to N/N");
    return {k, n};
}


Engine engine_of(const std::string& text) {
    if (text == "auto") return Engine::Auto;
    if (text == "fast") return Engine::Fast;
    if (text == "general") return Engine::General;
    throw BadInput("--engine: '" + text + "' is not auto, fast or general");
}

unsigned threads_of(const std::string& text) {
    if (text.empty()) return std::max(1u, std::thread::hardware_concurrency());
    const std::int64_t n = whole(text, "--threads");
    if (n < 1 || n > 1024) throw BadInput("--threads: '" + text + "' is not from 1 to 1024");
    return static_cast<unsigned>(n);
}

// A results file simhost wrote names the settings of its session: each stands for its option when
// that is not given, so a replay plays the same session.
void take_results_settings(const CLI::App& app, OptionTexts& r) {
    if (r.results.empty()) return;
    const Results file = read_results(r.results);
    const std::pair<const char*, std::string OptionTexts::*> options[] = {
        {"base-unit", &OptionTexts::base_unit},     {"balance", &OptionTexts::balance},
        {"goal", &OptionTexts::goal},               {"max-loss", &OptionTexts::max_loss},
        {"progression", &OptionTexts::progression}, {"wait", &OptionTexts::wait},
        {"dummy-every", &OptionTexts::dummy_every}, {"dummy-type", &OptionTexts::dummy_type},
        {"table", &OptionTexts::table},             {"chips", &OptionTexts::chips},
        {"max-bets", &OptionTexts::max_bets},       {"max-spins", &OptionTexts::max_spins}};
    const auto given = [&](const std::string& key) { return app.count("--" + key) > 0; };
    for (const auto& [key, field] : options)
        if (const std::string* v = file.setting(key); v && !given(key)) r.*field = *v;
    if (const std::string* v = file.setting("intersection"); v && !given("intersection")) {
        if (*v != "yes" && *v != "no") throw BadInput(r.results + ": intersection '" + *v + "' is not yes or no");
        r.intersection = *v == "yes";
    }
    std::string faults;
    for (const char* key : {"fail-undo", "short-chips", "bad-combination", "miss-results"})
        if (const std::string* v = file.setting(key)) faults += std::string(faults.empty() ? "" : ", ") + key + " " + *v;
    if (!faults.empty())
        std::cerr << "zarn-backtest: warning: " << r.results << " was played with host faults (" << faults
                  << ") that zarn-backtest does not simulate; this replay plays without them\n";
}

// A shard's file says which it is, so a merge can name the ones it lacks.
void record_shard(json& doc, const std::string& shard) {
    if (shard.empty()) return;
    const auto [k, n] = shard_of(shard);
    doc["shard"] = {{"k", k}, {"n", n}};
}

// A run stopped by Ctrl-C (or SIGTERM, SIGHUP) reports the sessions it finished, marked so that nobody
// takes them for the whole; its exit status says so too (interrupted_status).

// Two outputs under one name would leave only the last written: refused before anything runs.
void check_outputs(const OptionTexts& r) {
    check_distinct_outputs({{"--json", r.json_file}, {"--csv", r.csv_file}, {"--html", r.html_file}, {"--trace", r.trace_file}});
}

void mark_partial(json& doc, bool interrupted) {
    if (interrupted) doc["partial"] = true;
}

void write_interrupted_line(std::ostream& out, bool interrupted, std::int64_t played, std::int64_t asked) {
    if (interrupted) out << "Partial: interrupted after " << played << " of " << asked << " sessions\n";
}

// ---- the commands ------------------------------------------------------------------------------------

void warn(const std::vector<std::string>& lines) {
    for (const std::string& w : lines) std::cerr << "zarn-backtest: warning: " << w << "\n";
}

// Said before a long run goes on, so that a user can stop it, shorten it or shard it.
void tell_if_long(double seconds, std::int64_t sessions, const char* noun = "sessions") {
    if (seconds <= kLongRunSeconds) return;
    std::cerr << "zarn-backtest: this run is expected to take about " << duration_text(seconds) << " (" << sessions
              << " " << noun << "); Ctrl-C stops it, fewer --sessions or --shard K/N over several machines shorten it\n";
}

std::int64_t series_length(const std::string& text) {
    const std::int64_t length = whole(text, "--series");
    if (length < 1 || length > 1000000) throw BadInput("--series: '" + text + "' is not from 1 to 1000000");
    return length;
}

int series_command(const OptionTexts& r) {
    RunConfig config = run_config(r);
    json config_json = prepared(config);
    const std::int64_t length = series_length(r.series);
    if (!r.csv_file.empty() || !r.trace_file.empty()) throw BadInput("--series: --csv and --trace are per session; not with --series");
    if (config.sessions > std::numeric_limits<std::int64_t>::max() / length)
        throw BadInput("--series: " + std::to_string(config.sessions) + " series of " + r.series + " sessions are too many");
    config_json["series"] = length;
    const unsigned threads = threads_of(r.threads);
    std::int64_t from = 0, to = config.sessions;
    if (!r.shard.empty()) {
        const auto [k, n] = shard_of(r.shard);
        std::tie(from, to) = shard_range(config.sessions, k, n);
    }
    if (std::string problem = series_bounds(config, length); !problem.empty()) throw BadInput(problem);
    SeriesOptions options;
    options.engine = engine_of(r.engine);
    options.threads = threads;
    auto json_out = open_output(r.json_file), html_out = open_output(r.html_file);
    warn(warnings(config));
    Progress progress(to - from, r.quiet);
    if (progress.active()) options.progress = [&](std::int64_t done, std::int64_t spins) { progress.show(done, spins); };
    options.estimate = [&](double seconds) {
        progress.done();
        tell_if_long(seconds, to - from, "series");
    };
    const SeriesOutput out = run_series(config, length, from, to, options);
    progress.done();
    const json doc = series_document(config_json, out.sessions, out.series, timing_json(out.engine));
    if (json_out) write_json(json_out->stream(), doc);
    if (html_out) write_run_html(html_out->stream(), doc);
    commit(json_out);
    commit(html_out);
    write_summary(std::cout, doc);
    return 0;
}

int run_command(const OptionTexts& r) {
    if (!r.series.empty()) return series_command(r);
    RunConfig config = run_config(r);
    const json config_json = prepared(config);
    const unsigned threads = threads_of(r.threads);
    std::int64_t from = 0, to = config.sessions;
    if (!r.shard.empty()) {
        const auto [k, n] = shard_of(r.shard);
        std::tie(from, to) = shard_range(config.sessions, k, n);
    }
    auto json_out = open_output(r.json_file), csv_out = open_output(r.csv_file), html_out = open_output(r.html_file),
         trace_out = open_output(r.trace_file);
    if (trace_out) trace_out->stream() << "session,spin,result,table_balance,strategy_balance\n";

    Progress progress(to - from, r.quiet);
    RunOptions options;
    options.engine = engine_of(r.engine);
    options.threads = threads;
    if (csv_out) {
        write_rows_csv_header(csv_out->stream());
        options.csv = &csv_out->stream();
    }
    options.trace = trace_out ? &trace_out->stream() : nullptr;
    options.interruptible = true;
    if (progress.active()) options.progress = [&](std::int64_t done, std::int64_t spins) { progress.show(done, spins); };
    warn(warnings(config));
    catch_interrupt(true);
    RunOutput out = run_timed(config, from, to, options, [&](double seconds) {
        progress.done();
        tell_if_long(seconds, to - from);
    });
    progress.done();

    json doc = run_document(config_json, out.tally, timing_json(out));
    record_shard(doc, r.shard);
    mark_partial(doc, out.interrupted);
    if (json_out || html_out) doc["balance_sample"] = balance_sample(config);
    if (json_out) write_json(json_out->stream(), doc);
    if (html_out) write_run_html(html_out->stream(), doc);
    commit(json_out);
    commit(csv_out);
    commit(html_out);
    commit(trace_out);
    write_summary(std::cout, doc);
    if (config.results)
        write_replay_line(std::cout, config.results_path,
                          static_cast<std::int64_t>(config.results->numbers.size()) - config.table.history,
                          out.tally.sessions, out.tally.spins);
    write_interrupted_line(std::cout, out.interrupted, out.tally.sessions, to - from);
    return out.interrupted ? interrupted_status() : 0;
}

int sweep_command(const OptionTexts& r) {
    RunConfig base;
    read_shared(r, base);
    const unsigned threads = threads_of(r.threads);

    // Every value of every axis, checked before anything runs.
    struct Axis {
        std::string name;
        std::vector<std::function<json(RunConfig&)>> values;
    };
    std::vector<Axis> axes;
    auto money_axis = [&](const char* name, const std::string& text, Money RunConfig::*field, const char* option) {
        Axis a{name, {}};
        for (const std::string& t : items(text, ",", option)) {
            const Money m = amount(t, option);
            a.values.push_back([m, field](RunConfig& c) {
                c.*field = m;
                return m.is_int() ? json(m.int_value()) : json(m.float_value());
            });
        }
        axes.push_back(std::move(a));
    };
    money_axis("base_unit", r.base_unit, &RunConfig::base_unit, "--base-unit");
    money_axis("balance", r.balance, &RunConfig::balance, "--balance");
    money_axis("goal", r.goal, &RunConfig::goal, "--goal");
    money_axis("max_loss", r.max_loss, &RunConfig::max_loss, "--max-loss");
    {
        Axis a{"progression", {}};
        std::vector<std::vector<Money>> alternatives;
        for (const std::string& t : items(r.progression, "/", "--progression")) alternatives.push_back(parse_progression(t));
        // Progressions compared are compared with flat stakes too, so the progression's own effect shows.
        const std::vector<Money> flat{Money::real(1.0)};
        if (alternatives.size() > 1 && std::find(alternatives.begin(), alternatives.end(), flat) == alternatives.end())
            alternatives.insert(alternatives.begin(), flat);
        for (const std::vector<Money>& p : alternatives) {
            a.values.push_back([p](RunConfig& c) {
                c.params.progression = p;
                json j = json::array();
                for (Money m : p) j.push_back(m.to_double());
                return j;
            });
        }
        axes.push_back(std::move(a));
    }
    auto count_axis = [&](const char* name, const std::string& text, std::int64_t session::Params::*field,
                          const char* option) {
        Axis a{name, {}};
        for (const std::string& t : items(text, ",", option)) {
            const std::int64_t v = whole(t, option);
            a.values.push_back([v, field](RunConfig& c) {
                c.params.*field = v;
                return json(v);
            });
        }
        if (a.values.empty()) throw BadInput(std::string(option) + ": '" + text + "' holds no value");
        axes.push_back(std::move(a));
    };
    count_axis("wait", r.wait, &session::Params::wait_n, "--wait");
    count_axis("dummy_every", r.dummy_every, &session::Params::dummy_every, "--dummy-every");
    {
        Axis a{"dummy_type", {}};
        for (const std::string& t : items(r.dummy_type, ",", "--dummy-type")) {
            const session::DummyKind d = dummy_type(t);
            a.values.push_back([d](RunConfig& c) {
                c.params.dummy_type = d;
                return json(placement::dummy_kind_name(d));
            });
        }
        if (a.values.empty()) throw BadInput("--dummy-type: '" + r.dummy_type + "' holds no value");
        axes.push_back(std::move(a));
    }
    {
        Axis a{"mode", {}};
        std::vector<std::string> modes = r.mode.empty() ? std::vector<std::string>{r.intersection ? "old" : "new"}
                                                        : items(r.mode, ",", "--mode");
        if (modes.size() == 1 && modes[0] == "both") modes = {"new", "old"};
        if (modes.empty()) throw BadInput("--mode: '" + r.mode + "' holds no value");
        for (const std::string& m : modes) {
            if (m != "new" && m != "old") throw BadInput("--mode: '" + m + "' is not new, old or both");
            const bool old = m == "old";
            a.values.push_back([old, m](RunConfig& c) {
                c.params.allow_intersection = old;
                return json(m);
            });
        }
        axes.push_back(std::move(a));
    }
    {
        Axis a{"table", {}};
        for (const std::string& t : items(printable(r.table, "--table"), ",", "--table"))
            a.values.push_back([t](RunConfig& c) {
                c.table.name = t;
                return json(t);
            });
        if (a.values.empty()) throw BadInput("--table: '" + r.table + "' holds no value");
        axes.push_back(std::move(a));
    }

    // One row per combination, the first axis slowest; only the axes with several values are named.
    // They are counted before any is made, so an oversized sweep is refused at once.
    std::vector<std::string> swept;
    std::size_t combinations = 1;
    for (const Axis& a : axes) {
        if (a.values.size() > 1) swept.push_back(a.name);
        combinations = std::min<std::size_t>(combinations * a.values.size(), 10001);
    }
    if (combinations > 10000) {
        std::string sizes;
        for (const Axis& a : axes)
            if (a.values.size() > 1) sizes += (sizes.empty() ? "" : " x ") + std::to_string(a.values.size());
        throw BadInput("the sweep has " + sizes + " combinations, more than 10000");
    }
    std::vector<RunConfig> configs;
    std::vector<json> values, config_jsons;
    std::vector<std::size_t> at(axes.size(), 0);
    for (;;) {
        RunConfig c = base;
        json v = json::object();
        for (std::size_t i = 0; i < axes.size(); ++i) {
            const json value = axes[i].values[at[i]](c);
            if (axes[i].values.size() > 1) v[axes[i].name] = value;
        }
        config_jsons.push_back(prepared(c));
        configs.push_back(std::move(c));
        values.push_back(std::move(v));
        std::size_t i = axes.size();
        while (i > 0 && ++at[i - 1] == axes[i - 1].values.size()) at[--i] = 0;
        if (i == 0) break;
    }

    std::int64_t from = 0, to = base.sessions;
    if (!r.shard.empty()) {
        const auto [k, n] = shard_of(r.shard);
        std::tie(from, to) = shard_range(base.sessions, k, n);
    }
    auto json_out = open_output(r.json_file), csv_out = open_output(r.csv_file), html_out = open_output(r.html_file);

    const std::int64_t per = to - from;
    Progress progress(per * static_cast<std::int64_t>(configs.size()), r.quiet);
    {
        std::vector<std::string> said;  // once each, however many combinations share it
        for (const RunConfig& c : configs)
            for (const std::string& w : warnings(c))
                if (std::find(said.begin(), said.end(), w) == said.end()) said.push_back(w);
        warn(said);
    }
    RunOptions options;
    options.engine = engine_of(r.engine);
    options.threads = threads;
    if (progress.active()) options.progress = [&](std::int64_t done, std::int64_t s) { progress.show(done, s); };
    options.interruptible = true;
    catch_interrupt(true);
    std::vector<Paired> paired;
    std::vector<RunOutput> outs = run_configs(configs, from, to, options, &paired);
    progress.done();

    std::vector<SweepRow> rows;
    SweepRanges ranges;
    std::int64_t spins = 0, planned = 0, on_general = 0;
    double plan_seconds = 0;
    std::string reason;
    for (std::size_t i = 0; i < configs.size(); ++i) {
        spins += outs[i].tally.spins;
        planned += outs[i].planned ? 1 : 0;
        on_general += outs[i].sessions_on_general;
        plan_seconds += outs[i].plan_seconds;
        if (!outs[i].planned && reason.empty()) reason = outs[i].general_reason;
        rows.push_back(SweepRow{values[i], compact_row(run_document(config_jsons[i], outs[i].tally, nullptr), ranges),
                                i > 0 ? std::optional<Paired>(paired[i]) : std::nullopt});
        // What the row holds now, the tally need not hold too (the first's sessions are read below).
        if (i > 0) outs[i].tally = Tally{};
        if (i % 64 == 63) release_freed_memory();
    }
    const double seconds = outs.empty() ? 0.0 : outs[0].seconds;
    json engine{{"name", planned == static_cast<std::int64_t>(configs.size()) ? "plan" : planned ? "mixed" : "general"},
                {"planned_rows", planned},
                {"plan_seconds", plan_seconds},
                {"sessions_on_general", on_general}};
    if (!reason.empty()) engine["reason"] = reason;
    const json timing{{"seconds", seconds},
                      {"threads", outs.empty() ? threads : outs[0].threads},
                      {"spins_per_second", seconds > 0 ? static_cast<double>(spins) / seconds : 0.0},
                      {"engine", engine}};
    json doc = sweep_document(swept, std::move(rows), timing);
    record_shard(doc, r.shard);
    const bool stopped = !outs.empty() && outs[0].interrupted;
    mark_partial(doc, stopped);
    if (json_out) write_compact_sweep_json(json_out->stream(), doc, ranges);
    if (csv_out) write_sweep_csv(csv_out->stream(), doc);
    if (html_out) write_sweep_html(html_out->stream(), doc);
    commit(json_out);
    commit(csv_out);
    commit(html_out);
    write_sweep_summary(std::cout, doc);
    write_interrupted_line(std::cout, stopped, outs.empty() ? 0 : outs[0].tally.sessions, per);
    return stopped ? interrupted_status() : 0;
}

// What `exact --series` is asked beside the series: the smallest bankroll for a ruin risk at most
// X % (--target-ruin), the largest base unit for a chance of the goal of at least P % (--target-goal).
struct ExactTargets {
    std::string ruin, goal;
};

double percent_of(const std::string& text, const char* option) {
    const Money m = amount(text, option);
    const double v = m.to_double();
    if (!(v >= 0 && v < 100)) throw BadInput(std::string(option) + ": '" + text + "' is not a percentage from 0 to below 100");
    return v;
}

json target_json(const char* kind, double asked, const Target& t) {
    return {{"kind", kind}, {"asked", asked}, {"at", t.at}, {"value", t.value}, {"beside", t.beside},
            {"value_beside", t.value_beside}, {"step", t.step}};
}

int exact_series_command(const OptionTexts& r, const ExactTargets& targets) {
    RunConfig config = run_config(r);
    json config_json = prepared(config);
    const std::int64_t length = series_length(r.series);
    if (!targets.goal.empty()) throw BadInput("--target-goal: asks about one session; not with --series");
    config_json["series"] = length;
    if (std::string problem = series_bounds(config, length); !problem.empty()) throw BadInput(problem);
    auto json_out = open_output(r.json_file), html_out = open_output(r.html_file);
    const auto started = std::chrono::steady_clock::now();
    SeriesSolver solver(config);
    const Cents max_loss = to_cents(config.max_loss)->cents;
    Cents opening = config.table.opening;
    json target;
    if (!targets.ruin.empty()) {
        const double asked = percent_of(targets.ruin, "--target-ruin");
        auto found = smallest_bankroll(solver, length, asked / 100.0, max_loss);
        if (auto* reason = std::get_if<std::string>(&found)) throw BadInput("exact --series: " + *reason);
        target = target_json("ruin", asked, std::get<Target>(found));
        opening = std::get<Target>(found).at;
    }
    auto solved = solver.solve(opening, length);
    if (auto* reason = std::get_if<std::string>(&solved)) throw BadInput("exact --series: " + *reason);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    json doc{{"program", "zarn-backtest"}, {"format", 1}, {"kind", "exact_series"}, {"config", config_json},
             {"series", exact_series_json(std::get<ExactSeries>(solved), max_loss)}, {"timing", {{"seconds", seconds}}}};
    if (!target.is_null()) doc["target"] = target;
    if (json_out) write_json(json_out->stream(), doc);
    if (html_out) write_exact_series_html(html_out->stream(), doc);
    commit(json_out);
    commit(html_out);
    write_exact_series_summary(std::cout, doc);
    return 0;
}

int exact_goal_target(const OptionTexts& r, double asked) {
    RunConfig config = run_config(r);
    json config_json = prepared(config);
    auto json_out = open_output(r.json_file), html_out = open_output(r.html_file);
    const auto started = std::chrono::steady_clock::now();
    auto found = largest_base_unit(config, asked / 100.0);
    if (auto* reason = std::get_if<std::string>(&found)) throw BadInput("exact --target-goal: " + *reason);
    const Target& t = std::get<Target>(found);
    // The page and the figures are those of the session at the base unit found.
    OptionTexts at = r;
    at.base_unit = cents_text(t.at);
    RunConfig best = run_config(at);
    config_json = prepared(best);
    auto solved = solve_exact(best);
    if (auto* reason = std::get_if<std::string>(&solved)) throw BadInput("exact: " + *reason);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    json doc = exact_document(config_json, std::get<ExactResult>(solved), json{{"seconds", seconds}});
    doc["target"] = target_json("goal", asked, t);
    if (json_out) write_json(json_out->stream(), doc);
    if (html_out) write_exact_html(html_out->stream(), doc);
    commit(json_out);
    commit(html_out);
    write_exact_summary(std::cout, doc);
    write_target_line(std::cout, doc.at("target"), 1);
    return 0;
}

int exact_command(const CLI::App& app, const OptionTexts& r, const std::string& max_memory, const ExactTargets& targets) {
    for (const char* name : kNotExact)
        if (app.count(name) > 0)
            throw BadInput(std::string(name) + " is a run's option: exact solves one session on a fair wheel and plays "
                           "none (zarn-backtest exact --help lists its options)");
    if (!r.series.empty()) return exact_series_command(r, targets);
    if (!targets.ruin.empty()) throw BadInput("--target-ruin: asks for the bankroll of a series; give --series N too");
    if (!targets.goal.empty()) return exact_goal_target(r, percent_of(targets.goal, "--target-goal"));
    ExactOptions options;
    if (!max_memory.empty()) {
        const auto gb = parse_amount(trim(max_memory));
        if (!gb || !(gb->to_double() > 0) || gb->to_double() > 1e6)
            throw BadInput("--max-memory: '" + max_memory + "' is not a number of GB above 0");
        options.max_bytes = gb->to_double() * 1e9;
    }
    options.progress = exact_progress(r.quiet);
    RunConfig config = run_config(r);
    const json config_json = prepared(config);
    // An output that cannot be written is refused before the solve, which can take a while.
    auto json_out = open_output(r.json_file), html_out = open_output(r.html_file);
    const json doc = exact_solved(config, config_json, options);
    if (json_out) write_json(json_out->stream(), doc);
    if (html_out) write_exact_html(html_out->stream(), doc);
    commit(json_out);
    commit(html_out);
    write_exact_summary(std::cout, doc);
    return 0;
}

int merge_command(const std::vector<std::string>& files, const std::string& json_file, const std::string& html_file,
                  bool allow_partial) {
    std::vector<MergePart> parts;
    for (const std::string& f : files) parts.push_back(MergePart{f, read_result_file(f)});
    if (!parts.empty() && is_advice(parts.front().doc)) return merge_advice_command(parts, json_file, html_file);
    // Checked before any output is opened, so a refused merge leaves an earlier result as it was.
    const Merged merged = merge_parts(parts, allow_partial);
    check_distinct_outputs({{"--json", json_file}, {"--html", html_file}});
    auto json_out = open_output(json_file), html_out = open_output(html_file);
    const json& doc = merged.doc;
    if (json_out) write_json(json_out->stream(), doc);
    const bool sweep = doc.contains("rows");
    if (html_out) sweep ? write_sweep_html(html_out->stream(), doc) : write_run_html(html_out->stream(), doc);
    commit(json_out);
    commit(html_out);
    sweep ? write_sweep_summary(std::cout, doc) : write_summary(std::cout, doc);
    write_partial_line(std::cout, merged);
    return 0;
}

// A message as one line that no terminal takes for a command: what the user typed or a file held may
// hold line breaks and escape sequences, shown here as \xNN.
std::string one_line(const std::string& message) {
    std::string out;
    for (const char ch : message) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            out += ch;
            continue;
        }
        static const char* digits = "0123456789abcdef";
        out += std::string("\\x") + digits[c >> 4] + digits[c & 15];
    }
    return out;
}

// The summary is the result for whoever reads standard output: losing it (a full disk, a closed
// pipe) is a failure, said on standard error.
int summary_written(int status) {
    std::cout.flush();
    const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
    if (!failed) return status;
    std::cerr << "zarn-backtest: writing the summary to standard output failed\n";
    return status == 0 ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"zarn-backtest: the ZARN Numbers strategy's odds, from many sessions on simulated tables"};
    app.set_help_all_flag("--help-all", "help on every command");
    app.footer(glossary_text());
    OptionTexts run_raw, sweep_raw;
    add_options(app, run_raw, false);
    auto* sweep = app.add_subcommand("sweep", "the same over lists of values, one row per combination");
    add_options(*sweep, sweep_raw, true);
    OptionTexts exact_raw;
    std::string exact_memory, exact_refused;
    auto* exact = app.add_subcommand("exact", "the exact odds of one session on a fair wheel, solved as a Markov chain");
    add_exact_options(*exact, exact_raw, exact_memory, exact_refused);
    ExactTargets exact_targets;
    exact->add_option("--target-ruin", exact_targets.ruin,
                      "X: with --series N, the smallest bankroll whose risk of ruin within N sessions is at most X %");
    exact->add_option("--target-goal", exact_targets.goal,
                      "P: the largest base unit, searched from --base-unit up, at which a session reaches its goal with at least P %");
    auto* merge = app.add_subcommand("merge", "combine the JSON results of shards into the result of the whole run");
    std::vector<std::string> merge_files;
    std::string merge_json, merge_html;
    bool merge_partial = false, merge_quiet = false;
    merge->add_option("files", merge_files, "the shards' JSON results")->required()->type_name("FILE");
    merge->add_option("--json", merge_json, "write the merged result as JSON")->type_name("FILE");
    merge->add_option("--html", merge_html, "write a self-contained page with SVG charts")->type_name("FILE");
    merge->add_flag("--allow-partial", merge_partial, "merge even when some shards are missing; the result says so");
    merge->add_flag("--quiet", merge_quiet, "taken as a run takes it; a merge shows no progress bar anyway");
    AdviseTexts advise_raw;
    auto* advise = app.add_subcommand("advise", "which base unit and settings: the exact odds of a grid, and the host's pick");
    add_advise_options(*advise, advise_raw);
    auto* serving = app.add_subcommand("serve", "a local page whose form controls the exact odds follow as they change");
    std::string serve_port = "8765";
    serving->add_option("--port", serve_port, "the port on 127.0.0.1 (0: any free one)")->capture_default_str();
    std::string serve_memory = "4";
    serving->add_option("--memory", serve_memory, "GiB of memory the server may take, its one solve at a time included")
        ->capture_default_str();
    app.require_subcommand(0, 1);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "zarn-backtest: " << parse_error_words(app, e, std::vector<std::string>(argv + 1, argv + argc)) << "\n";
        return 2;
    }
    // Until a run or a sweep asks for a soft stop, Ctrl-C ends the process, with its temporary files.
    catch_interrupt(false);
    try {
        take_results_settings(sweep->parsed() ? *sweep : app, sweep->parsed() ? sweep_raw : run_raw);
        check_outputs(sweep->parsed() ? sweep_raw : exact->parsed() ? exact_raw : run_raw);
        if (sweep->parsed()) return summary_written(sweep_command(sweep_raw));
        if (exact->parsed()) return summary_written(exact_command(*exact, exact_raw, exact_memory, exact_targets));
        if (advise->parsed()) return summary_written(advise_command(advise_raw));
        if (serving->parsed()) return serve::serve_command(serve_port, serve_memory);
        if (merge->parsed()) return summary_written(merge_command(merge_files, merge_json, merge_html, merge_partial));
        return summary_written(run_command(run_raw));
    } catch (const BadInput& e) {
        std::cerr << "zarn-backtest: " << one_line(e.what()) << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "zarn-backtest: " << one_line(e.what()) << "\n";
        return 1;
    }
}
