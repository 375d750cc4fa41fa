// The advice: a grid of combinations solved exactly, over all threads, each once; its frontiers and
// the host's pick. Its page and chart are in advise_page.cpp.

#include "backtest/cli/advise.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <CLI/CLI.hpp>

#include "backtest/analyses/exact.h"
#include "backtest/cli/output.h"
#include "backtest/cli/pipeline.h"
#include "backtest/documents/report.h"
#include "backtest/engine/plan.h"
#include "backtest/engine/progress.h"
#include "backtest/engine/stats.h"
#include "strategy/evaluation/odds.h"
#include "strategy/evaluation/simulator.h"

namespace zarn::backtest {

using nlohmann::json;

namespace {

// An int amount goes into JSON as an integer and any other as a double; money_from below reads an
// integer back as Money::integer and any other number as Money::real, so an amount keeps its kind
// through a document.
json money_value(Money m) { return m.is_int() ? json(m.int_value()) : json(m.float_value()); }
// A JSON value that is no number makes nlohmann's get throw json::exception, which merge_advice
// reports as malformed advice.
Money money_from(const json& v) {
    return v.is_number_integer() ? Money::integer(v.get<std::int64_t>()) : Money::real(v.get<double>());
}

// A list option's values; an empty list or a value given twice is refused, named.
template <class T, class Read, class Same>
std::vector<T> distinct(const std::string& text, const std::string& seps, const char* option, Read&& read, Same&& same) {
    // out and typed stay index-aligned: typed[i] is the text out[i] was read from, so a repeat can
    // name both spellings, e.g. "--mode: 'new' is given twice (as 'new')" for "new,new". Each new
    // value is compared with every earlier one, which is quadratic but only over the short lists
    // an option holds.
    std::vector<T> out;
    std::vector<std::string> typed;
    for (const std::string& t : split(text, seps)) {
        T v = read(t);
        for (std::size_t i = 0; i < out.size(); ++i)
            if (same(out[i], v)) throw BadInput(std::string(option) + ": '" + t + "' is given twice (as '" + typed[i] + "')");
        out.push_back(std::move(v));
        typed.push_back(t);
    }
    // Reached when splitting yields no piece at all; the message quotes the whole text as typed.
    if (out.empty()) throw BadInput(std::string(option) + ": '" + text + "' holds no value");
    return out;
}

// Each piece is read by amount, which names the option on a bad value, and two amounts count as
// the same when Money's == says so.
std::vector<Money> money_list(const std::string& text, const char* option) {
    return distinct<Money>(
        text, ",", option, [&](const std::string& t) { return amount(t, option); }, [](Money a, Money b) { return a == b; });
}

// consteval forces the lookup at compile time, so the flag must be a constant string known to
// declared().
consteval std::string_view help_of(std::string_view flag) { return declared(flag).help; }

// A live table's hour, in spins.
double spins_per_hour() { return 3600.0 / kLiveSecondsPerSpin; }

// One combination's figures from its exact solve.
json exact_row(const ExactResult& r) {
    // Spin-cap outcomes and exits are left out of these maps; the spin-cap share is reported once,
    // as beyond_cap_at_most.
    json outcomes = json::object(), exits = json::object();
    for (std::size_t i = 0; i < kCategoryNames.size(); ++i)
        if (std::string(kCategoryNames[i]) != "Spin Cap") outcomes[kCategoryNames[i]] = r.outcomes[i];
    for (std::size_t i = 0; i < kExitNames.size(); ++i)
        if (std::string(kExitNames[i]) != "spin cap") exits[kExitNames[i]] = r.exits[i];
    // The mean is the sum of net value times chance over the net distribution, e.g. {-100: 0.4,
    // 50: 0.6} gives -40 + 30 = -10 cents.
    double mean = 0;
    for (const auto& [v, p] : r.net) mean += static_cast<double>(v) * p;
    // An exact solve has no sampling error, so the goal's and the mean's low and high bounds are
    // the values themselves.
    const double goal = r.outcomes[static_cast<std::size_t>(Category::Won)];
    // per_hour is the mean per spin scaled to spinsHour; a zero spins_mean gives 0 rather than a
    // division by zero. worst and worst_chance take net's first entry, or 0 and 0 when net is
    // empty; error_bound carries the solver's unabsorbed mass.
    return {{"method", "exact"},
            {"goal_chance", goal},
            {"goal_low", goal},
            {"goal_high", goal},
            {"outcomes", outcomes},
            {"exits", exits},
            {"net_mean", mean},
            {"net_low", mean},
            {"net_high", mean},
            {"per_hour", r.spins_mean > 0 ? mean / r.spins_mean * spins_per_hour() : 0.0},
            {"spins_mean", r.spins_mean},
            {"worst", r.net.empty() ? 0 : r.net.begin()->first},
            {"worst_chance", r.net.empty() ? 0.0 : r.net.begin()->second},
            {"beyond_cap_at_most", r.outcomes[static_cast<std::size_t>(Category::SpinCap)]},
            {"error_bound", r.unabsorbed}};
}

// The same figures estimated from sessions played, with their 95 % intervals.
json estimated_row(const Tally& t, const std::string& reason) {
    // The shares and their 95 % bounds come from summary_json, so estimated rows use the same
    // interval rule as a run's summary.
    const json s = summary_json(t);
    json outcomes = json::object(), exits = json::object();
    for (const char* name : kCategoryNames)
        if (std::string(name) != "Spin Cap") outcomes[name] = s.at("outcomes").at(name).at("share");
    for (std::size_t i = 0; i < kExitNames.size(); ++i)
        if (std::string(kExitNames[i]) != "spin cap")
            exits[kExitNames[i]] = t.sessions > 0 ? static_cast<double>(t.exits[i]) / static_cast<double>(t.sessions) : 0.0;
    const json& won = s.at("outcomes").at(kCategoryNames[static_cast<std::size_t>(Category::Won)]);
    // n is at least 1, so spins per session and the worst chance never divide by zero; with no
    // sessions both come out 0.
    const double n = static_cast<double>(std::max<std::int64_t>(1, t.sessions));
    const double spins = static_cast<double>(t.spins) / n;
    // A null mean is read as 0, and a null low or high bound falls back to that mean, so every net
    // figure stays a number for check_figures.
    const double mean = s.at("net").at("mean").is_null() ? 0.0 : s.at("net").at("mean").get<double>();
    std::pair<std::int64_t, std::int64_t> worst{0, 0};
    // The worst is t.net's first entry as (value, count); its chance is the count over sessions,
    // e.g. 3 of 1000 sessions gives 0.003.
    if (!t.net.empty()) worst = *t.net.begin();
    return {{"method", "estimate"},
            {"reason", reason},
            {"sessions", t.sessions},
            {"goal_chance", won.at("share")},
            {"goal_low", won.at("low")},
            {"goal_high", won.at("high")},
            {"outcomes", outcomes},
            {"exits", exits},
            {"net_mean", mean},
            {"net_low", s.at("net").at("low").is_null() ? json(mean) : s.at("net").at("low")},
            {"net_high", s.at("net").at("high").is_null() ? json(mean) : s.at("net").at("high")},
            {"per_hour", spins > 0 ? mean / spins * spins_per_hour() : 0.0},
            {"spins_mean", spins},
            {"worst", worst.first},
            {"worst_chance", static_cast<double>(worst.second) / n},
            {"beyond_cap_at_most", s.at("outcomes").at("Spin Cap").at("share")}};
}

// True only for a single step of 1.0, the shape of the flat stakes axes_of adds; progressions_json
// writes steps as doubles, so the step compares as 1.0.
bool flat_progression(const json& p) { return p.size() == 1 && p.at(0).get<double>() == 1.0; }

// Strings are shown as they are, arrays (a progression's steps) as their amounts joined by commas,
// numbers through Money's text, and anything else as dumped JSON.
std::string value_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_array()) {
        std::string s;
        for (const json& e : v) s += (s.empty() ? "" : ",") + money_from(e).str();
        return s;
    }
    return v.is_number() ? money_from(v).str() : v.dump();
}

// The frontiers and the recommendation: the best chance of the goal; of equal chances, the cheaper.
void mark_frontiers(json& doc) {
    // The rows must all be present, since the frontier of a part of the grid would differ from the
    // whole's.
    json& rows = doc.at("rows");
    std::vector<double> goal, cost, worst;
    for (const json& r : rows) {
        goal.push_back(r.at("goal_chance").get<double>());
        // cost is the negated mean so that lower is better on both down axes: a mean of -5420
        // cents becomes a cost of 5420.
        cost.push_back(-r.at("net_mean").get<double>());
        worst.push_back(r.at("worst_chance").get<double>());
    }
    // Both frontiers trade the goal chance (higher is better) against a down axis: the expected
    // cost in one, the chance of the worst loss in the other.
    const std::vector<bool> by_cost = pareto(goal, cost), by_worst = pareto(goal, worst);
    std::size_t best = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i]["frontier_cost"] = static_cast<bool>(by_cost[i]);
        rows[i]["frontier_worst"] = static_cast<bool>(by_worst[i]);
        // best keeps the highest goal chance, a tie going to the lower cost; strict comparisons
        // leave the earliest row on a full tie, and row 0 compared with itself changes nothing.
        if (goal[i] > goal[best] || (goal[i] == goal[best] && cost[i] < cost[best])) best = i;
    }
    // The recommendation is the row's index field; write_advice_summary looks it up as a position
    // in rows, which holds because whole and merged documents keep rows in index order from 0.
    doc["recommendation"] = rows.empty() ? json(nullptr) : json(rows[best].at("index"));
}

// One candidate of the host's search at a goal and max loss: whether it estimates it, its simulator's
// exact chance, and the real strategy's best row at that base unit over the grid's other axes.
json host_candidate(const json& rows, const json& b, const json& g, const json& l, Money balance) {
    // The JSON values of the settings are turned back into Money to be handed to the evaluation
    // code.
    const Money base = money_from(b), goal = money_from(g), loss = money_from(l);
    // Whether the host estimates this base unit at all is left to evaluation::admissible, with
    // plain <= as the comparison it is given.
    const bool admissible = evaluation::admissible(base, balance, goal, loss, [](Money x, Money y) { return x <= y; });
    std::optional<evaluation::SessionOdds> odds;
    // simulator_odds runs only for an admissible candidate, and may still come back empty, which
    // marks the candidate unsolved below.
    if (admissible) odds = evaluation::simulator_odds(base, balance, goal, loss);
    json real = nullptr;
    // Among all rows with this base unit, goal and max loss (any progression, wait or mode) the
    // one with the highest goal chance is kept, the first on a tie; its index doubles as its
    // position in rows.
    for (const json& r : rows)
        if (r.at("base_unit") == b && r.at("goal") == g && r.at("max_loss") == l &&
            (real.is_null() || r.at("goal_chance").get<double>() > rows[real.get<std::size_t>()].at("goal_chance").get<double>()))
            real = r.at("index");
    json c{{"base_unit", b},
           {"admissible", admissible},
           {"simulator_goal", admissible && odds ? json(odds->goal) : json(nullptr)},
           {"simulator_spins", admissible && odds ? json(odds->spins_mean) : json(nullptr)},
           {"real_row", real},
           {"real_goal", real.is_null() ? json(nullptr) : rows[real.get<std::size_t>()].at("goal_chance")}};
    // Only an admissible candidate with no odds gets "unsolved"; host_pick reads that key to leave
    // every pick of the pair unknown.
    if (admissible && !odds) c["unsolved"] = "the simulator's session cannot be carried in whole cents";
    return c;
}

// How the host's search falls among its candidates, and the real strategy's best beside it.
json host_pick(const json& g, const json& l, json candidates) {
    // A candidate the host estimates but whose chance is unknown leaves every pick unknown.
    bool known = true;
    // A candidate the host does not estimate, or whose simulator chance is null, enters
    // pick_chances as nullopt.
    std::vector<std::optional<double>> chances;
    for (const json& c : candidates) {
        known = known && !c.contains("unsolved");
        const json& p = c.at("simulator_goal");
        chances.push_back(c.at("admissible").get<bool>() && !p.is_null() ? std::optional<double>(p.get<double>()) : std::nullopt);
    }
    // Without every chance known, zeros fill pick so the loop below can still run; its likely pick
    // is then not reported.
    const std::vector<double> pick = known ? evaluation::pick_chances(chances) : std::vector<double>(candidates.size(), 0.0);
    std::size_t likely = 0, real_best = 0;
    bool any_real = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        candidates[i]["pick"] = known ? json(pick[i]) : json(nullptr);
        // likely keeps the highest pick chance, the first candidate on a tie.
        if (pick[i] > pick[likely]) likely = i;
        const json& rg = candidates[i].at("real_goal");
        // real_best keeps the candidate whose base unit gives the strategy its highest exact goal
        // chance, skipping candidates with no matching row.
        if (!rg.is_null() && (!any_real || rg.get<double>() > candidates[real_best].at("real_goal").get<double>())) {
            real_best = i;
            any_real = true;
        }
    }
    // likely_pick is null for an empty candidate list or an unknown pick; real_best is null when
    // no candidate has a real row.
    return {{"goal", g},
            {"max_loss", l},
            {"candidates", candidates},
            {"likely_pick", candidates.empty() || !known ? json(nullptr) : candidates[likely].at("base_unit")},
            {"real_best", any_real ? candidates[real_best].at("base_unit") : json(nullptr)}};
}

// Runs work(i) for every i of [0, count) once, over the threads; the first failure is thrown as it was.
void each_once(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
    // The shared counter hands out each index exactly once across all threads; a thread that draws
    // an index at or past count stops.
    std::atomic<std::size_t> next{0};
    std::mutex failed_mutex;
    std::exception_ptr failed;
    const auto loop = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                // A failure is caught so the thread goes on taking indices; later items still run,
                // and only the first exception is kept, the others dropped.
                work(i);
            } catch (...) {
                std::lock_guard lock(failed_mutex);
                if (!failed) failed = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    // threads - 1 extra threads at most, and never more than count - 1, since the calling thread
    // runs the loop too; 0 threads or a single item run on the caller alone.
    for (unsigned k = 1; k < std::min<std::size_t>(threads, count); ++k) pool.emplace_back(loop);
    loop();
    for (std::thread& th : pool) th.join();
    // The first failure is rethrown only after every thread has joined, so no thread still uses
    // the captured locals when this frame unwinds.
    if (failed) std::rethrow_exception(failed);
}

// The whole grid's rows in: frontiers, the recommendation and the host's pick, for every goal and max
// loss of the grid (its candidates the base units in their order, each estimated by its own simulator,
// each simulator solved once, over the threads).
void finish(json& doc, unsigned threads) {
    // finish needs the whole grid in index order: mark_frontiers compares all rows and
    // host_candidate reads rows by their index.
    mark_frontiers(doc);
    const json& rows = doc.at("rows");
    const json& s = doc.at("settings");
    const Money balance = money_from(s.at("balance"));
    const json &goals = s.at("goals"), &losses = s.at("max_losses"), &units = s.at("base_units");
    // Candidates are laid out pair by pair, each pair's base units together: i = pair * units +
    // unit, pair = goal * losses + loss. With 3 losses and 4 units, i = 17 is pair 4, unit 1,
    // which is goal 1, loss 1.
    const std::size_t per_pair = units.size(), pairs = goals.size() * losses.size();
    std::vector<json> candidates(pairs * per_pair);
    // Each index writes only its own slot, while rows, settings and balance are only read, so the
    // threads need no lock.
    each_once(candidates.size(), threads, [&](std::size_t i) {
        const std::size_t pair = i / per_pair;
        candidates[i] = host_candidate(rows, units.at(i % per_pair), goals.at(pair / losses.size()),
                                       losses.at(pair % losses.size()), balance);
    });
    json host = json::array();
    // Each pair's slice of per_pair candidates is copied into host_pick in the base units' order.
    for (std::size_t pair = 0; pair < pairs; ++pair)
        host.push_back(
            host_pick(goals.at(pair / losses.size()), losses.at(pair % losses.size()),
                      json(std::vector<json>(candidates.begin() + static_cast<std::ptrdiff_t>(pair * per_pair),
                                             candidates.begin() + static_cast<std::ptrdiff_t>((pair + 1) * per_pair)))));
    doc["host"] = host;
}

}  // namespace

// The options only capture text into t; advice_grid parses and checks it, and capture_default_str
// shows the text already held in t as the default in the help.
void add_advise_options(CLI::App& app, AdviseTexts& t) {
    OptionTexts& r = t.run;
    auto& s = *app.add_option_group("settings");
    s.add_option("--base-units", t.base_units,
                 "the candidate base units, a comma-separated list in the host's order (default: the table's chips)");
    s.add_option("--balance", r.balance, std::string(help_of("balance")))->capture_default_str();
    s.add_option("--goal", r.goal, std::string(help_of("goal")) + " (a comma-separated list to compare)")->capture_default_str();
    s.add_option("--max-loss", r.max_loss, std::string(help_of("max-loss")) + " (a comma-separated list to compare)")
        ->capture_default_str();
    s.add_option("--progression", r.progression,
                 std::string(help_of("progression")) + "; alternatives separated by /, flat stakes always beside them")
        ->capture_default_str();
    s.add_option("--wait", r.wait, std::string(help_of("wait")) + " (a comma-separated list to compare)")->capture_default_str();
    s.add_option("--mode", r.mode, "new, old or both: the modes to compare (default new)");
    s.add_option("--dummy-every", r.dummy_every, std::string(help_of("dummy-every")))->capture_default_str();
    s.add_option("--dummy-type", r.dummy_type, std::string(help_of("dummy-type")))->capture_default_str();
    auto& tb = *app.add_option_group("table");
    tb.add_option("--table", r.table, std::string(help_of("table")))->capture_default_str();
    tb.add_option("--currency", r.currency, std::string(help_of("currency")))->capture_default_str();
    tb.add_option("--chips", r.chips, std::string(help_of("chips")))->capture_default_str();
    tb.add_option("--max-bets", r.max_bets, std::string(help_of("max-bets")))->capture_default_str();
    auto& run = *app.add_option_group("run");
    run.add_option("--max-spins", r.max_spins, std::string(help_of("max-spins")))->capture_default_str();
    run.add_option("--sessions", r.sessions, "sessions of the Monte Carlo run of a combination the exact solve refuses")
        ->capture_default_str();
    run.add_option("--seed", r.seed, std::string(help_of("seed")))->capture_default_str();
    run.add_option("--threads", r.threads, "threads to solve on (default: all cores)");
    run.add_option("--shard", r.shard, "K/N: solve only the K-th of N slices of the grid (K from 1 to N)");
    auto& o = *app.add_option_group("output");
    o.add_option("--json", r.json_file, "write the advice as JSON");
    o.add_option("--csv", r.csv_file, "write one row per combination");
    o.add_option("--html", r.html_file, "write a self-contained page with the frontier and the host's pick");
    o.add_flag("--quiet", r.quiet, std::string(help_of("quiet")));
}

namespace {

// The grid's axes as typed, each checked: empty lists and values given twice are refused, named.
struct Axes {
    std::vector<Money> units, goals, losses;
    std::vector<std::vector<Money>> progressions;
    std::vector<std::int64_t> waits;
    std::vector<std::string> modes;
};

// Empty text means new mode alone, and a lone "both" becomes new and old; "both" inside a longer
// list stays and is refused as not new or old.
std::vector<std::string> modes_of(const std::string& text) {
    std::vector<std::string> modes = text.empty() ? std::vector<std::string>{"new"} : split(text, ",");
    if (modes.size() == 1 && modes[0] == "both") modes = {"new", "old"};
    std::string joined;
    for (const std::string& m : modes) joined += (joined.empty() ? "" : ",") + m;
    // The expanded list is joined back so that distinct checks and reads it; joined is empty only
    // when split gave nothing, and then the original text goes in so the error quotes it.
    return distinct<std::string>(
        joined.empty() ? text : joined, ",", "--mode",
        [](const std::string& m) {
            if (m != "new" && m != "old") throw BadInput("--mode: '" + m + "' is not new, old or both");
            return m;
        },
        [](const std::string& a, const std::string& b) { return a == b; });
}

// Each axis is read and checked on its own before the grid's size is counted, so a bad value is
// named before a grid that is too large.
Axes axes_of(const AdviseTexts& t, const RunConfig& base) {
    const OptionTexts& r = t.run;
    Axes a;
    // Without --base-units the table's chips become the axis.
    a.units = t.base_units ? money_list(*t.base_units, "--base-units") : base.table.chips;
    a.goals = money_list(r.goal, "--goal"), a.losses = money_list(r.max_loss, "--max-loss");
    a.progressions = distinct<std::vector<Money>>(
        r.progression, "/", "--progression", [](const std::string& p) { return parse_progression(p); },
        [](const std::vector<Money>& x, const std::vector<Money>& y) { return x == y; });
    // Flat stakes beside every progression, so the progression's own effect shows.
    const std::vector<Money> flat{Money::real(1.0)};
    // Flat stakes go first unless given among the progressions already, so a listed flat
    // progression is not refused as given twice.
    if (std::find(a.progressions.begin(), a.progressions.end(), flat) == a.progressions.end())
        a.progressions.insert(a.progressions.begin(), flat);
    a.waits = distinct<std::int64_t>(
        r.wait, ",", "--wait", [](const std::string& w) { return whole(w, "--wait"); },
        [](std::int64_t x, std::int64_t y) { return x == y; });
    a.modes = modes_of(r.mode);
    // Counted before any combination is made.
    const std::size_t sizes[] = {a.units.size(),        a.goals.size(), a.losses.size(),
                                 a.progressions.size(), a.waits.size(), a.modes.size()};
    // The running product is capped at kMaxAdviceRows + 1 after every factor, so it cannot
    // overflow however many values the axes hold, and a product past the cap stays past it.
    std::size_t count = 1;
    std::string shape;
    for (std::size_t n : sizes) {
        count = std::min<std::size_t>(count * n, kMaxAdviceRows + 1);
        shape += (shape.empty() ? "" : " x ") + std::to_string(n);
    }
    // The message shows each axis's size in grid order, e.g. "3 x 4 x 2 x 2 x 1 x 1".
    if (count > kMaxAdviceRows)
        throw BadInput("the grid has " + shape + " combinations, more than " + std::to_string(kMaxAdviceRows) +
                       "; give fewer values");
    return a;
}

// Progression steps are written as doubles, not as the int or real amounts the other axes keep, so
// one step of 1 reads as 1.0 wherever flat_progression looks.
json progressions_json(const Axes& a) {
    json out = json::array();
    for (const auto& p : a.progressions) {
        json j = json::array();
        for (Money m : p) j.push_back(m.to_double());
        out.push_back(j);
    }
    return out;
}

// What every combination shares, and each axis's values.
json grid_settings(const RunConfig& base, const Axes& a) {
    // Amounts pass through money_value to keep their kind; waits and modes go in as they are.
    const auto list = [](const auto& v) {
        json j = json::array();
        for (const auto& m : v) {
            if constexpr (std::is_same_v<std::decay_t<decltype(m)>, Money>) j.push_back(money_value(m));
            else j.push_back(m);
        }
        return j;
    };
    json settings = base.json();
    // The per-combination keys leave the shared settings, so settings names only what all
    // combinations share plus the axes added next; merge_advice compares these settings between
    // shards.
    for (const char* k : {"base_unit", "goal", "max_loss", "progression", "wait", "intersection", "results", "history"})
        settings.erase(k);
    settings["base_units"] = list(a.units);
    settings["goals"] = list(a.goals);
    settings["max_losses"] = list(a.losses);
    settings["progressions"] = progressions_json(a);
    settings["waits"] = list(a.waits);
    settings["modes"] = list(a.modes);
    return settings;
}

}  // namespace

AdviceGrid advice_grid(const AdviseTexts& t) {
    const OptionTexts& r = t.run;
    // The shared options are parsed and checked once here; every combination overwrites the axis
    // fields with its own values.
    RunConfig base = run_config([&] {
        OptionTexts one = r;  // the axes' first values stand in; each combination sets its own
        one.goal = "1", one.max_loss = "1", one.wait = "0", one.progression = "1";
        return one;
    }());
    // Sessions are checked up front because only a combination the exact solve refuses plays them,
    // and that is found out only while solving.
    if (base.sessions < 1)
        throw BadInput("--sessions: '" + r.sessions + "' plays nothing where the exact solve refuses; give at least 1");
    const Axes a = axes_of(t, base);
    AdviceGrid grid;
    grid.settings = grid_settings(base, a);
    const json& progressions = grid.settings.at("progressions");
    // The nesting fixes the grid's order: units vary slowest and modes fastest, so with 2 waits
    // and 2 modes index 3 is wait 1, mode 1; combination_at decodes the same order.
    for (const Money u : a.units)
        for (const Money g : a.goals)
            for (const Money l : a.losses)
                for (std::size_t p = 0; p < a.progressions.size(); ++p)
                    for (const std::int64_t w : a.waits)
                        for (const std::string& m : a.modes) {
                            RunConfig c = base;
                            c.base_unit = u, c.goal = g, c.max_loss = l, c.params.progression = a.progressions[p];
                            c.params.wait_n = w;
                            c.params.allow_intersection = m == "old";
                            // refusal and then prepare check each combination, and the first
                            // problem refuses the whole grid before anything is solved.
                            std::string problem = refusal(c);
                            if (problem.empty()) problem = c.prepare();
                            if (!problem.empty()) throw BadInput(problem);
                            // The progression is taken from the settings' JSON, so a row's values
                            // match what combination_at rebuilds from those settings when shards
                            // are merged.
                            grid.values.push_back({{"base_unit", money_value(u)},
                                                   {"goal", money_value(g)},
                                                   {"max_loss", money_value(l)},
                                                   {"progression", progressions[p]},
                                                   {"wait", w},
                                                   {"mode", m}});
                            grid.configs.push_back(std::move(c));
                        }
    return grid;
}

// Point i leaves the frontier when some j is at least as good on both axes and strictly better on
// one; equal points both stay. For (goal, cost) (0.5, 10), (0.5, 12), (0.4, 5) the second drops
// out, while the third stays for its lower cost.
std::vector<bool> pareto(const std::vector<double>& up, const std::vector<double>& down) {
    std::vector<bool> out(up.size(), true);
    for (std::size_t i = 0; i < up.size(); ++i)
        for (std::size_t j = 0; j < up.size() && out[i]; ++j)
            if (up[j] >= up[i] && down[j] <= down[i] && (up[j] > up[i] || down[j] < down[i])) out[i] = false;
    return out;
}

namespace {

// A line on the terminal while the grid is solved: combinations done of all, and the time left.
class GridProgress {
public:
    // say_ is empty when exact_progress gives no output; done_ is still counted then, but nothing
    // is shown.
    GridProgress(std::size_t total, bool quiet) : total_(total), say_(exact_progress(quiet)) {}
    GridProgress(const GridProgress&) = delete;
    GridProgress& operator=(const GridProgress&) = delete;
    // Saying an empty line on the way out clears the progress line, and only when one was shown.
    ~GridProgress() {
        if (shown_) say_("", false);
    }
    // Called by any thread as a combination is done.
    void solved() {
        // The counter is bumped before the lock so that threads finishing together do not wait
        // just to be counted.
        const std::size_t done = ++done_;
        if (!say_) return;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        std::lock_guard lock(mutex_);
        // Quiet for the first second; then a few times a second at most.
        if (elapsed < 1.0 || elapsed - last_ < 0.25) return;
        last_ = elapsed;
        // The time left assumes the rest goes at the pace so far: 10 s for 40 of 200 combinations
        // leaves 10 * 160 / 40 = 40 s.
        const double left = elapsed * static_cast<double>(total_ - done) / static_cast<double>(done);
        line("advise: " + std::to_string(done) + "/" + std::to_string(total_) + " combinations solved, " + duration_text(left) +
             " left");
    }
    // Called under the mutex from solved() and from solve_rows on the calling thread once the
    // threads have joined.
    void line(const std::string& text) {
        if (!say_) return;
        say_(text, false);
        shown_ = true;
    }

private:
    std::size_t total_;
    std::function<void(const std::string&, bool)> say_;
    std::atomic<std::size_t> done_{0};
    std::mutex mutex_;
    double last_ = 0;
    bool shown_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// The order the solves are handed out in: the largest first, so that no long solve starts last while
// the other threads stand idle. Its size: the balances a session can hold, times the passes a phase
// can take.
std::vector<std::size_t> largest_first(const std::vector<RunConfig>& configs, std::size_t from, std::size_t count) {
    // A solve's rough size is the balance range in base units times the progression's steps times
    // (1 + wait): goal 100, max loss 200 and base unit 10 with 3 steps and wait 2 give 30 * 3 * 3
    // = 270. The 1e-9 floor keeps a zero base unit from dividing by zero.
    std::vector<double> size(count);
    for (std::size_t i = 0; i < count; ++i) {
        const RunConfig& c = configs[from + i];
        size[i] = (c.goal.to_double() + c.max_loss.to_double()) / std::max(1e-9, c.base_unit.to_double()) *
                  static_cast<double>(c.params.progression.size()) * static_cast<double>(1 + c.params.wait_n);
    }
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    // stable_sort keeps the grid's order among equal sizes, so the hand-out order is the same on
    // every run.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return size[a] > size[b]; });
    return order;
}

// Each combination of [from, from + count) solved once, over all threads; what the exact solve refuses
// is played, each such combination over all threads in turn. The rows' figures, and how many are estimates.
std::int64_t solve_rows(const AdviceGrid& grid, std::size_t from, unsigned threads, bool quiet,
                        const std::function<bool()>& cancelled, std::vector<json>& rows) {
    // rows comes sized to the slice; refused[i] holds the exact solver's reason for a combination
    // it will not solve, empty for a solved one.
    const std::size_t count = rows.size();
    std::vector<std::string> refused(count);
    const std::vector<std::size_t> order = largest_first(grid.configs, from, count);
    GridProgress progress(count, quiet);
    each_once(count, threads, [&](std::size_t k) {
        // k is the hand-out position and i the row within the slice it names.
        const std::size_t i = order[k];
        // Once cancelled, the combinations not yet begun end at once too.
        if (cancelled && cancelled()) throw ExactCancelled();
        try {
            ExactOptions options;
            options.cancelled = cancelled;
            auto solved = solve_exact(grid.configs[from + i], options);
            if (auto* r = std::get_if<ExactResult>(&solved)) rows[i] = exact_row(*r);
            else refused[i] = std::get<std::string>(solved);
        } catch (const ExactCancelled&) {
            throw;
        } catch (const std::exception& e) {
            throw std::runtime_error("advise: " + std::string(e.what()));
        }
        // A refused combination counts as done here too, as its exact attempt has ended.
        progress.solved();
    });
    const auto estimates = static_cast<std::int64_t>(
        std::count_if(refused.begin(), refused.end(), [](const std::string& r) { return !r.empty(); }));
    std::int64_t played = 0;
    // Refused combinations are played one after another on the calling thread, each run spread
    // over all threads itself, not inside the pool of exact solves.
    for (std::size_t i = 0; i < count; ++i) {
        if (refused[i].empty()) continue;
        if (cancelled && cancelled()) throw ExactCancelled();
        progress.line("advise: playing combination #" + std::to_string(from + i) + " (" + std::to_string(++played) + " of " +
                      std::to_string(estimates) + " the exact solve refuses)");
        RunOptions options;
        options.threads = threads;
        const RunConfig& c = grid.configs[from + i];
        // Sessions [0, c.sessions) of the combination's own config are played, and the refusal
        // reason travels with the estimate into its row.
        rows[i] = estimated_row(run_sessions(c, 0, c.sessions, options).tally, refused[i]);
    }
    return estimates;
}

}  // namespace

json advise_document(const AdviseTexts& t, const std::function<bool()>& cancelled) {
    const auto started = std::chrono::steady_clock::now();
    // std::clock gives the processor time of the process, reported beside the wall time as
    // cpu_seconds.
    const std::clock_t cpu_started = std::clock();
    const AdviceGrid grid = advice_grid(t);
    const unsigned threads = threads_of(t.run.threads);
    std::int64_t from = 0, to = static_cast<std::int64_t>(grid.configs.size());
    json shard = nullptr;
    if (!t.run.shard.empty()) {
        const auto [k, n] = shard_of(t.run.shard);
        // shard_range picks slice k of n of [0, size); merge_advice recomputes each shard's range
        // with the same call, so the two always agree on which rows a shard holds.
        std::tie(from, to) = shard_range(to, k, n);
        shard = {{"k", k}, {"n", n}};
    }
    std::vector<json> rows(static_cast<std::size_t>(to - from));
    // from offsets the slice into grid.configs, while rows are indexed from 0 within the slice.
    const std::int64_t estimated = solve_rows(grid, static_cast<std::size_t>(from), threads, t.run.quiet, cancelled, rows);
    json out = json::array();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A row starts from its combination's values, then gets its index and flat mark, and the
        // solved figures are laid over them.
        json row = grid.values[static_cast<std::size_t>(from) + i];
        row["index"] = from + static_cast<std::int64_t>(i);
        row["flat"] = flat_progression(row.at("progression"));
        row.update(rows[i]);
        out.push_back(std::move(row));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu = static_cast<double>(std::clock() - cpu_started) / CLOCKS_PER_SEC;
    json doc = document_head("advice");
    doc.update(json{{"settings", grid.settings},
                    {"grid", {{"size", grid.configs.size()}}},
                    {"rows", out},
                    {"timing",
                     {{"seconds", seconds},
                      {"cpu_seconds", cpu},
                      {"threads", threads},
                      {"exact_rows", static_cast<std::int64_t>(rows.size()) - estimated},
                      {"estimated_rows", estimated}}}});
    // A shard gets no frontiers, recommendation or host's pick, since those need the whole grid;
    // merge_advice adds them after joining the shards, and covers records the slice [from, to).
    if (!shard.is_null()) {
        doc["shard"] = shard;
        doc["covers"] = {from, to};
    } else {
        finish(doc, threads);
    }
    return doc;
}

namespace {

// The values that make combination i of the grid the settings describe, in the grid's order.
json combination_at(const json& settings, std::int64_t i) {
    // The index is decoded in mixed radix with modes as the fastest digit, the reverse of
    // advice_grid's nesting. Sizes units 2, goals 1, losses 1, progressions 2, waits 1, modes 2
    // and i = 5 give mode 1, then wait 0, progression 0, loss 0, goal 0, unit 1.
    static constexpr const char* kAxes[][2] = {{"base_units", "base_unit"},     {"goals", "goal"}, {"max_losses", "max_loss"},
                                               {"progressions", "progression"}, {"waits", "wait"}, {"modes", "mode"}};
    json out = json::object();
    auto left = static_cast<std::size_t>(i);
    for (std::size_t a = std::size(kAxes); a-- > 0;) {
        const json& values = settings.at(kAxes[a][0]);
        // An empty or non-array axis is refused here, before the modulo would divide by zero.
        if (!values.is_array() || values.empty()) throw BadInput(std::string("has no ") + kAxes[a][0]);
        out[kAxes[a][1]] = values.at(left % values.size());
        left /= values.size();
    }
    return out;
}

// A row's own six values are compared with those its index decodes to, so a row cannot carry one
// combination's figures under another's index.
json combination_of(const json& row) {
    json out = json::object();
    for (const char* k : {"base_unit", "goal", "max_loss", "progression", "wait", "mode"}) out[k] = row.at(k);
    return out;
}

// Every figure the page, the summary and the frontier read: there, of its kind, a chance within [0, 1].
void check_figures(const json& r) {
    // Written as !(x >= 0 && x <= 1), so the test refuses NaN too.
    const auto chance = [](const json& v, const std::string& key) {
        if (!v.is_number() || !(v.get<double>() >= 0.0 && v.get<double>() <= 1.0))
            throw BadInput("has a row whose " + key + " is no chance");
    };
    for (const char* key : {"goal_chance", "goal_low", "goal_high", "worst_chance"}) chance(r.at(key), key);
    // isfinite refuses infinities and NaN among the money and spin figures.
    for (const char* key : {"net_mean", "net_low", "net_high", "spins_mean", "per_hour", "worst"})
        if (!r.at(key).is_number() || !std::isfinite(r.at(key).get<double>()))
            throw BadInput(std::string("has a row whose ") + key + " is no number");
    if (!r.at("flat").is_boolean()) throw BadInput("has a row whose flat is no truth value");
    const json& method = r.at("method");
    if (method != "exact" && method != "estimate") throw BadInput("has a row of no known method");
    // An estimate must carry its reason and session count, which the summary prints beside its
    // bounds.
    if (method == "estimate" && (!r.at("reason").is_string() || !r.at("sessions").is_number_integer()))
        throw BadInput("has an estimate without its reason or sessions");
    for (const char* name : kCategoryNames)
        if (std::string(name) != "Spin Cap") chance(r.at("outcomes").at(name), std::string("outcome ") + name);
    for (const char* name : kExitNames)
        if (std::string(name) != "spin cap") chance(r.at("exits").at(name), std::string("exit ") + name);
}

}  // namespace

// A non-object, or an object whose kind is absent or differs, is no advice.
bool is_advice(const json& doc) { return doc.is_object() && doc.value("kind", "") == "advice"; }

json merge_advice(const std::vector<MergePart>& parts) {
    if (parts.empty()) throw BadInput("merge: no advice to merge");
    json settings;
    std::int64_t size = -1;
    std::vector<json> rows;
    std::set<std::int64_t> seen;
    std::set<std::pair<std::int64_t, std::int64_t>> shards;
    json timings = json::array();
    for (const MergePart& p : parts) {
        const json& d = p.doc;
        try {
            if (!is_advice(d)) throw BadInput("is no advice");
            if (!d.contains("shard")) throw BadInput("is a whole grid's advice, not a shard of one");
            // The first part's settings and grid size become the reference; every later part must
            // match them whole.
            if (settings.is_null()) settings = d.at("settings"), size = d.at("grid").at("size").get<std::int64_t>();
            if (d.at("settings") != settings || d.at("grid").at("size").get<std::int64_t>() != size)
                throw BadInput("was solved with other settings than " + parts.front().name);
            const std::int64_t n = d.at("shard").at("n").get<std::int64_t>(), k = d.at("shard").at("k").get<std::int64_t>();
            // k and n are checked before shard_range sees them.
            if (n < 1 || k < 1 || k > n) throw BadInput("names shard " + std::to_string(k) + "/" + std::to_string(n));
            // The same k/n twice is refused; parts cut with different n pass as long as no
            // combination repeats and all of them are covered.
            if (!shards.emplace(k, n).second)
                throw BadInput("is shard " + std::to_string(k) + "/" + std::to_string(n) + " again");
            const auto [from, to] = shard_range(size, k, n);
            const json& rs = d.at("rows");
            // The row count must match the slice shard_range gives for this k/n and the reference
            // size.
            if (!rs.is_array() || static_cast<std::int64_t>(rs.size()) != to - from)
                throw BadInput("holds " + std::to_string(rs.size()) + " rows where shard " + std::to_string(k) + "/" +
                               std::to_string(n) + " has " + std::to_string(to - from));
            for (std::int64_t i = 0; i < to - from; ++i) {
                const json& r = rs.at(static_cast<std::size_t>(i));
                // Each row's index must equal its place in the slice.
                if (!r.is_object() || !r.contains("index") || r.at("index") != json(from + i))
                    throw BadInput("holds a row out of its place");
                if (combination_at(settings, from + i) != combination_of(r))
                    throw BadInput("holds row " + std::to_string(from + i) + " of another combination than the grid's");
                check_figures(r);
                if (!seen.insert(from + i).second) throw BadInput("repeats combination " + std::to_string(from + i));
                rows.push_back(r);
            }
            timings.push_back(d.at("timing"));
        } catch (const BadInput& e) {
            throw BadInput("merge: " + p.name + " " + e.what());
        } catch (const json::exception&) {
            throw BadInput("merge: " + p.name + " is malformed advice");
        }
    }
    // With repeats refused above, a count equal to the size means every combination was delivered
    // exactly once.
    if (static_cast<std::int64_t>(seen.size()) != size)
        throw BadInput("merge: the shards cover " + std::to_string(seen.size()) + " of the grid's " + std::to_string(size) +
                       " combinations");
    // Sorting by index makes a row's position equal its index, which finish and
    // write_advice_summary rely on.
    std::sort(rows.begin(), rows.end(), [](const json& a, const json& b) { return a.at("index") < b.at("index"); });
    // The size the shards claim must be the product of the axes' sizes, else combination_at's
    // decoding would not describe these settings.
    std::int64_t shape = 1;
    for (const char* axis : {"base_units", "goals", "max_losses", "progressions", "waits", "modes"})
        shape *= static_cast<std::int64_t>(settings.at(axis).size());
    if (shape != size)
        throw BadInput("merge: the shards' grid of " + std::to_string(size) + " is not the one their settings make");
    json doc = document_head("advice");
    doc.update(json{{"settings", settings}, {"grid", {{"size", size}}}, {"rows", rows}, {"timing", {{"merged_from", timings}}}});
    try {
        // The frontiers and the host's pick are recomputed on all cores; settings that break them
        // as JSON are reported as malformed.
        finish(doc, threads_of(""));
    } catch (const json::exception&) {
        throw BadInput("merge: the shards' settings are malformed");
    }
    return doc;
}

namespace {

// A null chance shows as "-"; a chance of 0.498 shows as "49.8".
std::string percent(const json& p, int digits = 1) { return p.is_null() ? "-" : fixed(100.0 * p.get<double>(), digits); }
// Cents to money with two decimals: 5420 becomes "54.20".
std::string money(const json& cents) { return fixed(cents.get<double>() / 100.0, 2); }

// The base unit is always named; any other axis only when the grid holds more than one value for
// it.
std::string row_label(const json& r, const json& settings) {
    std::string s = "base unit " + value_text(r.at("base_unit"));
    if (settings.at("goals").size() > 1) s += ", goal " + value_text(r.at("goal"));
    if (settings.at("max_losses").size() > 1) s += ", max loss " + value_text(r.at("max_loss"));
    if (settings.at("progressions").size() > 1)
        s += r.at("flat").get<bool>() ? ", flat" : ", progression " + value_text(r.at("progression"));
    if (settings.at("waits").size() > 1) s += ", wait " + r.at("wait").dump();
    if (settings.at("modes").size() > 1) s += ", " + r.at("mode").get<std::string>() + " mode";
    return s;
}

// "reaches the goal in 49.8 % of sessions, costs 54.20 a session on average".
std::string money_terms(const json& r) {
    // A mean at or below zero reads as a cost with its sign dropped, so a mean of 0 reads "costs
    // 0.00".
    const double mean = r.at("net_mean").get<double>();
    std::string s = "reaches the goal in " + percent(r.at("goal_chance")) + " % of sessions, " +
                    (mean <= 0 ? "costs " + fixed(-mean / 100.0, 2) : "gains " + fixed(mean / 100.0, 2)) +
                    " a session on average";
    if (r.at("method") == "estimate") s += " (estimated from " + r.at("sessions").dump() + " sessions)";
    return s;
}

}  // namespace

std::string advice_row_label(const json& r, const json& settings) { return row_label(r, settings); }

// A shard has no recommendation, so nothing is recommended for it; in a whole or merged document
// the recommendation is a position in rows.
void write_advice_summary(std::ostream& out, const json& doc) {
    const json& s = doc.at("settings");
    const json& rows = doc.at("rows");
    if (doc.contains("recommendation") && !doc.at("recommendation").is_null()) {
        const json& r = rows.at(doc.at("recommendation").get<std::size_t>());
        out << "Recommended: " << row_label(r, s) << ": " << money_terms(r) << "\n";
    }
    out << "zarn-backtest advise: " << rows.size() << " of " << doc.at("grid").at("size") << " combinations"
        << (doc.contains("shard") ? " (shard " + doc.at("shard").at("k").dump() + "/" + doc.at("shard").at("n").dump() + ")" : "")
        << " on a fair single-zero wheel, balance " << value_text(s.at("balance")) << " at " << s.at("table").get<std::string>()
        << "; stopped: by the stop-loss before a bet; * marks the frontier of the chance of the goal against the expected loss, "
           "+ against the chance of the worst loss\n";
    out << "  goal %  max loss %  stopped %  limit %   mean/session   mean/hour   spins   worst (chance %)   combination\n";
    for (const json& r : rows) {
        // snprintf cuts a formatted line to the 256-byte buffer; the label is written after it,
        // unbounded.
        char line[256];
        std::snprintf(line, sizeof line, "%s%s %6s %11s %10s %8s %14s %11s %7s %10s (%s)  ",
                      r.value("frontier_cost", false) ? "*" : " ", r.value("frontier_worst", false) ? "+" : " ",
                      percent(r.at("goal_chance")).c_str(), percent(r.at("exits").at("max loss")).c_str(),
                      percent(r.at("exits").at("stop-loss before a bet")).c_str(),
                      percent(r.at("exits").at("table limit")).c_str(), money(r.at("net_mean")).c_str(),
                      money(r.at("per_hour")).c_str(), fixed(r.at("spins_mean").get<double>(), 1).c_str(),
                      money(r.at("worst")).c_str(), percent(r.at("worst_chance"), 2).c_str());
        out << line << row_label(r, s) << (r.at("flat").get<bool>() ? " [flat stakes]" : "");
        if (r.at("method") == "estimate")
            out << " [estimate: goal " << percent(r.at("goal_low")) << " – " << percent(r.at("goal_high")) << " %, mean "
                << money(r.at("net_low")) << " – " << money(r.at("net_high")) << "; " << r.at("reason").get<std::string>() << "]";
        out << "\n";
    }
    // Only whole and merged documents hold the host's pick.
    if (doc.contains("host"))
        for (const json& h : doc.at("host")) {
            out << "The host's recommendation at goal " << value_text(h.at("goal")) << ", max loss "
                << value_text(h.at("max_loss")) << " (its estimate from " << evaluation::kRepetition
                << " sessions of its own simulator):\n";
            for (const json& c : h.at("candidates")) {
                out << "  base unit " << value_text(c.at("base_unit")) << ": ";
                // An inadmissible candidate is shown as scoring 0.0 in the host's search.
                if (!c.at("admissible").get<bool>()) out << "not estimated (above the goal, balance or max loss), scores 0.0";
                else if (c.at("simulator_goal").is_null())
                    out << "simulator not solved (" << c.at("unsolved").get<std::string>() << ")";
                else out << "simulator reaches the goal in " << percent(c.at("simulator_goal"), 2) << " %";
                if (!c.at("pick").is_null()) out << "; picked in " << percent(c.at("pick"), 2) << " % of the host's searches";
                if (!c.at("real_goal").is_null())
                    out << "; the strategy reaches it in " << percent(c.at("real_goal"), 2) << " % at best";
                out << "\n";
            }
            if (!h.at("real_best").is_null())
                out << "  The strategy's exact best here: base unit " << value_text(h.at("real_best"))
                    << (h.at("likely_pick").is_null()
                            ? std::string("; how the host picks is unknown (a candidate's simulator is unsolved)")
                            : "; the host most often picks " + value_text(h.at("likely_pick")))
                    << "\n";
        }
    const json& tm = doc.at("timing");
    // A merged document's timing holds only merged_from, so it prints no time line.
    if (tm.contains("seconds"))
        out << "Time: " << fixed(tm.at("seconds").get<double>(), 3) << " s on " << tm.at("threads") << " thread(s), "
            << tm.at("exact_rows") << " combinations solved exactly, " << tm.at("estimated_rows") << " estimated\n";
}

// The header must list exactly the columns each row writes below, in order: the outcome columns
// skip Spin Cap in both places, and the exits are not written.
void write_advice_csv(std::ostream& out, const json& doc) {
    out << "index,base_unit,goal,max_loss,progression,wait,mode,flat,method,goal_chance,goal_low,goal_high";
    for (const char* name : kCategoryNames)
        if (std::string(name) != "Spin Cap") out << ",outcome_" << name;
    out << ",net_mean,net_low,net_high,per_hour,spins_mean,worst,worst_chance,frontier_cost,frontier_worst\n";
    // Null figures become empty fields; every other value is written as its JSON text.
    const auto num = [](const json& v) { return v.is_null() ? std::string() : v.dump(); };
    for (const json& r : doc.at("rows")) {
        // The progression is quoted because its text holds commas.
        out << r.at("index") << "," << value_text(r.at("base_unit")) << "," << value_text(r.at("goal")) << ","
            << value_text(r.at("max_loss")) << ",\"" << value_text(r.at("progression")) << "\"," << r.at("wait") << ","
            << r.at("mode").get<std::string>() << "," << r.at("flat") << "," << r.at("method").get<std::string>() << ","
            << num(r.at("goal_chance")) << "," << num(r.at("goal_low")) << "," << num(r.at("goal_high"));
        for (const char* name : kCategoryNames)
            if (std::string(name) != "Spin Cap") out << "," << num(r.at("outcomes").at(name));
        out << "," << num(r.at("net_mean")) << "," << num(r.at("net_low")) << "," << num(r.at("net_high")) << ","
            << num(r.at("per_hour")) << "," << num(r.at("spins_mean")) << "," << num(r.at("worst")) << ","
            << num(r.at("worst_chance")) << "," << r.value("frontier_cost", false) << "," << r.value("frontier_worst", false)
            << "\n";
    }
}

// The grid is built here only for its checks and thrown away, then built again inside
// advise_document.
int advise_command(const AdviseTexts& t) {
    // Outputs that cannot be written are refused before the solves; the grid before them.
    advice_grid(t);
    // An empty file name gives an empty output, and the writes below skip it.
    auto json_out = open_output(t.run.json_file), csv_out = open_output(t.run.csv_file), html_out = open_output(t.run.html_file);
    const json doc = advise_document(t);
    if (json_out) json_out->stream() << doc.dump(1) << "\n";
    if (csv_out) write_advice_csv(csv_out->stream(), doc);
    if (html_out) write_advice_html(html_out->stream(), doc);
    // Each output is committed only after all three have been written.
    commit(json_out);
    commit(csv_out);
    commit(html_out);
    // The summary always goes to standard output, after the files.
    write_advice_summary(std::cout, doc);
    return 0;
}

// Merged advice can be written as JSON and HTML; no CSV is offered here.
int merge_advice_command(const std::vector<MergePart>& parts, const std::string& json_file, const std::string& html_file) {
    const json doc = merge_advice(parts);  // refused before any output is opened
    auto json_out = open_output(json_file), html_out = open_output(html_file);
    if (json_out) json_out->stream() << doc.dump(1) << "\n";
    if (html_out) write_advice_html(html_out->stream(), doc);
    commit(json_out);
    commit(html_out);
    write_advice_summary(std::cout, doc);
    return 0;
}

}  // namespace zarn::backtest
