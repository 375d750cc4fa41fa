#include "backtest/engine/runner.h"

#include "backtest/engine/interrupt.h"
#include "backtest/engine/plan.h"
#include "strategy/core/quiet_ports.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <variant>

namespace zarn::backtest {

bool RunOptions::stopped() const {
    return (interruptible && interrupted()) || (cancel && cancel->load(std::memory_order_relaxed));
}

using nlohmann::json;

namespace {

// The services of a host nobody watches; the graph's points feed the trace when one is asked for.
class QuietServices final : public SilentServices {
public:
    QuietServices(std::ostream* trace, std::int64_t session, const SimTable& table)
        : trace_(trace), session_(session), table_(table) {}
    void record_point(std::int64_t spin, Money balance) override {
        last_spin_ = spin;
        // The balance shown at the first window after a result is the strategy's balance after it;
        // rows go by the table's own count of results dealt, as its ledger does.
        const std::int64_t dealt = table_.account().spins;
        if (!trace_ || dealt <= traced_) return;
        traced_ = dealt;
        const auto shown = to_cents(balance);
        *trace_ << session_ << ',' << dealt << ',' << table_.last_result() << ',' << cents_text(table_.account().balance) << ','
                << (shown ? cents_text(shown->cents) : balance.str()) << '\n';
    }
    // The results the strategy had read when it last showed its balance.
    std::int64_t last_spin() const { return last_spin_; }

private:
    std::ostream* trace_;
    std::int64_t session_;
    const SimTable& table_;
    std::int64_t traced_ = 0;
    std::int64_t last_spin_ = 0;
};

class SpinsInto final : public SpinSink {
public:
    explicit SpinsInto(Tally& t) : t_(t) {}
    void spin(Cents staked, Cents returned, Cents expected_x37) override { t_.add_spin(staked, returned, expected_x37); }

private:
    Tally& t_;
};

struct CutAt {
    std::int64_t spins;
    std::int64_t dealt;  // results the table dealt after its history
};

Cents cents_or_fail(Money m, std::int64_t session, const char* what) {
    const auto c = to_cents(m);
    if (!c)
        throw std::runtime_error("session " + std::to_string(session) + ": the " + what + " " + m.str() +
                                 " is no amount the table can count");
    return c->cents;
}

struct Played {
    session::Result result;
    std::unique_ptr<SimTable> table;
};

// One session to its end. A replayed file may run out before the session reaches an exit: the table
// then closes under it, and the session is played again, cut after the results it had read by then.
Played play_once(const RunConfig& config, const session::Args& args, std::int64_t index, Tally& tally, std::ostream* trace,
                 std::int64_t cap) {
    Wheel wheel = config.results ? Wheel::replay(config.results->numbers)
                                 : Wheel::fair(config.seed, static_cast<std::uint64_t>(index));
    SpinsInto spins(tally);
    auto table = std::make_unique<SimTable>(config.table, std::move(wheel), &spins);
    QuietServices services(trace, index, *table);
    NoClock clock;
    NoLog log;
    session::Ports ports{*table, services, clock, log};
    try {
        return Played{session::run(config.params, args, ports, cap), std::move(table)};
    } catch (const TableClosed&) {
        if (!config.results || services.last_spin() >= cap) throw;
        // Nothing of the cut-off attempt may count: the second one books it all again.
        throw CutAt{services.last_spin(), table->account().spins};
    }
}

SessionRow play(const RunConfig& config, const session::Args& args, std::int64_t index, Tally& tally, std::ostream* trace) {
    Played played;
    try {
        try {
            Tally scratch;
            std::ostringstream scratch_trace;
            played = play_once(config, args, index, config.results ? scratch : tally,
                               config.results && trace ? &scratch_trace : trace, config.max_spins);
            if (config.results) {
                tally.merge(scratch);
                if (trace) *trace << scratch_trace.str();
            }
        } catch (const CutAt& cut) {
            // A file simhost wrote of a session its --max-spins cut before the strategy's first spin still
            // replays: as a session of no spin. One with no result after its history is no session.
            const std::string ended = "the results in " + config.results_path + " end before a session's first spin";
            if (cut.dealt == 0) throw BadInput(ended);
            try {
                played = play_once(config, args, index, tally, trace, cut.spins);
            } catch (const TableClosed&) {
                // Closed before the strategy had read what it reads before its first spin: the session
                // played nothing, as simhost reports it ("the table stopped dealing").
                session::Result none;
                none.capped = true;
                none.final_balance = config.balance;
                played = Played{none, std::make_unique<SimTable>(config.table, Wheel::replay(config.results->numbers))};
            }
        }
    } catch (const BadInput&) {
        throw;  // the input's fault, not the session's
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("session " + std::to_string(index) + ": " + e.what());
    } catch (const std::exception& e) {
        throw std::runtime_error("session " + std::to_string(index) + " failed: " + e.what());
    }
    const session::Result& r = played.result;
    SimTable& table = *played.table;
    table.refund();  // nothing should be left down, but a closed table gives it back

    SessionRow row;
    row.session = index;
    row.category = category_of(r);
    row.final_balance = cents_or_fail(r.final_balance, index, "final balance");
    row.table_balance = table.account().balance;
    row.spins = r.spins;
    row.net = row.table_balance - config.table.opening;
    row.drawdown = cents_or_fail(r.deepest_drawdown, index, "drawdown");
    row.losing_run = r.longest_losing_run;
    row.staked = table.account().staked;
    row.returned = table.account().returned;

    tally.add(SessionFigures{row.category, exit_index(r.exit), row.net, row.spins, row.drawdown, row.losing_run,
                             row.final_balance - row.table_balance});
    tally.add_table(table.account().expected_x37, table.findings());
    return row;
}

// One session from the plan into `tally`, when the plan carries it; else nothing of it was counted.
bool play_from(const PlanLoop& loop, const RunConfig& config, std::int64_t index, Tally& tally, FlatHistograms& flat,
               std::vector<std::int64_t>& counts, PlannedSession& planned) {
    if (!play_planned(loop, config, index, counts, planned)) return false;
    const SessionRow& row = planned.row;
    tally.add(SessionFigures{row.category, planned.exit, row.net, row.spins, row.drawdown, row.losing_run,
                             row.final_balance - row.table_balance},
              flat);
    tally.add_table(planned.expected_x37, {});
    return true;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> shard_range(std::int64_t sessions, std::int64_t k, std::int64_t n) {
    // k * sessions stays well within 64 bits for any count a run can play.
    const auto at = [&](std::int64_t i) {
        return static_cast<std::int64_t>(static_cast<long double>(sessions) * static_cast<long double>(i) /
                                         static_cast<long double>(n));
    };
    return {at(k - 1), at(k)};
}

namespace {

// The windows of the per-session histograms (net, spins, drawdown, losing run) where a planned run's
// values fall: the amounts a session can reach, in steps of what its moves change (a value off the
// window is still counted, aside).
struct Window {
    Cents low = 0, step = 1;
    std::size_t bins = 0;
};
using Windows = std::array<Window, 4>;

// What the windows read of a loop's moves: the steps every change is a multiple of, and the largest.
struct MoveSteps {
    Cents table = 0, strategy = 0, largest = 0;
};

MoveSteps move_steps(const PlanLoop::Moves& moves) {
    MoveSteps s;
    const auto each = [&](Cents table, Cents strategy) {
        s.table = std::gcd(s.table, table);
        s.strategy = std::gcd(s.strategy, strategy);
        s.largest = std::max({s.largest, table < 0 ? -table : table, strategy < 0 ? -strategy : strategy});
    };
    for (const auto& m : moves.narrow) each(m.table * moves.unit, m.strategy * moves.unit);
    for (const auto& m : moves.wide) each(m.table, m.strategy);
    return s;
}

Windows histogram_windows(const RunConfig& config, const PlanLoop* loop, const MoveSteps& steps) {
    constexpr Cents kBins = 4096;
    const auto window = [&](Cents low, Cents high, Cents step) {
        step = std::max<Cents>(1, step);
        const Cents span = std::max<Cents>(0, high - low) / step + 1;
        return Window{low, step, static_cast<std::size_t>(std::min<Cents>(span, kBins))};
    };
    Windows w;
    w[1] = window(0, config.max_spins, 1);
    w[3] = window(0, 1024, 1);
    if (!loop) {
        w[0] = window(-kBins / 2, kBins / 2, 1);
        w[2] = window(0, kBins, 1);
        return w;
    }
    const Cents largest = steps.largest, table_step = std::max<Cents>(1, steps.table);
    const Cents down = std::min<Cents>(loop->opening - loop->loss_below, Cents{1} << 40) + largest;
    const Cents up = std::min<Cents>(loop->goal_at - loop->opening, Cents{1} << 40) + largest;
    // The window starts where the lowest net lies, on the grid of the moves' steps from zero.
    const Cents low = -(std::max<Cents>(0, down) / table_step) * table_step;
    w[0] = window(low, up, steps.table);
    w[2] = window(0, std::max<Cents>(0, down) + largest, steps.strategy);
    return w;
}

Windows histogram_windows(const RunConfig& config, const PlanLoop* loop) {
    return histogram_windows(config, loop, loop ? move_steps(*loop->moves) : MoveSteps{});
}

// Emptied and fitted to `w` in the storage `h` has: a thread that plays one configuration after
// another allocates none of it again.
void fit(FlatHistograms& h, const Windows& w) {
    FlatHistogram* const each[] = {&h.net, &h.spins_per_session, &h.drawdown, &h.losing_run};
    for (std::size_t i = 0; i < w.size(); ++i) each[i]->refit(w[i].low, w[i].step, w[i].bins);
}

// One configuration of a run or a sweep, with the engine that plays it.
struct Config {
    const RunConfig& config;
    session::Args args;
    std::shared_ptr<const RunPlan> plan;
    std::shared_ptr<const PlanLoop> loop;  // the plan as the loop plays it
    Windows windows{};                     // its histograms'
};

// `given`: a plan already moved to this configuration, else nothing.
void choose_engine(Config& p, RunOutput& out, const RunOptions& options,
                   const std::function<std::shared_ptr<const PlanLoop>(const RunPlan&)>& lay,
                   std::shared_ptr<const RunPlan> given) {
    out.general_reason = "asked for";
    if (options.engine == Engine::General) return;
    const auto planning = std::chrono::steady_clock::now();
    if (options.trace) {
        out.general_reason = "a trace is written";
    } else if (options.plan) {
        p.plan = options.plan;
    } else if (given) {
        p.plan = std::move(given);
    } else {
        auto compiled = compile_plan(p.config);
        if (auto* plan = std::get_if<RunPlan>(&compiled)) p.plan = std::make_shared<const RunPlan>(std::move(*plan));
        else out.general_reason = std::get<std::string>(compiled);
    }
    if (p.plan) p.loop = lay(*p.plan);
    out.plan_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - planning).count();
    if (!p.plan && options.engine == Engine::Fast)
        throw BadInput("--engine fast: the run cannot be played from a plan: " + out.general_reason);
    out.planned = p.plan != nullptr;
    out.plan = p.plan;
    if (out.planned) out.general_reason.clear();
}

// What a plan depends on: all of a configuration but its seed and how many sessions it plays, of
// what length. Configurations alike in all else share one plan.
std::string plan_key(const RunConfig& c) {
    json j = c.json();
    for (const char* key : {"seed", "sessions", "max_spins"}) j.erase(key);
    return j.dump();
}

// Plans that differ in these alone are one plan moved to another balance and limits (rebase_plan).
std::string rebase_key(const RunConfig& c) {
    json j = c.json();
    for (const char* key : {"seed", "sessions", "max_spins", "balance", "goal", "max_loss"}) j.erase(key);
    return j.dump();
}

// Plans that differ in these alone have the same moves, most often (compared, never assumed).
std::string moves_key(const RunConfig& c) {
    json j = c.json();
    for (const char* key : {"seed", "sessions", "max_spins", "goal", "max_loss"}) j.erase(key);
    return j.dump();
}

// The first configuration's rows, written in session order while the run goes on. A finished block
// waits here only until the blocks before it are written; a thread that finds the window full waits
// before it takes another block, so memory stays bounded however unevenly the threads are paced. The
// earliest block not yet written is always being played by a thread that is not waiting, so the
// window always drains.
class RowWriter {
public:
    RowWriter(const std::function<void(const SessionRow&)>& out, std::int64_t from, std::size_t window)
        : out_(out), next_(from), window_(window) {}
    bool active() const { return static_cast<bool>(out_); }

    void wait_for_room() {
        std::unique_lock<std::mutex> lock(m_);
        room_.wait(lock, [&] { return stopped_ || waiting_.size() < window_; });
    }
    void deposit(std::int64_t first, std::vector<SessionRow>&& rows) {
        std::lock_guard<std::mutex> lock(m_);
        waiting_.emplace(first, std::move(rows));
        for (auto at = waiting_.begin(); at != waiting_.end() && at->first == next_; at = waiting_.erase(at)) {
            for (const SessionRow& row : at->second) out_(row);
            next_ += static_cast<std::int64_t>(at->second.size());
        }
        room_.notify_all();
    }
    // A failing run: nobody waits for room any more.
    void stop() {
        std::lock_guard<std::mutex> lock(m_);
        stopped_ = true;
        room_.notify_all();
    }

private:
    const std::function<void(const SessionRow&)>& out_;
    std::int64_t next_;
    std::size_t window_;
    std::map<std::int64_t, std::vector<SessionRow>> waiting_;
    bool stopped_ = false;
    std::mutex m_;
    std::condition_variable room_;
};

}  // namespace

void Paired::add(Cents difference) {
    ++sessions;
    sum += Wide::of(difference);
    squares += Wide::product(difference, difference);
}

void Paired::merge(const Paired& o) {
    sessions += o.sessions;
    sum += o.sum;
    squares += o.squares;
}

namespace {

// One call of run_configs: the configurations with their engines, and what the threads share.
class ConfigsRun {
public:
    ConfigsRun(const std::vector<RunConfig>& configs, std::int64_t from, std::int64_t to, const RunOptions& options)
        : configs_(configs),
          options_(options),
          n_(configs.size()),
          from_(from),
          to_(to),
          count_(std::max<std::int64_t>(0, to - from)),
          threads_(options.trace ? 1
                                 : std::max(1u, std::min<unsigned>(options.threads,
                                                                   static_cast<unsigned>(std::max<std::int64_t>(1, count_))))),
          outs_(n_),
          // The first configuration's sessions are taken in blocks, so the threads seldom meet on the
          // shared counter. With more configurations, the sessions go in chunks: the first configuration
          // plays a chunk over all threads, then each other configuration plays the whole chunk on one
          // thread into its own tally, so that a sweep holds one tally per combination, not one per
          // thread, and adds up its moves once a chunk.
          chunk_(n_ == 1 ? std::max<std::int64_t>(1, count_)
                         : std::max<std::int64_t>(4096, 65536 / static_cast<std::int64_t>(n_))),
          block_(std::clamp<std::int64_t>(std::min(chunk_, count_) / (8 * static_cast<std::int64_t>(threads_)), 1,
                                          n_ > 1 ? 4096 : 256)),
          writer_(options.each_row, from, 4 * static_cast<std::size_t>(threads_)),
          first_net_(static_cast<std::size_t>(n_ > 1 ? std::min(chunk_, std::max<std::int64_t>(1, count_)) : 0)),
          next_(from),
          chunk_first_(from),
          stop_(count_ == 0),
          running_(threads_),
          pairs_(n_),
          on_general_(n_, 0),
          phases_(static_cast<std::ptrdiff_t>(threads_), PhaseDone{this}) {
        played_.reserve(n_);
        for (const RunConfig& c : configs) played_.push_back(Config{c, c.session_args(), nullptr, nullptr});
    }

    std::vector<RunOutput> run(std::vector<Paired>* paired) {
        const auto started = std::chrono::steady_clock::now();
        choose_engines();
        if (options_.rows) outs_[0].rows.resize(static_cast<std::size_t>(count_));
        own_ = std::vector<Own>(threads_);
        for (Own& o : own_) {
            fit(o.flat, played_[0].windows);
            o.move_counts.assign(played_[0].loop ? played_[0].loop->tests.size() * wheel::kNumbers : 0, 0);
        }
        play_on_threads();
        if (failure_) std::rethrow_exception(failure_);
        return finish(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), paired);
    }

private:
    // Per thread: the first configuration's counts (its sessions are shared out among the threads),
    // each in its own cache lines.
    struct alignas(64) Own {
        Tally tally;
        FlatHistograms flat;
        std::vector<std::int64_t> move_counts;
        std::int64_t on_general = 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> blocks;  // the sessions it finished
    };
    struct PhaseDone {
        ConfigsRun* run;
        void operator()() noexcept { run->phase_done(); }
    };

    void choose_engines();
    void compile_leaders(const std::vector<std::size_t>& leaders, const std::vector<std::size_t>& source,
                         std::vector<std::exception_ptr>& refused);
    std::shared_ptr<const PlanLoop> lay(std::size_t k, const RunPlan& plan);
    SessionRow play_one(std::size_t k, std::int64_t i, Tally& tally, FlatHistograms& flat, std::vector<std::int64_t>& counts,
                        std::int64_t& on_general, PlannedSession& planned);
    void first_config(unsigned w, PlannedSession& planned);
    void other_configs(FlatHistograms& flat, std::vector<std::int64_t>& counts, PlannedSession& planned);
    void worker(unsigned w);
    void phase_done() noexcept;
    void fail();
    void play_on_threads();
    std::vector<RunOutput> finish(double seconds, std::vector<Paired>* paired);

    const std::vector<RunConfig>& configs_;
    const RunOptions& options_;
    const std::size_t n_;
    const std::int64_t from_, to_, count_;
    const unsigned threads_;
    std::vector<RunOutput> outs_;
    std::vector<Config> played_;
    std::mutex likes_m_;
    std::map<std::string, std::shared_ptr<const PlanLoop>> likes_;  // a laid-out loop per moves_key
    std::size_t most_ = 0;                                          // the most entries of any configuration's loop

    const std::int64_t chunk_, block_;
    RowWriter writer_;
    std::vector<Cents> first_net_;
    std::vector<Own> own_;
    std::atomic<std::int64_t> done_{0}, spins_{0}, next_;
    std::atomic<std::size_t> next_config_{1};
    std::int64_t chunk_first_;
    bool stop_;
    bool first_phase_ = true;
    std::atomic<bool> failed_{false};
    std::exception_ptr failure_;
    std::mutex m_;
    std::condition_variable finished_cv_;
    unsigned running_;
    std::vector<std::pair<std::int64_t, std::int64_t>> chunks_;  // chunks every configuration finished
    std::vector<Paired> pairs_;
    std::vector<std::int64_t> on_general_;
    std::barrier<PhaseDone> phases_;
};

std::shared_ptr<const PlanLoop> ConfigsRun::lay(std::size_t k, const RunPlan& plan) {
    if (n_ == 1) return lay_out(plan, configs_[k]);
    const std::string key = moves_key(configs_[k]);
    std::shared_ptr<const PlanLoop> like;
    {
        std::lock_guard<std::mutex> lock(likes_m_);
        if (auto at = likes_.find(key); at != likes_.end()) like = at->second;
    }
    auto loop = lay_out(plan, configs_[k], like.get());
    std::lock_guard<std::mutex> lock(likes_m_);
    likes_.emplace(key, loop);
    return loop;
}

// The plan of configuration k moved from the one worked out for configuration `from`, or nothing
// (none was, or it cannot be moved: k then works out its own).
std::shared_ptr<const RunPlan> moved_plan(const Config& from, const RunConfig& to) {
    if (!from.plan) return nullptr;
    auto plan = std::make_shared<RunPlan>(*from.plan);
    if (rebase_plan(*plan, to)) return nullptr;
    return plan;
}

void ConfigsRun::compile_leaders(const std::vector<std::size_t>& leaders, const std::vector<std::size_t>& source,
                                 std::vector<std::exception_ptr>& refused) {
    std::atomic<std::size_t> next_plan{0};
    const auto compile = [&] {
        for (std::size_t i; (i = next_plan.fetch_add(1)) < leaders.size();) {
            const std::size_t k = leaders[i];
            try {
                auto given = source[k] == k ? nullptr : moved_plan(played_[source[k]], configs_[k]);
                choose_engine(
                    played_[k], outs_[k], options_, [&](const RunPlan& plan) { return lay(k, plan); }, std::move(given));
                // A sweep keeps only the loop's tables: its plans would hold far more. Those moved to
                // others stay until they are.
                if (n_ > 1 && source[k] != k) played_[k].plan.reset(), outs_[k].plan.reset();
            } catch (...) {
                refused[k] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> planners;
    for (unsigned w = 1; w < std::min<std::size_t>(threads_, leaders.size()); ++w) planners.emplace_back(compile);
    compile();
    for (auto& t : planners) t.join();
}

void ConfigsRun::choose_engines() {
    // Each distinct plan is worked out once, on all threads; the first refusal is the one reported.
    // Plans that differ only in the balance and the limits are worked out once and moved to the others.
    std::vector<std::size_t> leader(n_), source(n_);
    std::map<std::string, std::size_t> first_of, first_to_move;
    std::vector<std::size_t> sources, moved;
    for (std::size_t k = 0; k < n_; ++k) {
        leader[k] = source[k] = k;
        if (n_ == 1) continue;
        leader[k] = first_of.emplace(plan_key(configs_[k]), k).first->second;
        if (leader[k] == k) source[k] = first_to_move.emplace(rebase_key(configs_[k]), k).first->second;
    }
    for (std::size_t k = 0; k < n_; ++k)
        if (leader[k] == k) (source[k] == k ? sources : moved).push_back(k);
    std::vector<std::exception_ptr> refused(n_);
    compile_leaders(sources, source, refused);
    compile_leaders(moved, source, refused);
    if (n_ > 1)
        for (std::size_t k = 0; k < n_; ++k) played_[k].plan.reset(), outs_[k].plan.reset();
    for (const auto& e : refused)
        if (e) std::rethrow_exception(e);
    for (std::size_t k = 0; k < n_; ++k) {
        if (leader[k] == k) continue;
        played_[k].loop = played_[leader[k]].loop;
        outs_[k].planned = outs_[leader[k]].planned;
        outs_[k].general_reason = outs_[leader[k]].general_reason;
    }
    // The loops of a sweep share a few tables of moves: their steps are read once each.
    std::map<const PlanLoop::Moves*, MoveSteps> steps;
    for (Config& p : played_) {
        if (!p.loop) {
            p.windows = histogram_windows(p.config, nullptr);
            continue;
        }
        most_ = std::max(most_, p.loop->tests.size());
        const PlanLoop::Moves* moves = p.loop->moves.get();
        auto at = steps.find(moves);
        if (at == steps.end()) at = steps.emplace(moves, move_steps(*moves)).first;
        p.windows = histogram_windows(p.config, p.loop.get(), at->second);
    }
}

// One session of configuration k into `tally`: from the plan where it can, else on the general engine.
SessionRow ConfigsRun::play_one(std::size_t k, std::int64_t i, Tally& tally, FlatHistograms& flat,
                                std::vector<std::int64_t>& counts, std::int64_t& on_general, PlannedSession& planned) {
    const Config& p = played_[k];
    if (p.loop && play_from(*p.loop, p.config, i, tally, flat, counts, planned)) return planned.row;
    if (p.loop) ++on_general;
    return play(p.config, p.args, i, tally, options_.trace);
}

// Between the phases of a chunk, on the last thread to arrive: the other configurations' turn, or the
// next chunk, or the end.
void ConfigsRun::phase_done() noexcept {
    if (first_phase_) {
        next_config_.store(1);
    } else {
        const std::int64_t last = std::min(to_, chunk_first_ + chunk_);
        if (!failed_.load()) chunks_.emplace_back(chunk_first_, last);
        chunk_first_ = last;
        next_.store(chunk_first_);
        stop_ = failed_.load() || chunk_first_ >= to_ || options_.stopped();
    }
    first_phase_ = !first_phase_;
}

void ConfigsRun::first_config(unsigned w, PlannedSession& planned) {
    Own& mine = own_[w];
    std::vector<SessionRow> block_rows;
    const std::int64_t end = n_ == 1 ? to_ : std::min(to_, chunk_first_ + chunk_);
    for (;;) {
        // Ctrl-C is heard here, between blocks: a block taken is always played to its end.
        if (n_ == 1 && options_.stopped()) break;
        if (writer_.active()) writer_.wait_for_room();
        const std::int64_t first = next_.fetch_add(block_);
        if (first >= end || failed_.load()) break;
        const std::int64_t last = std::min(end, first + block_);
        std::int64_t block_spins = 0;
        for (std::int64_t i = first; i < last; ++i) {
            const SessionRow row = play_one(0, i, mine.tally, mine.flat, mine.move_counts, mine.on_general, planned);
            block_spins += row.spins;
            if (options_.rows) outs_[0].rows[static_cast<std::size_t>(i - from_)] = row;
            if (writer_.active()) block_rows.push_back(row);
            if (n_ > 1) first_net_[static_cast<std::size_t>(i - chunk_first_)] = row.net;
        }
        if (writer_.active()) writer_.deposit(first, std::exchange(block_rows, {}));
        if (n_ == 1) mine.blocks.emplace_back(first, last);
        spins_.fetch_add(block_spins, std::memory_order_relaxed);
        done_.fetch_add(last - first, std::memory_order_relaxed);
    }
}

void ConfigsRun::other_configs(FlatHistograms& flat, std::vector<std::int64_t>& counts, PlannedSession& planned) {
    const std::int64_t end = std::min(to_, chunk_first_ + chunk_);
    for (std::size_t k; !failed_.load() && (k = next_config_.fetch_add(1)) < n_;) {
        const Config& p = played_[k];
        RunOutput& out = outs_[k];
        fit(flat, p.windows);
        std::int64_t chunk_spins = 0;
        // Added up here and merged once: the configurations' sums lie side by side, and the other
        // threads write their neighbours'.
        Paired pairs;
        for (std::int64_t i = chunk_first_; i < end; ++i) {
            const SessionRow row = play_one(k, i, out.tally, flat, counts, on_general_[k], planned);
            chunk_spins += row.spins;
            pairs.add(row.net - first_net_[static_cast<std::size_t>(i - chunk_first_)]);
        }
        pairs_[k].merge(pairs);
        out.tally.take(flat);
        if (p.loop) add_moves(*p.loop, counts, out.tally, true);
        spins_.fetch_add(chunk_spins, std::memory_order_relaxed);
        done_.fetch_add(end - chunk_first_, std::memory_order_relaxed);
    }
}

void ConfigsRun::fail() {
    std::lock_guard<std::mutex> lock(m_);
    if (!failure_) failure_ = std::current_exception();
    failed_ = true;
}

void ConfigsRun::worker(unsigned w) {
    PlannedSession planned;
    bool in = true;  // still taking part in the phases
    try {
        if (n_ == 1) {
            first_config(w, planned);
        } else {
            FlatHistograms flat;
            std::vector<std::int64_t> counts(most_ * wheel::kNumbers, 0);
            while (!stop_) {
                first_config(w, planned);
                phases_.arrive_and_wait();
                other_configs(flat, counts, planned);
                phases_.arrive_and_wait();
            }
        }
        in = false;
        Own& mine = own_[w];
        mine.tally.take(mine.flat);
        if (played_[0].loop) add_moves(*played_[0].loop, mine.move_counts, mine.tally, false);
    } catch (...) {
        fail();
        writer_.stop();
        if (n_ > 1 && in) {
            in = false;
            phases_.arrive_and_drop();
        }
    }
    std::lock_guard<std::mutex> lock(m_);
    --running_;
    finished_cv_.notify_all();
}

void ConfigsRun::play_on_threads() {
    std::vector<std::thread> pool;
    for (unsigned w = 1; w < threads_; ++w) pool.emplace_back([this, w] { worker(w); });
    if (options_.progress) {
        // The calling thread reports while the others play, then plays its own share.
        std::thread own_thread([this] { worker(0); });
        std::unique_lock<std::mutex> lock(m_);
        while (running_ > 0) {
            finished_cv_.wait_for(lock, std::chrono::milliseconds(200));
            lock.unlock();
            options_.progress(done_.load(), spins_.load());
            lock.lock();
        }
        lock.unlock();
        own_thread.join();
    } else {
        worker(0);
    }
    for (auto& t : pool) t.join();
}

std::vector<RunOutput> ConfigsRun::finish(double seconds, std::vector<Paired>* paired) {
    // The sessions finished, as ranges: the whole run, or what was played before Ctrl-C.
    std::vector<std::pair<std::int64_t, std::int64_t>> blocks = chunks_, finished;
    for (const Own& o : own_) blocks.insert(blocks.end(), o.blocks.begin(), o.blocks.end());
    std::sort(blocks.begin(), blocks.end());
    for (const auto& b : blocks) {
        if (!finished.empty() && finished.back().second == b.first) finished.back().second = b.second;
        else finished.push_back(b);
    }
    std::int64_t covered = 0;
    for (const auto& [a, b] : finished) covered += b - a;
    for (const Own& o : own_) {
        outs_[0].tally.merge(o.tally);
        outs_[0].sessions_on_general += o.on_general;
    }
    if (paired) *paired = std::move(pairs_);
    for (std::size_t k = 0; k < n_; ++k) {
        RunOutput& out = outs_[k];
        if (k > 0) out.sessions_on_general = on_general_[k];
        out.tally.ranges = finished;
        out.interrupted = covered < count_;
        out.seconds = seconds;
        out.threads = threads_;
    }
    return std::move(outs_);
}

}  // namespace

std::vector<RunOutput> run_configs(const std::vector<RunConfig>& configs, std::int64_t from, std::int64_t to,
                                   const RunOptions& options, std::vector<Paired>* paired) {
    if (configs.empty()) {  // the chunks are sized by the count of configurations
        if (paired) paired->clear();
        return {};
    }
    return ConfigsRun(configs, from, to, options).run(paired);
}

OneByOne::OneByOne(const std::shared_ptr<const RunPlan>& plan)
    : plan_(plan ? std::make_unique<RunPlan>(*plan) : nullptr), planned_(std::make_unique<PlannedSession>()) {}
OneByOne::~OneByOne() = default;

const PlanLoop* OneByOne::moved_to(const RunConfig& config) {
    if (!plan_) return nullptr;
    const Cents opening = config.table.opening;
    if (const auto at = kept_.find(opening); at != kept_.end()) return at->second.get();
    // The balances a series meets are few, but a long one may wander: the kept ones are bounded.
    if (kept_.size() >= 256) kept_.clear();
    if (plan_->opening != opening || !fits_) fits_ = !rebase_plan(*plan_, config);
    if (!fits_) return kept_.emplace(opening, nullptr).first->second.get();
    if (loop_) {
        move_tests(*loop_, *plan_);
    } else {
        loop_ = std::make_unique<PlanLoop>(*lay_out(*plan_, config));
        fit(flat_, histogram_windows(config, loop_.get()));
        counts_.assign(loop_->tests.size() * wheel::kNumbers, 0);
    }
    return kept_.emplace(opening, std::make_unique<const PlanLoop>(*loop_)).first->second.get();
}

SessionRow OneByOne::play(const RunConfig& config, std::int64_t index, Tally& tally) {
    const PlanLoop* loop = moved_to(config);
    if (loop && play_from(*loop, config, index, tally, flat_, counts_, *planned_)) return planned_->row;
    if (plan_) ++on_general;
    return backtest::play(config, config.session_args(), index, tally, nullptr);
}

void OneByOne::finish(Tally& tally) {
    tally.take(flat_);
    if (loop_) add_moves(*loop_, counts_, tally, true);
}

RunOutput run_sessions(const RunConfig& config, std::int64_t from, std::int64_t to, const RunOptions& options) {
    return std::move(run_configs({config}, from, to, options, nullptr)[0]);
}

}  // namespace zarn::backtest
