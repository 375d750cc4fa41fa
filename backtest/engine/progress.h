#pragma once
// A progress bar on standard error, only when it is a terminal, and only once a run has taken about
// a second: done / total, the rate and the time left.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "backtest/engine/runner.h"

namespace zarn::backtest {

class Progress {
public:
    Progress(std::int64_t total, bool quiet);
    bool active() const { return active_; }
    void show(std::int64_t done, std::int64_t spins);
    void done();

private:
    std::int64_t total_;
    bool active_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point started_;
};

// Whether standard error is a terminal, where progress lines may be drawn.
bool stderr_is_terminal();
// Draws a line over the last one on standard error; a lasting line ends it, so it stays.
void draw_status_line(const std::string& line, bool lasting);

// 7384 s as "2 h 03 m 04 s", 65 s as "1 m 05 s", 9.4 s as "9 s".
std::string duration_text(double seconds);

// Plays sessions [from, to) as run_sessions does, with the same result, but first a short slice to
// time them: `estimate` is called once with the seconds the whole is expected to take (before the
// rest is played), and the progress callback counts over the whole.
RunOutput run_timed(const RunConfig& config, std::int64_t from, std::int64_t to, const RunOptions& options,
                    const std::function<void(double)>& estimate);

// Runs expected to take longer than this say so before they go on.
inline constexpr double kLongRunSeconds = 600.0;

}  // namespace zarn::backtest
