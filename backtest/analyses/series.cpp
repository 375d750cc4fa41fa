/*
 * Plays bankroll series by Monte Carlo: each series opens at the table's opening balance and plays
 * sessions, each opening at the bankroll the last one left, until `length` sessions are played or
 * can_fund rejects the bankroll. run_series picks the engine once through series_plan, then feeds
 * slices of series indices to RangePlayer. RangePlayer's threads pull indices from a shared
 * counter and tally only into their own Own slot, and the slots are merged after the last slice.
 * The counts are written to JSON and read back by series_tally_from_json, and series_summary_json
 * turns them into shares with Wilson intervals.
 */
#include "backtest/analyses/series.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

#include "backtest/engine/bounds.h"
#include "backtest/engine/plan.h"
#include "backtest/engine/settings.h"

namespace zarn::backtest {

using nlohmann::json;

namespace {

// Adds each value's count from one histogram into the other.
void add_into(Histogram& to, const Histogram& from) {
    for (const auto& [v, c] : from) to[v] += c;
}

// What one thread plays series with: the run's plan, moved to each session's opening balance.
struct Player {
    // Held by reference; each series plays on its own copy.
    const RunConfig& config;
    OneByOne sessions;

    // One series: its sessions into `tally`, its end into `series`.
    void play(std::int64_t length, std::int64_t index, Cents max_loss, Tally& tally, SeriesTally& series) {
        RunConfig c = config;
        Cents bankroll = config.table.opening;
        std::int64_t played = 0;
        bool ruined = false;
        // played counts only the sessions actually played, so a ruined series ends with played <
        // length.
        for (; played < length; ++played) {
            if (!can_fund(bankroll, max_loss)) {
                ruined = true;
                break;
            }
            c.balance = opening_money(bankroll);
            const std::string problem = c.prepare();
            if (!problem.empty()) throw std::runtime_error("series " + std::to_string(index) + ": " + problem);
            // index * length + played gives every session of every series a distinct number: with
            // length 10, series 3 plays sessions 30 to 39.
            bankroll = sessions.play(c, index * length + played, tally).table_balance;
        }
        ++series.series;
        series.ruined += ruined ? 1 : 0;
        ++series.bankroll[bankroll];
        ++series.played[played];
        series.bankroll_sum += Wide::of(bankroll);
    }
};

}  // namespace

// Whole units of 100 cents go as an exact integer Money, others as a double: 1200 gives 12 and
// 12345 gives 123.45.
Money opening_money(Cents bankroll) {
    return bankroll % 100 == 0 ? Money::integer(bankroll / 100) : Money::real(static_cast<double>(bankroll) / 100.0);
}

// Returns an empty string when a series of `length` fits, else the reason. The highest reachable
// bankroll, the opening plus length times the most one session gains, must stay below kExactCents,
// and a session opening there must prepare. A step that yields no value is refused as well.
std::string series_bounds(const RunConfig& config, std::int64_t length) {
    // Each session ends at most its most gained above the balance it opened with.
    const std::optional<Wide> gain = most_gained(config);
    const std::optional<Wide> largest = gain ? gain->times(length) : std::nullopt;
    const std::optional<Wide> top = largest ? largest->plus(Wide::of(config.table.opening)) : std::nullopt;
    const std::optional<Wide> room = top ? top->plus(Wide::of(-kExactCents)) : std::nullopt;
    if (!room || !room->is_negative())
        return "--series: after " + std::to_string(length) + " sessions a bankroll could reach " + cents_money(top) +
               ", more than the " + cents_money(Wide::of(kExactCents)) + " a float holds to the cent";
    RunConfig c = config;
    c.balance = opening_money(static_cast<Cents>(top->to_double()));
    if (std::string problem = c.prepare(); !problem.empty())
        return "--series: after " + std::to_string(length) + " sessions a bankroll could reach " + cents_money(top) +
               ", and a session opening there: " + problem;
    return {};
}

// Tally already joins index ranges, so the ranges go through two temporary Tallies.
void SeriesTally::merge(const SeriesTally& o) {
    // The ranges join as a run's do; Tally knows how.
    Tally a, b;
    a.ranges = ranges;
    b.ranges = o.ranges;
    a.merge(b);
    ranges = a.ranges;
    series += o.series;
    ruined += o.ruined;
    add_into(bankroll, o.bankroll);
    add_into(played, o.played);
    bankroll_sum += o.bankroll_sum;
}

namespace {

// The engine, chosen once as a run chooses it: the plan of the opening balance, worked out once.
std::shared_ptr<const RunPlan> series_plan(const RunConfig& config, Engine engine, RunOutput& named) {
    const auto started = std::chrono::steady_clock::now();
    std::shared_ptr<const RunPlan> plan;
    // "asked for" is the reason when the engine is General. A compile failure replaces it, and a
    // compiled plan clears it.
    named.general_reason = "asked for";
    if (engine != Engine::General) {
        auto compiled = compile_plan(config);
        if (auto* p = std::get_if<RunPlan>(&compiled)) plan = std::make_shared<const RunPlan>(std::move(*p));
        else named.general_reason = std::get<std::string>(compiled);
        named.plan_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Only Fast demands a plan; any other engine goes on with a null plan, on the general
        // engine.
        if (!plan && engine == Engine::Fast)
            throw BadInput("--engine fast: the run cannot be played from a plan: " + named.general_reason);
    }
    named.planned = plan != nullptr;
    if (plan) named.general_reason.clear();
    return plan;
}

// Per-thread tallies, each aligned to 64 bytes so threads updating neighbouring slots do not write
// the same cache line.
struct alignas(64) Own {
    Tally sessions;
    SeriesTally series;
    std::int64_t on_general = 0;
};

// Plays series [a, b) over the threads into `own`; the calling thread reports while the others play.
struct RangePlayer {
    const RunConfig& config;
    const SeriesOptions& options;
    const std::shared_ptr<const RunPlan>& plan;
    std::int64_t length, from;
    Cents limit;
    unsigned threads;
    std::vector<Own>& own;
    // done and spins are members, so they keep counting across every slice of one run_series; that
    // is why the progress loop compares done with b - from.
    std::atomic<std::int64_t> done{0}, spins{0};

    void operator()(std::int64_t a, std::int64_t b) {
        std::atomic<std::int64_t> next{a};
        std::atomic<bool> failed{false};
        std::exception_ptr failure;
        std::mutex m;
        // Thread w claims series one at a time from next and writes only own[w]. The first
        // exception any worker throws is kept and sets failed, so every worker stops claiming, and
        // it is rethrown after all threads join.
        auto worker = [&](unsigned w) {
            try {
                Player player{config, OneByOne(plan)};
                for (;;) {
                    const std::int64_t i = next.fetch_add(1);
                    if (i >= b || failed.load()) break;
                    // The spins this one series added, taken as a difference of the thread's
                    // running total.
                    const std::int64_t before = own[w].sessions.spins;
                    player.play(length, i, limit, own[w].sessions, own[w].series);
                    spins.fetch_add(own[w].sessions.spins - before, std::memory_order_relaxed);
                    done.fetch_add(1, std::memory_order_relaxed);
                }
                // finish runs once per slice, after the last claim, and before the thread's
                // general-engine count is read.
                player.sessions.finish(own[w].sessions);
                own[w].on_general += player.sessions.on_general;
            } catch (...) {
                std::lock_guard<std::mutex> lock(m);
                if (!failure) failure = std::current_exception();
                failed = true;
            }
        };
        // At most one thread per series in the slice, and at least one.
        const unsigned used = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(b - a)));
        std::vector<std::thread> pool;
        for (unsigned w = 1; w < used; ++w) pool.emplace_back(worker, w);
        // With a progress callback, worker 0 runs on its own thread so the calling thread can
        // report every 200 ms until the slice is done or has failed.
        if (options.progress) {
            std::thread mine(worker, 0u);
            while (done.load() < b - from && !failed.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                options.progress(done.load(), spins.load());
            }
            mine.join();
        } else {
            worker(0);
        }
        for (auto& t : pool) t.join();
        if (failure) std::rethrow_exception(failure);
    }
};

}  // namespace

SeriesOutput run_series(const RunConfig& config, std::int64_t length, std::int64_t from, std::int64_t to,
                        const SeriesOptions& options) {
    SeriesOutput out;
    const std::int64_t count = std::max<std::int64_t>(0, to - from);
    out.threads = std::max(1u, std::min<unsigned>(options.threads, static_cast<unsigned>(std::max<std::int64_t>(1, count))));
    const auto max_loss = to_cents(config.max_loss);
    const auto started = std::chrono::steady_clock::now();
    const std::shared_ptr<const RunPlan> plan = series_plan(config, options.engine, out.engine);
    std::vector<Own> own(out.threads);
    // The limit is 0 when the max loss gives no cents value.
    RangePlayer play_range{config, options, plan, length, from, max_loss ? max_loss->cents : 0, out.threads, own};
    // Slices of 16, 64, 256, ... series until one took a quarter of a second, then the rest: a series
    // run too long for the user is named almost at once. A series' result depends on its index alone.
    std::int64_t at = from, size = 16;
    bool told = false;
    while (at < to) {
        const std::int64_t end = told ? to : std::min(to, at + size);
        const auto slice = std::chrono::steady_clock::now();
        play_range(at, end);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - slice).count();
        at = end;
        size *= 4;
        // Example: over 10000 series the slices are [0,16), [16,80) and [80,336). If the third is
        // the first to take 0.25 s and 0.4 s have passed by then, estimate gets 0.4 * 10000 / 336,
        // about 11.9 s, and [336, 10000) follows as one slice.
        if (!told && (took >= 0.25 || at >= to)) {
            told = true;
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (at < to && options.estimate)
                options.estimate(seconds * static_cast<double>(count) / static_cast<double>(at - from));
        }
    }
    for (const Own& o : own) {
        out.sessions.merge(o.sessions);
        out.series.merge(o.series);
        out.engine.sessions_on_general += o.on_general;
    }
    // The merged ranges are replaced by the one range just played, when that range is not empty.
    if (to > from) out.sessions.ranges = out.series.ranges = {{from, to}};
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    out.engine.seconds = out.seconds;
    out.engine.threads = out.threads;
    out.engine.tally.spins = out.sessions.spins;
    return out;
}

json series_counts_json(const SeriesTally& t) {
    json ranges = json::array();
    for (const auto& [a, b] : t.ranges) ranges.push_back(json::array({a, b}));
    return {{"ranges", ranges},
            {"series", t.series},
            {"ruined", t.ruined},
            {"bankroll", histogram_json(t.bankroll)},
            {"played", histogram_json(t.played)},
            {"bankroll_sum", t.bankroll_sum.str()}};
}

// Reads what series_counts_json writes. Any missing or mistyped field becomes one runtime_error
// naming the expected form, while a bankroll_sum that does not parse gets its own message.
SeriesTally series_tally_from_json(const json& j) {
    try {
        SeriesTally t;
        t.ranges = ranges_from_json(j.at("ranges"), "series");
        t.series = j.at("series").get<std::int64_t>();
        t.ruined = j.at("ruined").get<std::int64_t>();
        t.bankroll = histogram_from(j.at("bankroll"));
        t.played = histogram_from(j.at("played"));
        const auto w = Wide::parse(j.at("bankroll_sum").get<std::string>());
        if (!w) throw std::runtime_error("a sum that is no whole number");
        t.bankroll_sum = *w;
        return t;
    } catch (const json::exception&) {
        throw std::runtime_error("'series_counts' is not of the form a series run writes");
    }
}

json series_summary_json(const SeriesTally& t, const Tally& sessions, std::int64_t length, Cents opening) {
    const std::int64_t n = t.series;
    json out{{"length", length}, {"series", n}, {"opening_balance", opening}};
    // A count k of n series as a share with its Wilson interval; every figure but the count is
    // null when no series was played.
    auto share = [&](std::int64_t k) {
        if (n == 0) return json{{"count", k}, {"share", nullptr}, {"low", nullptr}, {"high", nullptr}};
        const Interval w = wilson(k, n);
        return json{{"count", k}, {"share", static_cast<double>(k) / static_cast<double>(n)}, {"low", w.low}, {"high", w.high}};
    };
    out["ruined"] = share(t.ruined);
    std::int64_t ahead = 0;
    // Ahead means strictly above the opening balance.
    for (const auto& [v, c] : t.bankroll)
        if (v > opening) ahead += c;
    out["ahead"] = share(ahead);
    json q = json::object();
    for (int p : kNetQuantiles) {
        const auto v = quantile(t.bankroll, n, p);
        q[std::to_string(p)] = v ? json(*v) : json(nullptr);
    }
    std::int64_t played = 0;
    // Total sessions over all series, weighting each played count by how many series reached it.
    for (const auto& [v, c] : t.played) played += v * c;
    out["bankroll"] = {{"mean", n > 0 ? json(t.bankroll_sum.to_double() / static_cast<double>(n)) : json(nullptr)},
                       {"quantiles", q},
                       {"worst", t.bankroll.empty() ? json(nullptr) : json(t.bankroll.begin()->first)},
                       {"best", t.bankroll.empty() ? json(nullptr) : json(t.bankroll.rbegin()->first)}};
    out["sessions_played"] = {{"total", played},
                              {"mean", n > 0 ? json(static_cast<double>(played) / static_cast<double>(n)) : json(nullptr)}};
    // The net summed over every session of every series, divided by the number of sessions played.
    out["mean_per_session"] = sessions.sessions > 0 ? json(sessions.net_sum.to_double() / static_cast<double>(sessions.sessions))
                                                    : json(nullptr);
    return out;
}

}  // namespace zarn::backtest
