#pragma once
// The steps every subcommand shares, each in one place: the slice of the work a shard plays, the
// threads, the output files opened before the work and committed after it, the warnings, the
// progress line with its long-run notice, the clock, Ctrl-C, and the summary's last write.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/cli/output.h"
#include "backtest/engine/progress.h"
#include "backtest/engine/runner.h"

namespace zarn::backtest {

// --shard K/N: the K-th of N slices of `total` items, [from, to); all of them without a shard.
struct Slice {
    std::int64_t from = 0, to = 0;
    std::int64_t k = 0, n = 0;  // 0 without a shard
    std::int64_t size() const { return to - from; }
    // A shard's document says which it is ("shard": {"k", "n"}), so a merge can name the ones it lacks.
    void record(nlohmann::json& doc) const;
};
Slice slice_of(const std::string& shard, std::int64_t total);
// --shard's K and N; BadInput unless 1 <= K <= N.
std::pair<std::int64_t, std::int64_t> shard_of(const std::string& text);

// --threads: all cores when not given.
unsigned threads_of(const std::string& text);
// --engine: auto, fast or general.
Engine engine_of(const std::string& text);

// One line on standard error each.
void warn(const std::vector<std::string>& lines);

// A page writer, as report.h and the other documents give them.
using DocumentWriter = void (*)(std::ostream&, const nlohmann::json&);

// The files a command writes, opened before its work (a name that cannot be written is refused at
// once), written from its document and committed together, so none is left half written.
class Outputs {
public:
    explicit Outputs(const std::string& json, const std::string& csv = {}, const std::string& html = {},
                     const std::string& trace = {});
    std::ostream* csv() { return csv_ ? &csv_->stream() : nullptr; }
    std::ostream* trace() { return trace_ ? &trace_->stream() : nullptr; }
    bool any_document() const { return json_ || html_; }
    // The document as JSON, as CSV with `rows` and as a page with `page`, where each was asked for; then
    // every file is committed.
    // `json`, where given, writes the JSON in place of write_json (the same bytes, made another way).
    void finish(const nlohmann::json& doc, DocumentWriter page, DocumentWriter rows = nullptr,
                const std::function<void(std::ostream&, const nlohmann::json&)>& json = {});

private:
    std::unique_ptr<OutputFile> json_, csv_, html_, trace_;
};

// The progress line of a command's work, on a terminal only, with the notice of a long run.
class Watch {
public:
    Watch(std::int64_t total, bool quiet, const char* noun = "sessions");
    Watch(const Watch&) = delete;  // its progress callback points at it
    Watch& operator=(const Watch&) = delete;
    // What RunOptions::progress takes; empty when no line is drawn.
    std::function<void(std::int64_t, std::int64_t)> progress();
    // Called once the work's length is estimated: the line closes, and a long run says so.
    void estimated(double seconds);
    void done() { progress_.done(); }

private:
    Progress progress_;
    std::int64_t total_;
    const char* noun_;
};

// Seconds since it was made.
class Stopwatch {
public:
    double seconds() const;

private:
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// A run that stops at the next block on Ctrl-C (or SIGTERM, SIGHUP) reports what it finished, marked
// partial, and exits as the signal asks (interrupted_status).
void stop_softly(RunOptions& options);
void mark_partial(nlohmann::json& doc, bool interrupted);
void write_interrupted_line(std::ostream& out, bool interrupted, std::int64_t played, std::int64_t asked);
int exit_status(bool interrupted);

// A message as one line that no terminal takes for a command: what the user typed or a file held may
// hold line breaks and escape sequences, shown here as \xNN.
std::string one_line(const std::string& message);

// The summary is the result for whoever reads standard output: losing it (a full disk, a closed
// pipe) is a failure, said on standard error.
int summary_written(int status);

}  // namespace zarn::backtest
