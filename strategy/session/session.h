#pragma once
// The live session from the table's first call to its report: setup from the timing of the start
// on, the spin cycle, settlement and progression, and the end. The module's adapter binds the host's
// arguments, reads and normalises the five strategy parameters and prints the parameter line first.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "strategy/core/money.h"
#include "strategy/core/ports.h"
#include "strategy/placement/placement.h"
#include "strategy/session/outlook.h"
#include "strategy/wheel/targets.h"

namespace zarn::session {

using placement::dummy_kind_name;
using placement::DummyKind;

// The progression the parameters fall back to, as stake multipliers; the session reads it as the
// floats the parameters turn every multiplier into.
inline constexpr std::array<std::int64_t, 4> kDefaultProgression = {1, 2, 3, 4};
inline std::vector<Money> default_progression() {
    std::vector<Money> out;
    for (std::int64_t k : kDefaultProgression) out.push_back(Money::real(static_cast<double>(k)));
    return out;
}

struct Params {
    std::vector<Money> progression = default_progression();
    std::int64_t wait_n = 0;
    std::int64_t dummy_every = 0;
    DummyKind dummy_type = DummyKind::None;
    bool allow_intersection = false;
};

struct Args {
    Money base_unit_float = Money::real(1.0);  // float(base_unit): the stake per number of every reset
    Money initial_balance, goal, max_loss;     // as passed; the session rounds them to cents
    bool rounded = false;                      // true: they are round(x, 2) already, as the caller's
                                               // numbers round, and are taken as they are
    std::string table_name;                    // for the French zero rule; empty when the table is no text
    bool live_stats = false;
};

struct Ports {
    Table& table;
    Services& services;
    Clock& clock;
    Log& log;
};

// The exits in one order: whoever lists them by exit indexes by this enum.
enum class Exit { None, StopLossBeforeBet, GoalBeforeBet, TableLimit, MaxLoss, Goal };
inline constexpr std::size_t kExitCount = static_cast<std::size_t>(Exit::Goal) + 1;
constexpr std::size_t exit_index(Exit e) { return static_cast<std::size_t>(e); }

// How the record names a session's end.
enum class Outcome { Won, Lost, Tied, TableLimit };
inline constexpr std::array<const char*, 4> kOutcomeNames = {"Won", "Lost", "Tied", "Table Limit"};
constexpr const char* outcome_name(Outcome o) { return kOutcomeNames[static_cast<std::size_t>(o)]; }

// The session's tests on its balance, each in one place: the session asks them, and a compiled run plan
// turns them into thresholds in cents by asking them too.
inline bool stop_loss_breached(Money balance, Money total_bet, Money initial_balance, Money max_loss) {
    return balance - total_bet < initial_balance - max_loss;
}
inline bool goal_reached(Money balance, Money initial_balance, Money goal) { return balance >= initial_balance + goal; }
inline bool max_loss_reached(Money balance, Money initial_balance, Money max_loss) {
    return balance < initial_balance - max_loss;
}
// The outcome the record gives a session that ended at this balance.
inline Outcome outcome_of(Money balance, Money initial_balance, Money goal, Money max_loss) {
    if (goal_reached(balance, initial_balance, goal)) return Outcome::Won;
    if (max_loss_reached(balance, initial_balance, max_loss)) return Outcome::Lost;
    if (balance == initial_balance) return Outcome::Tied;
    return Outcome::TableLimit;
}

// A staying dummy on the table, waiting for a result: its kind, its cost and what each six-line holds.
using PendingDummy = placement::DummyLaid;

// A real bet on the table, waiting for a result. Every bet is settled against the next result read,
// also when the host let the pass that placed it end without one.
struct PendingBet {
    Money per_number;        // the stake per number the bet was planned with
    Money total;             // what it took from the balance
    Money laid;              // what one click laid on each of its positions
    const Outlook* outlook;  // its targets, and how many positions hold each number
};

// The stake per number a real bet is planned with, and its total, from the stake level of the
// progression and the bet's targets: what the spin line shows and the stop-loss test weighs.
struct PlannedBet {
    Money per_number, total;
};
PlannedBet plan_bet(Money current_per_number, Money base_unit_float, const Outlook& o);

// The newest results read, oldest first, up to a fixed number; the oldest drops out.
class Recent {
public:
    static constexpr std::size_t kCapacity = 1000;
    void push_back(wheel::Number n) {
        if (size_ == kCapacity) {
            head_ = (head_ + 1) % kCapacity;
            --size_;
        }
        ring_[(head_ + size_) % kCapacity] = n;
        ++size_;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { head_ = size_ = 0; }
    wheel::Number operator[](std::size_t i) const { return ring_[(head_ + i) % kCapacity]; }
    wheel::Number front() const { return (*this)[0]; }
    wheel::Number back() const { return (*this)[size_ - 1]; }

private:
    std::array<wheel::Number, kCapacity> ring_{};
    std::size_t head_ = 0, size_ = 0;
};

// What the next pass depends on besides the money: the variables a compiled run plan enumerates. Two
// phases are the same when every variable is the same value (a stake of 1 is not one of 1.0).
struct Phase {
    bool waiting_phase = false;
    std::int64_t wait_loss_count = 0;
    std::int64_t dummy_wait_counter = 0;
    std::size_t step_idx = 0;
    Exactly current_per_number;
    std::optional<wheel::Number> last_result;  // the newest result read; nothing before the first
    auto operator<=>(const Phase&) const = default;
};

// The session's variables between two passes; names as the log lines show them.
struct State {
    Money initial_balance, goal, max_loss, balance;
    double start_time = 0.0;
    std::int64_t spin = 1;
    Phase phase;  // its last_result is always recent's newest
    Money min_chip;
    Recent recent;
    std::vector<PendingDummy> pending_wait_dummies;
    std::vector<PendingBet> pending_bets;
    // A window with stakes on it was seen closing but its result was not read: the next time the
    // table is open, that result is showing and is read first.
    bool result_due = false;
};

// The running figures of a balance read after each result: its highest so far, the deepest fall from
// that (peak to trough) and the losing run; in Money as the session holds it, or in whole cents.
inline Money fall_from(Money peak, Money balance) { return zarn::round(peak - balance, 2); }
constexpr std::int64_t fall_from(std::int64_t peak, std::int64_t balance) { return peak - balance; }
template <class Amount>
struct Running {
    Amount peak{}, deepest_drawdown{};
    std::int64_t losing_run = 0, longest_losing_run = 0;
    Running() = default;
    Running(Amount opening, Amount no_fall) : peak(opening), deepest_drawdown(no_fall) {}
    void after_result(Amount balance, bool settled_real_bets, bool won) {
        if (balance > peak) peak = balance;
        const Amount fall = fall_from(peak, balance);
        if (fall > deepest_drawdown) deepest_drawdown = fall;
        // A result that settles no real bet (waiting) neither lengthens nor breaks a losing run.
        if (!settled_real_bets) return;
        losing_run = won ? 0 : losing_run + 1;
        if (losing_run > longest_losing_run) longest_losing_run = losing_run;
    }
};

// The exits in the order the session tests them: before its real bet, and after a result. `b` answers
// the tests for one balance (stop_loss_breached, goal_reached, table_limit_reached, max_loss_reached):
// the session on its Money, a compiled plan on thresholds in cents, the exact solver on its lattice.
template <class B>
constexpr Exit exit_before_bet(const B& b) {
    if (b.stop_loss_breached()) return Exit::StopLossBeforeBet;
    if (b.goal_reached()) return Exit::GoalBeforeBet;
    if (b.table_limit_reached()) return Exit::TableLimit;
    return Exit::None;
}
template <class B>
constexpr Exit exit_after_result(const B& b) {
    if (b.max_loss_reached()) return Exit::MaxLoss;
    if (b.goal_reached()) return Exit::Goal;
    return Exit::None;
}

// What one session did, as run() reports it.
struct Result {
    Exit exit = Exit::None;           // the exit reached; Exit::None when the spin cap ended the session
    bool capped = false;              // ended by max_spins, not by an exit
    Outcome outcome = Outcome::Tied;  // as the record gives it (run() fills it in)
    Money final_balance;
    std::int64_t spins = 0;               // results read (settled spins)
    Money deepest_drawdown;               // largest fall from the highest balance so far (peak to trough)
    std::int64_t longest_losing_run = 0;  // most consecutive results that settled real bets as lost
    Money staked, returned;               // every stake taken from the balance (real bets, staying dummies,
                                          // keep-alive chips left by a failed undo) and every payout
};

// One session. run() is all the module needs; the steps are public for the native tests.
class Session {
public:
    Session(const Params& params, const Args& args, Ports ports);

    void setup();
    // One pass of the spin cycle; the exit it reached, or Exit::None to go on.
    Exit pass();
    // The report; returns the outcome it recorded.
    Outcome end();

    const State& state() const { return s_; }
    // The phase between two passes, and a session put into one: a set-up session continues from the
    // given phase and money as if it had got there itself (its running figures start afresh). Nothing
    // may be waiting for a result.
    Phase phase() const;
    void resume(const Phase& phase, Money balance, Money initial_balance, Money goal, Money max_loss);
    // Nothing waits for a result: no stake is on the table and no result is due.
    bool idle() const { return s_.pending_bets.empty() && s_.pending_wait_dummies.empty() && !s_.result_due; }
    // Whether the last result read settled real bets, and if so whether they won.
    std::optional<bool> last_settlement() const { return last_settlement_; }
    // The running figures of the session so far (exit, capped and outcome are run()'s to fill in).
    const Result& tally() const { return tally_; }

private:
    struct Pass;
    void wait_while_light();
    void adjust_length_section();
    void find_min_chip();
    void seed_recent();
    bool seed_block();

    Exit bet_or_wait(Pass& p);
    Exit real_bet(Pass& p);
    void waiting_dummies();
    void keep_alive();
    void read_result(Pass& p);
    void take_result(Pass& p);
    void settle_dummies(wheel::Number r);
    void update_wait(const Pass& p, wheel::Number r);
    std::optional<bool> settle_bets(wheel::Number r);  // won, or nothing when no real bet was settled
    void progression_after_loss(wheel::Number r);
    void back_to_waiting();
    Exit end_of_pass_exit();
    void remember(wheel::Number r);

    std::string spin_line(const Pass& p) const;
    void take_stake(Money stake);
    void pay_out(Money payout);
    void after_result(bool settled_real_bets, bool won);
    // A log line, made only when somebody listens.
    template <class Make>
    void say(Make&& make) {
        if (ports_.log.enabled()) ports_.log.line(make());
    }
    void say(const char* line) {
        if (ports_.log.enabled()) ports_.log.line(line);
    }

    Params params_;
    Args args_;
    Mode mode_;
    Ports ports_;
    placement::Context ctx_;
    State s_;
    Result tally_;
    Running<Money> running_;
    std::optional<bool> last_settlement_;
};

// Runs the session to one of its exits, or until max_spins results were read, and reports it either
// way; a failure ends it with no report.
Result run(const Params& params, const Args& args, Ports& ports, std::optional<std::int64_t> max_spins = std::nullopt);

}  // namespace zarn::session
