/*
 * Draws a one-line progress bar on standard error, redrawn in place with a carriage return. It
 * stays silent unless the run is not quiet, has a positive total and stderr is a terminal, and it
 * waits until a second has passed. show can be called as often as wanted. done ends the line once,
 * and only if a bar was drawn.
 */
#include "backtest/progress.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#define ZARN_ISATTY(fd) _isatty(fd)
#define ZARN_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define ZARN_ISATTY(fd) isatty(fd)
#define ZARN_FILENO(f) fileno(f)
#endif

namespace zarn::backtest {

Progress::Progress(std::int64_t total, bool quiet)
    : total_(total), active_(!quiet && total > 0 && ZARN_ISATTY(ZARN_FILENO(stderr))),
      started_(std::chrono::steady_clock::now()) {}

void Progress::show(std::int64_t done, std::int64_t spins) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    if (!active_ || elapsed < 1.0) return;
    constexpr int kWidth = 30;
    const double share = total_ > 0 ? static_cast<double>(done) / static_cast<double>(total_) : 1.0;
    const int filled = static_cast<int>(share * kWidth);
    const std::string bar = std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(kWidth - filled), '-');
    const double rate = static_cast<double>(spins) / elapsed;
    // The time left assumes the remaining sessions go at the pace so far: 30 s for 250 of 1000
    // sessions leaves 30 × 750 / 250 = 90 s; with nothing done it shows 0.
    const double left = done > 0 ? elapsed * static_cast<double>(total_ - done) / static_cast<double>(done) : 0.0;
    std::fprintf(stderr, "\r[%s] %lld/%lld sessions  %.2f M spins/s  %.0f s left   ", bar.c_str(),
                 static_cast<long long>(done), static_cast<long long>(total_), rate / 1e6, left);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::done() {
    if (shown_) std::fprintf(stderr, "\n");
    shown_ = false;
}

}  // namespace zarn::backtest
