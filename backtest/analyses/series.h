#pragma once
// A bankroll over many sessions: a series plays up to N sessions in a row, each opening with the
// balance the one before left; a session the bankroll cannot fund (less than the max loss left) ends
// the series as ruined. Series i plays the wheels of sessions i*N .. i*N+N-1, so the result depends
// on the seed alone, for any number of threads and any split of the series into shards.

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "backtest/engine/runner.h"

namespace zarn::backtest {

struct SeriesTally {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // series indices covered, [from, to)
    std::int64_t series = 0, ruined = 0;
    Histogram bankroll;  // cents at the end of each series
    Histogram played;    // sessions each series played
    Wide bankroll_sum;

    void merge(const SeriesTally& other);  // throws std::runtime_error on series counted twice
};

// The rule that ends a series as ruined, for the Monte Carlo series and the exact one alike: a
// bankroll below the max loss (or with nothing left) cannot fund the next session.
inline bool can_fund(Cents bankroll, Cents max_loss) { return bankroll > 0 && bankroll >= max_loss; }
// The balance a session of a series is given: the bankroll, an int where it is whole.
Money opening_money(Cents bankroll);

// The opening balance of every session a series can play stays within the amounts a run is bounded
// by: the reason when the largest bankroll `length` sessions can reach would not, else empty.
std::string series_bounds(const RunConfig& config, std::int64_t length);

struct SeriesOutput {
    Tally sessions;  // every session played, as a run counts them; its ranges are the series'
    SeriesTally series;
    double seconds = 0.0;
    unsigned threads = 1;
    // The engine, as a run names it: one plan, moved to each session's opening balance.
    RunOutput engine;  // planned, general_reason, plan_seconds, sessions_on_general; nothing else
};

struct SeriesOptions {
    Engine engine = Engine::Auto;
    unsigned threads = 1;
    // Called now and then from the calling thread with (series done, spins so far).
    std::function<void(std::int64_t, std::int64_t)> progress;
    // Called once with the seconds the whole is expected to take, after a first slice was timed.
    std::function<void(double)> estimate;
};

// Plays series [from, to) of `length` sessions each. Each session is played as a run of that one
// session would play it: from the plan where the plan carries it (the same plan for every opening
// balance, its balance tests moved there), else on the general engine.
SeriesOutput run_series(const RunConfig& config, std::int64_t length, std::int64_t from, std::int64_t to,
                        const SeriesOptions& options);

nlohmann::json series_counts_json(const SeriesTally& t);
SeriesTally series_tally_from_json(const nlohmann::json& j);  // std::runtime_error when malformed
// The figures: the chance of ruin, the bankroll after the series, the mean per session.
nlohmann::json series_summary_json(const SeriesTally& t, const Tally& sessions, std::int64_t length, Cents opening);

}  // namespace zarn::backtest
