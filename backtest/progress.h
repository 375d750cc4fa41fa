#pragma once
// A progress bar on standard error, only when it is a terminal, and only once a run has taken about
// a second: done / total, the rate and the time left.

#include <chrono>
#include <cstdint>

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

}  // namespace zarn::backtest
