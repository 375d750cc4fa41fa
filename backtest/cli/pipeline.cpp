/*
 * Turns the option texts every subcommand shares into checked values (a shard's slice, a thread
 * count, an engine) and supplies the steps around a run. Outputs opens each file when it is made,
 * so a bad name fails before any work; finish then writes the JSON, CSV and page and commits all
 * four files in a fixed order. Watch forwards progress to a Progress line, and once the engine
 * estimates the run it closes that line and warns of a long run. stop_softly, mark_partial,
 * write_interrupted_line and exit_status carry an interruption from the run into the document, the
 * summary and the exit status.
 */
#include "backtest/cli/pipeline.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <thread>

#include "backtest/documents/report.h"
#include "backtest/engine/interrupt.h"
#include "backtest/engine/settings.h"

namespace zarn::backtest {

// Both parts go through whole, which throws on text that is not a whole number; "2/5" gives {2,
// 5}, while "0/5", "6/5" and "2/5/1" are refused.
std::pair<std::int64_t, std::int64_t> shard_of(const std::string& text) {
    const auto parts = split(text, "/");
    if (parts.size() != 2) throw BadInput("--shard: '" + text + "' is not K/N");
    const std::int64_t k = whole(parts[0], "--shard"), n = whole(parts[1], "--shard");
    if (n < 1 || k < 1 || k > n) throw BadInput("--shard: '" + text + "' is outside 1/N to N/N");
    return {k, n};
}

// Without --shard the slice is [0, total) with k = n = 0, and record reads that as no shard; with
// one, shard_range picks the K-th of N ranges of total.
Slice slice_of(const std::string& shard, std::int64_t total) {
    Slice s;
    s.to = total;
    if (shard.empty()) return s;
    std::tie(s.k, s.n) = shard_of(shard);
    std::tie(s.from, s.to) = shard_range(total, s.k, s.n);
    return s;
}

void Slice::record(nlohmann::json& doc) const {
    // n is 0 only when no shard was given, since shard_of never returns an n below 1.
    if (n > 0) doc["shard"] = {{"k", k}, {"n", n}};
}

unsigned threads_of(const std::string& text) {
    // hardware_concurrency may return 0 when it cannot tell, so at least one thread is always
    // used.
    if (text.empty()) return std::max(1u, std::thread::hardware_concurrency());
    const std::int64_t n = whole(text, "--threads");
    if (n < 1 || n > 1024) throw BadInput("--threads: '" + text + "' is not from 1 to 1024");
    return static_cast<unsigned>(n);
}

Engine engine_of(const std::string& text) {
    if (text == "auto") return Engine::Auto;
    if (text == "fast") return Engine::Fast;
    if (text == "general") return Engine::General;
    throw BadInput("--engine: '" + text + "' is not auto, fast or general");
}

void warn(const std::vector<std::string>& lines) {
    for (const std::string& w : lines) std::cerr << "zarn-backtest: warning: " << w << "\n";
}

Outputs::Outputs(const std::string& json, const std::string& csv, const std::string& html, const std::string& trace)
    : json_(open_output(json)), csv_(open_output(csv)), html_(open_output(html)), trace_(open_output(trace)) {}

// Every document is written before any file is committed, so a writer that throws leaves none of
// them committed. A CSV file is written here only when rows is given; otherwise it is committed
// with whatever was streamed into it during the run. page is called unchecked, so a caller that
// opens an html file must pass one.
void Outputs::finish(const nlohmann::json& doc, DocumentWriter page, DocumentWriter rows,
                     const std::function<void(std::ostream&, const nlohmann::json&)>& json) {
    if (json_) {
        if (json) json(json_->stream(), doc);
        else write_json(json_->stream(), doc);
    }
    if (csv_ && rows) rows(csv_->stream(), doc);
    if (html_) page(html_->stream(), doc);
    // Commits run in this order; if one throws, the later files stay uncommitted and are removed
    // along with their temporaries.
    commit(json_);
    commit(csv_);
    commit(html_);
    commit(trace_);
}

Watch::Watch(std::int64_t total, bool quiet, const char* noun) : progress_(total, quiet), total_(total), noun_(noun) {}

std::function<void(std::int64_t, std::int64_t)> Watch::progress() {
    // An empty function tells RunOptions to draw nothing, as happens when Progress is not active;
    // the lambda keeps this, which is why Watch cannot be copied.
    if (!progress_.active()) return {};
    return [this](std::int64_t done, std::int64_t spins) { progress_.show(done, spins); };
}

// Said before a long run goes on, so that a user can stop it, shorten it or shard it.
void Watch::estimated(double seconds) {
    // The progress line is closed first, so the notice never lands in the middle of it.
    progress_.done();
    if (seconds <= kLongRunSeconds) return;
    std::cerr << "zarn-backtest: this run is expected to take about " << duration_text(seconds) << " (" << total_ << " " << noun_
              << "); Ctrl-C stops it, fewer --sessions or --shard K/N over several machines shorten it\n";
}

double Stopwatch::seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count(); }

void stop_softly(RunOptions& options) {
    options.interruptible = true;
    catch_interrupt(true);
}

void mark_partial(nlohmann::json& doc, bool interrupted) {
    if (interrupted) doc["partial"] = true;
}

void write_interrupted_line(std::ostream& out, bool interrupted, std::int64_t played, std::int64_t asked) {
    if (interrupted) out << "Partial: interrupted after " << played << " of " << asked << " sessions\n";
}

int exit_status(bool interrupted) { return interrupted ? interrupted_status() : 0; }

// Bytes below 0x20 and 0x7f become \x and two lowercase hex digits, so a newline (0x0a) becomes
// \x0a; bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
std::string one_line(const std::string& message) {
    std::string out;
    for (const char ch : message) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            out += ch;
            continue;
        }
        static const char* digits = "0123456789abcdef";
        out += std::string("\\x") + digits[c >> 4] + digits[c & 15];
    }
    return out;
}

int summary_written(int status) {
    // Flushing both the C++ stream and C stdout, then checking ferror, catches a write that failed
    // in either layer. A failure turns status 0 into 1 but leaves a nonzero status, such as an
    // interruption's, as it is.
    std::cout.flush();
    const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
    if (!failed) return status;
    std::cerr << "zarn-backtest: writing the summary to standard output failed\n";
    return status == 0 ? 1 : status;
}

}  // namespace zarn::backtest
