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
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/engine/stats.h"
#include "backtest/engine/table.h"
#include "backtest/engine/wheel.h"
#include "strategy/session/session.h"

namespace zarn::backtest {

// What a run plays. Its defaults have one home, the options as typed (settings.h: run_config(OptionTexts{})
// gives a run with every default), which set every field; none is kept here too.
struct RunConfig {
    session::Params params;
    Money base_unit;  // as typed; the session stakes float() of it
    Money balance, goal, max_loss;
    TableSetup table;
    std::uint64_t seed = 0;
    std::shared_ptr<const Results> results;  // replayed by every session, instead of the fair wheel
    std::string results_path;
    std::optional<std::int64_t> history;     // results shown before; the file's own, else kDefaultHistory
    std::int64_t sessions = 0;
    std::int64_t max_spins = 0;

    // Checks the values and fills the table's derived ones; the text of the first problem, or empty.
    std::string prepare();
    // The arguments every session of the run is called with.
    session::Args session_args() const;
    // Everything that decides the result, as the JSON shows it.
    nlohmann::json json() const;
};

// One session as the per-session table shows it.
struct SessionRow {
    std::int64_t session = 0;
    Category category = Category::Tied;
    Cents final_balance = 0;   // the strategy's
    Cents table_balance = 0;   // the table's own account
    std::int64_t spins = 0;
    Cents net = 0, drawdown = 0;
    std::int64_t losing_run = 0;
    Cents staked = 0, returned = 0;
};

// How the sessions are played: from a compiled plan where the run allows one (auto), only so (fast: a
// run that cannot be planned is refused), or through the ports on the simulated table (general).
enum class Engine { Auto, Fast, General };

struct RunPlan;

struct RunOptions {
    Engine engine = Engine::Auto;
    // A plan worked out already for the one configuration played (a run played in slices).
    std::shared_ptr<const RunPlan> plan;
    unsigned threads = 1;
    bool rows = false;             // keep one row per session
    // The first configuration's rows as CSV lines, in session order as they finish; only a bounded
    // window of them waits in memory for an earlier block still being played.
    std::ostream* csv = nullptr;
    // Stop taking sessions once Ctrl-C was pressed (see interrupt.h); the sessions finished count.
    bool interruptible = false;
    // Stop taking sessions once this is set (a run nobody waits for any more), as a Ctrl-C stops them.
    const std::atomic<bool>* cancel = nullptr;
    bool stopped() const;
    std::ostream* trace = nullptr; // spin by spin: session, spin, result, table and strategy balance
    // Called now and then from the calling thread with (sessions done, spins so far).
    std::function<void(std::int64_t, std::int64_t)> progress;
};

struct RunOutput {
    Tally tally;
    std::vector<SessionRow> rows;
    double seconds = 0.0;
    unsigned threads = 1;
    bool planned = false;               // played from a compiled plan
    std::shared_ptr<const RunPlan> plan;  // that plan, for a run (a sweep keeps only the tables its loop plays)
    std::string general_reason;         // why not, when not
    std::int64_t sessions_on_general = 0;  // sessions of a planned run the plan could not carry
    double plan_seconds = 0.0;          // working the plan out
    bool interrupted = false;           // stopped by Ctrl-C: tally.ranges says which sessions were played
};

// How a session's result is counted; its exit is counted at session::exit_index.
Category category_of(const session::Result& r);
using session::exit_index;

// Plays sessions [from, to). A session that fails (it never should) ends the run with a
// std::runtime_error naming the session.
RunOutput run_sessions(const RunConfig& config, std::int64_t from, std::int64_t to, const RunOptions& options);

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
