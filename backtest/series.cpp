/*
 * Plays series of back-to-back sessions, where each session opens with the balance the previous
 * one ended on, and counts how each series ends. run_series hands series indices to worker
 * threads. Each worker plays a series through play_series into its own per-session Tally and
 * SeriesTally. The workers' tallies are merged once every thread has joined. The remaining
 * functions turn a SeriesTally into JSON counts, read it back, and derive the summary figures.
 */
#include "backtest/series.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zarn::backtest {

using nlohmann::json;

namespace {

// Whole amounts stay integers and the rest become reals: 1200 cents gives integer 12, 1250 gives
// real 12.5.
Money money_of_cents(Cents c) { return c % 100 == 0 ? Money::integer(c / 100) : Money::real(static_cast<double>(c) / 100.0); }

void add_into(Histogram& to, const Histogram& from) {
    for (const auto& [v, c] : from) to[v] += c;
}

// One series: its sessions into `sessions`, its end into `series`.
void play_series(const RunConfig& config, std::int64_t length, std::int64_t index, Cents max_loss, Tally& sessions,
                 SeriesTally& series) {
    // Each series is played one session at a time on the calling worker's thread, and rows are
    // needed to read the session's closing balance.
    RunOptions one;
    one.threads = 1;
    one.rows = true;
    RunConfig c = config;
    Cents bankroll = config.table.opening;
    std::int64_t played = 0;
    bool ruined = false;
    for (; played < length; ++played) {
        // Ruin is checked only before a session, against zero and against the max-loss limit (0
        // when none is set). A series whose last session ends at zero therefore counts as played
        // out, not ruined.
        if (bankroll <= 0 || bankroll < max_loss) {
            ruined = true;
            break;
        }
        c.balance = money_of_cents(bankroll);
        // The balance has changed, so the config is prepared again for every session. A problem
        // aborts the whole run.
        const std::string problem = c.prepare();
        if (!problem.empty()) throw std::runtime_error("series " + std::to_string(index) + ": " + problem);
        // Series i owns sessions i*length to i*length+length-1, so with length 10, series 3 plays
        // sessions 30..39 whatever thread runs it.
        const std::int64_t session = index * length + played;
        RunOutput out = run_sessions(c, session, session + 1, one);
        // Ranges are dropped here because run_series records the whole span once, after merging.
        out.tally.ranges.clear();
        sessions.merge(out.tally);
        bankroll = out.rows.at(0).table_balance;
    }
    ++series.series;
    series.ruined += ruined ? 1 : 0;
    // The bankroll is counted even when it is at or below zero, so ruined series are part of the
    // distribution and quantiles.
    ++series.bankroll[bankroll];
    ++series.played[played];
    series.bankroll_sum += Wide::of(bankroll);
}

}  // namespace

// Merges the counts field by field. The histograms are added key by key.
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

SeriesOutput run_series(const RunConfig& config, std::int64_t length, std::int64_t from, std::int64_t to,
                        unsigned threads, const std::function<void(std::int64_t, std::int64_t)>& progress) {
    SeriesOutput out;
    const std::int64_t count = std::max<std::int64_t>(0, to - from);
    // The thread count is clamped to between 1 and the number of series: 8 threads for 3 series
    // gives 3, and 0 series gives 1.
    out.threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::int64_t>(1, count))));
    const auto max_loss = to_cents(config.max_loss);
    const Cents limit = max_loss ? max_loss->cents : 0;
    const auto started = std::chrono::steady_clock::now();

    // Each worker writes only its own slot. The alignment keeps the slots on separate cache lines.
    struct alignas(64) Own {
        Tally sessions;
        SeriesTally series;
    };
    std::vector<Own> own(out.threads);
    std::atomic<std::int64_t> next{from}, done{0}, spins{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex m;
    auto worker = [&](unsigned w) {
        try {
            for (;;) {
                // Indices are claimed one at a time, so a slow series does not hold up the others.
                // After a failure, workers stop at their next claim.
                const std::int64_t i = next.fetch_add(1);
                if (i >= to || failed.load()) break;
                const std::int64_t before = own[w].sessions.spins;
                play_series(config, length, i, limit, own[w].sessions, own[w].series);
                spins.fetch_add(own[w].sessions.spins - before, std::memory_order_relaxed);
                done.fetch_add(1, std::memory_order_relaxed);
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(m);
            // Only the first exception is kept and rethrown. Later ones are dropped.
            if (!failure) failure = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 1; w < out.threads; ++w) pool.emplace_back(worker, w);
    // With a progress callback, worker 0 runs on its own thread so this thread can report done
    // series and spins every 200 ms. Without one, it runs inline.
    if (progress) {
        std::thread mine(worker, 0u);
        while (done.load() < count && !failed.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            progress(done.load(), spins.load());
        }
        mine.join();
    } else {
        worker(0);
    }
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    for (const Own& o : own) {
        out.sessions.merge(o.sessions);
        out.series.merge(o.series);
    }
    // Only a non-empty run gets the single range from..to.
    if (to > from) out.sessions.ranges = out.series.ranges = {{from, to}};
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return out;
}

json series_counts_json(const SeriesTally& t) {
    json ranges = json::array();
    for (const auto& [a, b] : t.ranges) ranges.push_back(json::array({a, b}));
    // The sum is written as text, from Wide's str, and read back with Wide::parse.
    return {{"ranges", ranges},
            {"series", t.series},
            {"ruined", t.ruined},
            {"bankroll", histogram_json(t.bankroll)},
            {"played", histogram_json(t.played)},
            {"bankroll_sum", t.bankroll_sum.str()}};
}

SeriesTally series_tally_from_json(const json& j) {
    try {
        SeriesTally t;
        for (const auto& r : j.at("ranges")) {
            const auto a = r.at(0).get<std::int64_t>(), b = r.at(1).get<std::int64_t>();
            // A range must start at zero or later and must not end before it starts.
            if (a < 0 || b < a) throw std::runtime_error("a series range that runs backwards");
            t.ranges.emplace_back(a, b);
        }
        t.series = j.at("series").get<std::int64_t>();
        t.ruined = j.at("ruined").get<std::int64_t>();
        t.bankroll = histogram_from(j.at("bankroll"));
        t.played = histogram_from(j.at("played"));
        const auto w = Wide::parse(j.at("bankroll_sum").get<std::string>());
        if (!w) throw std::runtime_error("a sum that is no whole number");
        t.bankroll_sum = *w;
        return t;
    } catch (const json::exception&) {
        // JSON access and type errors become one runtime_error that names the field.
        throw std::runtime_error("'series_counts' is not of the form a series run writes");
    }
}

json series_summary_json(const SeriesTally& t, const Tally& sessions, std::int64_t length, Cents opening) {
    const std::int64_t n = t.series;
    json out{{"length", length}, {"series", n}, {"opening_balance", opening}};
    auto share = [&](std::int64_t k) {
        // With no series, every share and bound is null rather than a division by zero.
        if (n == 0) return json{{"count", k}, {"share", nullptr}, {"low", nullptr}, {"high", nullptr}};
        const Interval w = wilson(k, n);
        return json{{"count", k}, {"share", static_cast<double>(k) / static_cast<double>(n)}, {"low", w.low}, {"high", w.high}};
    };
    out["ruined"] = share(t.ruined);
    std::int64_t ahead = 0;
    for (const auto& [v, c] : t.bankroll)
        if (v > opening) ahead += c;
    out["ahead"] = share(ahead);
    json q = json::object();
    for (int p : kNetQuantiles) {
        const auto v = quantile(t.bankroll, n, p);
        q[std::to_string(p)] = v ? json(*v) : json(nullptr);
    }
    std::int64_t played = 0;
    // The total is the sum of value × count: {10:3, 4:1} gives 34 sessions, a mean of 8.5 over 4
    // series.
    for (const auto& [v, c] : t.played) played += v * c;
    // Worst and best are the histogram's first and last keys.
    out["bankroll"] = {{"mean", n > 0 ? json(t.bankroll_sum.to_double() / static_cast<double>(n)) : json(nullptr)},
                       {"quantiles", q},
                       {"worst", t.bankroll.empty() ? json(nullptr) : json(t.bankroll.begin()->first)},
                       {"best", t.bankroll.empty() ? json(nullptr) : json(t.bankroll.rbegin()->first)}};
    out["sessions_played"] = {{"total", played}, {"mean", n > 0 ? json(static_cast<double>(played) / static_cast<double>(n)) : json(nullptr)}};
    // This mean is over every session played in all series, not per series.
    out["mean_per_session"] = sessions.sessions > 0 ? json(sessions.net_sum.to_double() / static_cast<double>(sessions.sessions)) : json(nullptr);
    return out;
}

}  // namespace zarn::backtest
