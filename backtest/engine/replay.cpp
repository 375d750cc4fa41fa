/*
 * Works out what replaying a results file counts by playing the run's first session again on the
 * general engine with a trace going into memory, then reading the trace back. The first and last
 * rows give the results after which the strategy first and last showed its balance, the row count
 * gives the trace's size, and the tally gives the spins played. write_replay_line then puts those
 * counts into one line of text.
 */
#include "backtest/engine/replay.h"

#include <sstream>

namespace zarn::backtest {

namespace {

// The trace's second field: the table's count of results dealt when the row was written.
std::int64_t dealt_of(const std::string& row) {
    // The text between the first and second commas: for "3,17,9,..." a is 1 and b is 4, so "17" is
    // read.
    const auto a = row.find(','), b = row.find(',', a + 1);
    return std::stoll(row.substr(a + 1, b - a - 1));
}

}  // namespace

ReplayCounts count_replay(const RunConfig& config) {
    ReplayCounts c;
    // Results the file holds minus the table's history: 120 numbers with a history of 20 gives
    // 100.
    c.in_file = static_cast<std::int64_t>(config.results->numbers.size()) - config.table.history;
    std::ostringstream trace;
    RunOptions options;
    options.engine = Engine::General;
    options.trace = &trace;
    // Only session 0, since every session replays the file from its start.
    const RunOutput out = run_sessions(config, 0, 1, options);
    c.played = out.tally.spins;
    std::istringstream rows(trace.str());
    for (std::string row; std::getline(rows, row);) {
        // Rows are written only when the table's count rises, so the first row gives the earliest
        // result shown and the last row, written on each pass, leaves the highest.
        if (c.trace_rows++ == 0) c.first_shown = dealt_of(row);
        c.dealt = dealt_of(row);
    }
    return c;
}

void write_replay_line(std::ostream& out, const std::string& file, const ReplayCounts& c, std::int64_t sessions) {
    out << "Replay: " << file << " holds " << c.in_file << " results after its history, the results its host dealt "
        << "(simhost's \"Spins dealt\"); "
        << (sessions == 1 ? std::string("the session") : "each of the " + std::to_string(sessions) + " sessions")
        << " replays it from its start: the table dealt " << c.dealt << " of them, of which the strategy counted " << c.played
        << " as its spins (the spins played above"
        << (sessions > 1 ? ", " + std::to_string(sessions * c.played) + " in all" : std::string())
        << "; simhost's balance.csv numbers them so)";
    // With no rows, the range would rest on zeros, so the part about the trace is left out.
    if (c.trace_rows > 0)
        out << "; --trace writes " << c.trace_rows << " row(s) a session, one per result after which the strategy showed "
            << "its balance, from result " << c.first_shown << " to result " << c.dealt;
    out << "\n";
}

}  // namespace zarn::backtest
