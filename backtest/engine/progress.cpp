/*
 * Draws a one-line progress bar on stderr and times a run in growing slices. Progress is drawn
 * only when it is active (not quiet, some sessions to count, stderr a terminal) and a second has
 * passed; done ends its line. run_timed plays slices of 16, 64, 256 sessions until one lasts a
 * quarter second, reports an estimate of the whole run once, then plays the rest as one slice,
 * keeping the engine the first slice chose.
 */
#include "backtest/engine/progress.h"

#include "backtest/engine/interrupt.h"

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

bool stderr_is_terminal() { return ZARN_ISATTY(ZARN_FILENO(stderr)) != 0; }

void draw_status_line(const std::string& line, bool lasting) {
    // The carriage return redraws the same line; `lasting` adds a newline so later output starts
    // below it.
    std::fprintf(stderr, "\r%s%s", line.c_str(), lasting ? "\n" : "");
    std::fflush(stderr);
}

Progress::Progress(std::int64_t total, bool quiet)
    : total_(total), active_(!quiet && total > 0 && stderr_is_terminal()), started_(std::chrono::steady_clock::now()) {}

void Progress::show(std::int64_t done, std::int64_t spins) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // Nothing shows during the first second, so short runs leave no bar behind.
    if (!active_ || elapsed < 1.0) return;
    constexpr int kWidth = 30;
    const double share = total_ > 0 ? static_cast<double>(done) / static_cast<double>(total_) : 1.0;
    // Truncated, e.g. 50 of 200 sessions gives 7.5, so 7 '#' and 23 '-'.
    const int filled = static_cast<int>(share * kWidth);
    const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(kWidth - filled), '-');
    const double rate = static_cast<double>(spins) / elapsed;
    // Assumes the rate so far holds: 10 s for 50 of 200 sessions leaves 30 s.
    const double left = done > 0 ? elapsed * static_cast<double>(total_ - done) / static_cast<double>(done) : 0.0;
    char line[200];
    // The trailing spaces cover what a longer earlier line left on screen.
    std::snprintf(line, sizeof line, "[%s] %lld/%lld sessions  %.2f M spins/s  %s left   ", bar.c_str(),
                  static_cast<long long>(done), static_cast<long long>(total_), rate / 1e6, duration_text(left).c_str());
    draw_status_line(line, false);
    shown_ = true;
}

std::string duration_text(double seconds) {
    // The negated test also catches NaN and infinity.
    if (!(seconds < 9e15)) return "ever";
    // Rounded to the nearest second: 3725.4 gives "1 h 02 m 05 s".
    const auto total = static_cast<long long>(seconds + 0.5);
    const long long h = total / 3600, m = total / 60 % 60, sec = total % 60;
    char buf[64];
    if (h > 0) std::snprintf(buf, sizeof buf, "%lld h %02lld m %02lld s", h, m, sec);
    else if (m > 0) std::snprintf(buf, sizeof buf, "%lld m %02lld s", m, sec);
    else std::snprintf(buf, sizeof buf, "%lld s", sec);
    return buf;
}

RunOutput run_timed(const RunConfig& config, std::int64_t from, std::int64_t to, const RunOptions& options,
                    const std::function<void(double)>& estimate) {
    // Slices of 16, 64, 256, ... sessions until one took a quarter of a second: long enough to time,
    // short enough that a run too long for the user is named almost at once.
    RunOutput whole;
    std::int64_t at = from, size = 16;
    double seconds = 0;
    std::int64_t spins = 0;
    bool told = false;
    while (at < to) {
        if (options.stopped()) {
            whole.interrupted = true;
            break;
        }
        // Once the estimate is given, the rest of the range runs as one slice.
        const std::int64_t end = told ? to : std::min(to, at + size);
        RunOptions part = options;
        const std::int64_t done_before = at - from, spins_before = spins;
        if (options.progress)
            part.progress = [&, done_before, spins_before](std::int64_t d, std::int64_t s) {
                options.progress(done_before + d, spins_before + s);
            };
        // The engine is chosen once, for the whole run.
        if (whole.plan) part.plan = whole.plan;
        else if (at > from) part.engine = Engine::General;
        RunOutput out = run_sessions(config, at, end, part);
        // The plan and the reason for the engine come from the first slice alone.
        if (at == from) {
            whole.planned = out.planned;
            whole.plan = out.plan;
            whole.general_reason = out.general_reason;
            whole.plan_seconds = out.plan_seconds;
        }
        whole.sessions_on_general += out.sessions_on_general;
        seconds += out.seconds;
        spins += out.tally.spins;
        whole.tally.merge(out.tally);
        whole.rows.insert(whole.rows.end(), std::make_move_iterator(out.rows.begin()), std::make_move_iterator(out.rows.end()));
        whole.threads = std::max(whole.threads, out.threads);
        if (out.interrupted) {
            whole.interrupted = true;
            break;
        }
        at = end;
        if (!told && (out.seconds >= 0.25 || at >= to)) {
            told = true;
            const double played = static_cast<double>(at - from);
            // Scales the time so far to the range: 0.3 s for 80 of 8000 sessions gives 30 s; not
            // called when the range is already done.
            if (at < to && estimate) estimate(seconds * static_cast<double>(to - from) / played);
        }
        size *= 4;
    }
    whole.seconds = seconds;
    return whole;
}

void Progress::done() {
    // Ends the bar's line so the next output starts on a fresh one.
    if (shown_) std::fprintf(stderr, "\n");
    shown_ = false;
}

}  // namespace zarn::backtest
