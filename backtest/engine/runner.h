#pragma once
// Plays the sessions of a run on simulated tables, over as many threads as asked, and adds up what
// they did. Each session's wheel depends on the seed and the session's index alone, and the counts are
// whole numbers, so the result is the same for any number of threads and any split into shards.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/engine/run_config.h"
#include "backtest/engine/stats.h"

namespace zarn::backtest {

// How the sessions are played: from a compiled plan where the run allows one (auto), only so (fast: a
// run that cannot be planned is refused), or through the ports on the simulated table (general).
enum class Engine { Auto, Fast, General };

struct RunPlan;

struct RunOptions {
    Engine engine = Engine::Auto;
    // A plan worked out already for the one configuration played (a run played in slices).
    std::shared_ptr<const RunPlan> plan;
    unsigned threads = 1;
    bool rows = false;  // keep one row per session
    // Given the first configuration's rows one by one, in session order as they finish; only a bounded
    // window of them waits in memory for an earlier block still being played.
    std::function<void(const SessionRow&)> each_row;
    // Stop taking sessions once Ctrl-C was pressed (see interrupt.h); the sessions finished count.
    bool interruptible = false;
    // Stop taking sessions once this is set (a run nobody waits for any more), as a Ctrl-C stops them.
    const std::atomic<bool>* cancel = nullptr;
    bool stopped() const;
    std::ostream* trace = nullptr;  // spin by spin: session, spin, result, table and strategy balance
    // Called now and then from the calling thread with (sessions done, spins so far).
    std::function<void(std::int64_t, std::int64_t)> progress;
};

struct RunOutput {
    Tally tally;
    std::vector<SessionRow> rows;
    double seconds = 0.0;
    unsigned threads = 1;
    bool planned = false;                  // played from a compiled plan
    std::shared_ptr<const RunPlan> plan;   // that plan, for a run (a sweep keeps only the tables its loop plays)
    std::string general_reason;            // why not, when not
    std::int64_t sessions_on_general = 0;  // sessions of a planned run the plan could not carry
    double plan_seconds = 0.0;             // working the plan out
    bool interrupted = false;              // stopped by Ctrl-C: tally.ranges says which sessions were played
};

// Plays sessions [from, to). A session that fails (it never should) ends the run with a
// std::runtime_error naming the session.
RunOutput run_sessions(const RunConfig& config, std::int64_t from, std::int64_t to, const RunOptions& options);

struct PlanLoop;
struct PlannedSession;

// Sessions played one at a time on one thread, each in a configuration of its own that differs from
// the first only in its opening balance (the sessions of a series): a session plays as a run of that
// one session would play it, but the plan is laid out once, its tests are moved to each balance once
// (kept for the balances met again), and the counts of a run are kept until finish() adds them up.
class OneByOne {
public:
    // `plan`: the first configuration's plan; none: every session on the general engine.
    explicit OneByOne(const std::shared_ptr<const RunPlan>& plan);
    ~OneByOne();
    OneByOne(const OneByOne&) = delete;
    OneByOne& operator=(const OneByOne&) = delete;
    // Session `index` of `config` into `tally`: from the plan moved to its balance where the plan
    // carries it, else on the general engine.
    SessionRow play(const RunConfig& config, std::int64_t index, Tally& tally);
    // The histograms and the plan's per-spin sums into `tally` (the tally play() was given).
    void finish(Tally& tally);
    std::int64_t on_general = 0;  // sessions the plan could not carry

private:
    const PlanLoop* moved_to(const RunConfig& config);

    std::unique_ptr<RunPlan> plan_;
    bool fits_ = true;                // plan_ serves the balance it was last moved to
    std::unique_ptr<PlanLoop> loop_;  // plan_ laid out, with its tests where plan_ was last moved
    std::unordered_map<Cents, std::unique_ptr<const PlanLoop>> kept_;  // by balance; none: the plan cannot serve it
    std::unique_ptr<PlannedSession> planned_;
    FlatHistograms flat_;
    std::vector<std::int64_t> counts_;
};

// The differences of one configuration's net result per session to the first configuration's, on the
// same sessions: sums of whole cents, so they merge like the counts.
struct Paired {
    std::int64_t sessions = 0;
    Wide sum, squares;
    void add(Cents difference);
    void merge(const Paired& other);
};

// Plays sessions [from, to) in each configuration, all on the same draws (session i deals from the
// same generator in every configuration), over the threads together; rows and the trace are of the
// first. With `paired`, the difference of each configuration's net results to the first's.
std::vector<RunOutput> run_configs(const std::vector<RunConfig>& configs, std::int64_t from, std::int64_t to,
                                   const RunOptions& options, std::vector<Paired>* paired);

// The K-th (1-based) of N slices of the sessions: [from, to).
std::pair<std::int64_t, std::int64_t> shard_range(std::int64_t sessions, std::int64_t k, std::int64_t n);

}  // namespace zarn::backtest
