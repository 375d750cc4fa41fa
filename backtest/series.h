#pragma once
// A bankroll over many sessions: a series plays up to N sessions in a row, each opening with the
// balance the one before left; a session the bankroll cannot fund (less than the max loss left) ends
// the series as ruined. Series i plays the wheels of sessions i*N .. i*N+N-1, so the result depends
// on the seed alone, for any number of threads and any split of the series into shards.

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "backtest/runner.h"

namespace zarn::backtest {

struct SeriesTally {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // series indices covered, [from, to)
    std::int64_t series = 0, ruined = 0;
    Histogram bankroll;  // cents at the end of each series
    Histogram played;    // sessions each series played
    Wide bankroll_sum;

    void merge(const SeriesTally& other);  // throws std::runtime_error on series counted twice
};

struct SeriesOutput {
    Tally sessions;  // every session played, as a run counts them; its ranges are the series'
    SeriesTally series;
    double seconds = 0.0;
    unsigned threads = 1;
};

// Plays series [from, to) of `length` sessions each.
SeriesOutput run_series(const RunConfig& config, std::int64_t length, std::int64_t from, std::int64_t to,
                        unsigned threads, const std::function<void(std::int64_t, std::int64_t)>& progress);

nlohmann::json series_counts_json(const SeriesTally& t);
SeriesTally series_tally_from_json(const nlohmann::json& j);  // std::runtime_error when malformed
// The figures: the chance of ruin, the bankroll after the series, the mean per session.
nlohmann::json series_summary_json(const SeriesTally& t, const Tally& sessions, std::int64_t length, Cents opening);

}  // namespace zarn::backtest
