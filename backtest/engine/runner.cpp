#include "backtest/engine/runner.h"

#include "backtest/engine/interrupt.h"
#include "backtest/engine/plan.h"
#include "strategy/core/quiet_ports.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <numeric>
#include <mutex>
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
        *trace_ << session_ << ',' << dealt << ',' << table_.last_result() << ','
                << cents_text(table_.account().balance) << ',' << (shown ? cents_text(shown->cents) : balance.str())
                << '\n';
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
    if (!c) throw std::runtime_error("session " + std::to_string(session) + ": the " + what + " " + m.str() +
                                     " is no amount the table can count");
    return c->cents;
}

struct Played {
    session::Result result;
    std::unique_ptr<SimTable> table;
};

// One session to its end. A replayed file may run out before the session reaches an exit: the table
// then closes under it, and the session is played again, cut after the results it had read by then.
Played play_once(const RunConfig& config, const session::Args& args, std::int64_t index, Tally& tally,
                 std::ostream* trace, std::int64_t cap) {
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

SessionRow play(const RunConfig& config, const session::Args& args, std::int64_t index, Tally& tally,
                std::ostream* trace) {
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

// One configuration of a run or a sweep, with the engine that plays it.
struct Config {
    const RunConfig& config;
    session::Args args;
    std::shared_ptr<const RunPlan> plan;
    std::shared_ptr<const PlanLoop> loop;  // the plan as the loop plays it
};

void choose_engine(Config& p, RunOutput& out, const RunOptions& options,
                   const std::function<std::shared_ptr<const PlanLoop>(const RunPlan&)>& lay) {
    out.general_reason = "asked for";
    if (options.engine == Engine::General) return;
    const auto planning = std::chrono::steady_clock::now();
    if (options.trace) {
        out.general_reason = "a trace is written";
    } else if (options.plan) {
        p.plan = options.plan;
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

// Plans that differ in these alone have the same moves, most often (compared, never assumed).
std::string moves_key(const RunConfig& c) {
    json j = c.json();
    for (const char* key : {"seed", "sessions", "max_spins", "goal", "max_loss"}) j.erase(key);
    return j.dump();
}

// Windows for the per-session histograms where a planned run's values fall: the amounts a session can
// reach, in steps of what its moves change (a value off the window is still counted, aside).
FlatHistograms flat_histograms(const RunConfig& config, const PlanLoop* loop) {
    constexpr std::size_t kBins = 4096;
    const auto window = [&](Cents low, Cents high, Cents step) {
        step = std::max<Cents>(1, step);
        const Cents span = std::max<Cents>(0, high - low) / step + 1;
        return FlatHistogram(low, step, static_cast<std::size_t>(std::min<Cents>(span, kBins)));
    };
    FlatHistograms h;
    h.spins_per_session = window(0, config.max_spins, 1);
    h.losing_run = window(0, 1024, 1);
    if (!loop) {
        h.net = window(-kBins / 2, kBins / 2, 1);
        h.drawdown = window(0, kBins, 1);
        return h;
    }
    Cents table_step = 0, strategy_step = 0, largest = 0;
    const auto each = [&](Cents table, Cents strategy) {
        table_step = std::gcd(table_step, table);
        strategy_step = std::gcd(strategy_step, strategy);
        largest = std::max({largest, table < 0 ? -table : table, strategy < 0 ? -strategy : strategy});
    };
    for (const auto& m : loop->moves->narrow) each(m.table * loop->moves->unit, m.strategy * loop->moves->unit);
    for (const auto& m : loop->moves->wide) each(m.table, m.strategy);
    const Cents down = std::min<Cents>(loop->opening - loop->loss_below, Cents{1} << 40) + largest;
    const Cents up = std::min<Cents>(loop->goal_at - loop->opening, Cents{1} << 40) + largest;
    // The window starts where the lowest net lies, on the grid of the moves' steps from zero.
    const Cents low = -(std::max<Cents>(0, down) / std::max<Cents>(1, table_step)) * std::max<Cents>(1, table_step);
    h.net = window(low, up, table_step);
    h.drawdown = window(0, std::max<Cents>(0, down) + largest, strategy_step);
    return h;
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

std::vector<RunOutput> run_configs(const std::vector<RunConfig>& configs, std::int64_t from, std::int64_t to,
                                   const RunOptions& options, std::vector<Paired>* paired) {
    const auto started = std::chrono::steady_clock::now();
    const std::size_t n = configs.size();
    std::vector<RunOutput> outs(n);
    std::vector<Config> played;
    played.reserve(n);
    for (std::size_t k = 0; k < n; ++k) played.push_back(Config{configs[k], configs[k].session_args(), nullptr, nullptr});

    const std::int64_t count = std::max<std::int64_t>(0, to - from);
    const unsigned threads =
        options.trace ? 1 : std::max(1u, std::min<unsigned>(options.threads, static_cast<unsigned>(std::max<std::int64_t>(1, count))));
    {
        // Each distinct plan is worked out once, on all threads; the first refusal is the one reported.
        std::vector<std::size_t> leader(n);
        std::map<std::string, std::size_t> first_of;
        std::vector<std::size_t> leaders;
        for (std::size_t k = 0; k < n; ++k) {
            leader[k] = n > 1 ? first_of.emplace(plan_key(configs[k]), k).first->second : k;
            if (leader[k] == k) leaders.push_back(k);
        }
        std::atomic<std::size_t> next_plan{0};
        std::vector<std::exception_ptr> refused(n);
        std::mutex likes_m;
        std::map<std::string, std::shared_ptr<const PlanLoop>> likes;  // a laid-out loop per moves_key
        auto compile = [&] {
            for (std::size_t i; (i = next_plan.fetch_add(1)) < leaders.size();) {
                const std::size_t k = leaders[i];
                try {
                    const auto lay = [&](const RunPlan& plan) {
                        if (n == 1) return lay_out(plan, configs[k]);
                        const std::string key = moves_key(configs[k]);
                        std::shared_ptr<const PlanLoop> like;
                        {
                            std::lock_guard<std::mutex> lock(likes_m);
                            if (auto at = likes.find(key); at != likes.end()) like = at->second;
                        }
                        auto loop = lay_out(plan, configs[k], like.get());
                        std::lock_guard<std::mutex> lock(likes_m);
                        likes.emplace(key, loop);
                        return loop;
                    };
                    choose_engine(played[k], outs[k], options, lay);
                    // A sweep keeps only the loop's tables: its plans would hold far more.
                    if (n > 1) played[k].plan.reset(), outs[k].plan.reset();
                } catch (...) {
                    refused[k] = std::current_exception();
                }
            }
        };
        std::vector<std::thread> planners;
        for (unsigned w = 1; w < std::min<std::size_t>(threads, leaders.size()); ++w) planners.emplace_back(compile);
        compile();
        for (auto& t : planners) t.join();
        for (const auto& e : refused)
            if (e) std::rethrow_exception(e);
        for (std::size_t k = 0; k < n; ++k) {
            if (leader[k] == k) continue;
            played[k].loop = played[leader[k]].loop;
            outs[k].planned = outs[leader[k]].planned;
            outs[k].general_reason = outs[leader[k]].general_reason;
        }
    }
    if (options.rows) outs[0].rows.resize(static_cast<std::size_t>(count));
    std::size_t most = 0;
    for (const Config& p : played)
        if (p.loop) most = std::max(most, p.loop->tests.size());

    std::atomic<std::int64_t> done{0}, spins{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex m;
    std::condition_variable finished_cv;
    unsigned running = threads;
    const auto fail = [&] {
        std::lock_guard<std::mutex> lock(m);
        if (!failure) failure = std::current_exception();
        failed = true;
    };

    // Per thread: the first configuration's counts (its sessions are shared out among the threads),
    // each in its own cache lines.
    struct alignas(64) Own {
        Tally tally;
        FlatHistograms flat;
        std::vector<std::int64_t> move_counts;
        std::int64_t on_general = 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> blocks;  // the sessions it finished
    };
    std::vector<Own> own(threads);
    for (Own& o : own) {
        o.flat = flat_histograms(configs[0], played[0].loop.get());
        o.move_counts.assign(played[0].loop ? played[0].loop->tests.size() * 37 : 0, 0);
    }
    // One session of configuration k into `tally`: from the plan where it can, else on the general engine.
    const auto play_one = [&](std::size_t k, std::int64_t i, Tally& tally, FlatHistograms& flat,
                              std::vector<std::int64_t>& counts, std::int64_t& on_general, PlannedSession& planned) {
        const Config& p = played[k];
        if (p.loop && play_planned(*p.loop, p.config, i, counts, planned)) {
            const SessionRow& row = planned.row;
            tally.add(SessionFigures{row.category, planned.exit, row.net, row.spins, row.drawdown, row.losing_run,
                                     row.final_balance - row.table_balance},
                      flat);
            tally.add_table(planned.expected_x37, {});
            return row;
        }
        if (p.loop) ++on_general;
        return play(p.config, p.args, i, tally, options.trace);
    };

    // The first configuration's sessions are taken in blocks, so the threads seldom meet on the shared
    // counter. With more configurations, the sessions go in chunks: the first configuration plays a
    // chunk over all threads, then each other configuration plays the whole chunk on one thread into
    // its own tally, so that a sweep holds one tally per combination, not one per thread, and adds up
    // its moves once a chunk.
    const std::int64_t chunk = n == 1 ? std::max<std::int64_t>(1, count)
                                      : std::max<std::int64_t>(4096, 65536 / static_cast<std::int64_t>(n));
    const std::int64_t block = std::clamp<std::int64_t>(std::min(chunk, count) / (8 * static_cast<std::int64_t>(threads)), 1,
                                                        n > 1 ? 4096 : 256);
    RowWriter writer(options.each_row, from, 4 * static_cast<std::size_t>(threads));
    std::vector<Cents> first_net(static_cast<std::size_t>(n > 1 ? std::min(chunk, std::max<std::int64_t>(1, count)) : 0));
    std::atomic<std::int64_t> next{from};
    std::atomic<std::size_t> next_config{1};
    std::int64_t chunk_first = from;
    bool stop = count == 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> chunks;  // chunks every configuration finished
    std::vector<Paired> pairs(n);
    std::vector<std::int64_t> on_general(n, 0);
    // Between the phases of a chunk, on the last thread to arrive: the other configurations' turn, or
    // the next chunk, or the end.
    bool first_phase = true;
    auto phase_done = [&]() noexcept {
        if (first_phase) {
            next_config.store(1);
        } else {
            const std::int64_t last = std::min(to, chunk_first + chunk);
            if (!failed.load()) chunks.emplace_back(chunk_first, last);
            chunk_first = last;
            next.store(chunk_first);
            stop = failed.load() || chunk_first >= to || options.stopped();
        }
        first_phase = !first_phase;
    };
    std::barrier phases(static_cast<std::ptrdiff_t>(threads), phase_done);

    auto first_config = [&](unsigned w, PlannedSession& planned) {
        Own& mine = own[w];
        std::vector<SessionRow> block_rows;
        const std::int64_t end = n == 1 ? to : std::min(to, chunk_first + chunk);
        for (;;) {
            // Ctrl-C is heard here, between blocks: a block taken is always played to its end.
            if (n == 1 && options.stopped()) break;
            if (writer.active()) writer.wait_for_room();
            const std::int64_t first = next.fetch_add(block);
            if (first >= end || failed.load()) break;
            const std::int64_t last = std::min(end, first + block);
            std::int64_t block_spins = 0;
            for (std::int64_t i = first; i < last; ++i) {
                const SessionRow row = play_one(0, i, mine.tally, mine.flat, mine.move_counts, mine.on_general, planned);
                block_spins += row.spins;
                if (options.rows) outs[0].rows[static_cast<std::size_t>(i - from)] = row;
                if (writer.active()) block_rows.push_back(row);
                if (n > 1) first_net[static_cast<std::size_t>(i - chunk_first)] = row.net;
            }
            if (writer.active()) writer.deposit(first, std::exchange(block_rows, {}));
            if (n == 1) mine.blocks.emplace_back(first, last);
            spins.fetch_add(block_spins, std::memory_order_relaxed);
            done.fetch_add(last - first, std::memory_order_relaxed);
        }
    };
    auto other_configs = [&](FlatHistograms& flat, std::vector<std::int64_t>& counts, PlannedSession& planned) {
        const std::int64_t end = std::min(to, chunk_first + chunk);
        for (std::size_t k; !failed.load() && (k = next_config.fetch_add(1)) < n;) {
            const Config& p = played[k];
            RunOutput& out = outs[k];
            flat = flat_histograms(p.config, p.loop.get());
            std::int64_t chunk_spins = 0;
            for (std::int64_t i = chunk_first; i < end; ++i) {
                const SessionRow row = play_one(k, i, out.tally, flat, counts, on_general[k], planned);
                chunk_spins += row.spins;
                pairs[k].add(row.net - first_net[static_cast<std::size_t>(i - chunk_first)]);
            }
            out.tally.take(flat);
            if (p.loop) add_moves(*p.loop, counts, out.tally, true);
            spins.fetch_add(chunk_spins, std::memory_order_relaxed);
            done.fetch_add(end - chunk_first, std::memory_order_relaxed);
        }
    };

    auto worker = [&](unsigned w) {
        PlannedSession planned;
        bool in = true;  // still taking part in the phases
        try {
            if (n == 1) {
                first_config(w, planned);
            } else {
                FlatHistograms flat;
                std::vector<std::int64_t> counts(most * 37, 0);
                while (!stop) {
                    first_config(w, planned);
                    phases.arrive_and_wait();
                    other_configs(flat, counts, planned);
                    phases.arrive_and_wait();
                }
            }
            in = false;
            Own& mine = own[w];
            mine.tally.take(mine.flat);
            if (played[0].loop) add_moves(*played[0].loop, mine.move_counts, mine.tally, false);
        } catch (...) {
            fail();
            writer.stop();
            if (n > 1 && in) {
                in = false;
                phases.arrive_and_drop();
            }
        }
        std::lock_guard<std::mutex> lock(m);
        --running;
        finished_cv.notify_all();
    };

    std::vector<std::thread> pool;
    for (unsigned w = 1; w < threads; ++w) pool.emplace_back(worker, w);
    if (options.progress) {
        // The calling thread reports while the others play, then plays its own share.
        std::thread own_thread(worker, 0u);
        std::unique_lock<std::mutex> lock(m);
        while (running > 0) {
            finished_cv.wait_for(lock, std::chrono::milliseconds(200));
            lock.unlock();
            options.progress(done.load(), spins.load());
            lock.lock();
        }
        lock.unlock();
        own_thread.join();
    } else {
        worker(0);
    }
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The sessions finished, as ranges: the whole run, or what was played before Ctrl-C.
    std::vector<std::pair<std::int64_t, std::int64_t>> blocks = chunks, finished;
    for (const Own& o : own) blocks.insert(blocks.end(), o.blocks.begin(), o.blocks.end());
    std::sort(blocks.begin(), blocks.end());
    for (const auto& b : blocks) {
        if (!finished.empty() && finished.back().second == b.first) finished.back().second = b.second;
        else finished.push_back(b);
    }
    std::int64_t covered = 0;
    for (const auto& [a, b] : finished) covered += b - a;
    for (const Own& o : own) {
        outs[0].tally.merge(o.tally);
        outs[0].sessions_on_general += o.on_general;
    }
    if (paired) *paired = std::move(pairs);
    for (std::size_t k = 0; k < n; ++k) {
        RunOutput& out = outs[k];
        if (k > 0) out.sessions_on_general = on_general[k];
        out.tally.ranges = finished;
        out.interrupted = covered < count;
        out.seconds = seconds;
        out.threads = threads;
    }
    return outs;
}

RunOutput run_sessions(const RunConfig& config, std::int64_t from, std::int64_t to, const RunOptions& options) {
    return std::move(run_configs({config}, from, to, options, nullptr)[0]);
}

}  // namespace zarn::backtest
