#pragma once
// What a replay of a results file counts, each count told apart: the results the table dealt, the
// spins the strategy played, the rows a trace holds.

#include <cstdint>
#include <ostream>
#include <string>

#include "backtest/engine/runner.h"

namespace zarn::backtest {

struct ReplayCounts {
    std::int64_t in_file = 0;      // results the file holds after its history: what its host dealt
    std::int64_t dealt = 0;        // results the replayed table dealt to one session
    std::int64_t played = 0;       // the strategy's own count of spins in that session
    std::int64_t trace_rows = 0;   // rows --trace writes for it: one per result after which it showed its balance
    std::int64_t first_shown = 0;  // the result after which it first showed its balance
};

// Plays the replay's first session again, traced, and counts. Every session of a replay plays the
// file from its start, so each counts the same.
ReplayCounts count_replay(const RunConfig& config);

void write_replay_line(std::ostream& out, const std::string& file, const ReplayCounts& counts, std::int64_t sessions);

}  // namespace zarn::backtest
