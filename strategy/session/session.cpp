/*
 * Runs one betting session against the table through its ports. setup reads the chips and seeds
 * the recent results; run then calls pass until an exit or the spin cap, and end reports, saves
 * and mails the outcome. Each pass looks up the precomputed Outlook for the last result, plans the
 * stake, and then either settles a result already due, or bets or lays waiting dummies and then
 * tries to read the result. Settlement pays the dummies, moves the waiting counters, pays the real
 * bets and steps the progression, in that order. The state in s_ carries the phase, the balances
 * and the stakes still pending; tally_ accumulates the statistics returned.
 */
#include "strategy/session/session.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "strategy/core/failure.h"
#include "strategy/core/text.h"

namespace zarn::session {

using placement::DummyKind;
using text::cat;
using wheel::Number;

namespace {

// The seed line shows at most the last 13 recent results.
constexpr std::size_t kSeedShown = 13;

const Money kZero = Money::integer(0);
// The tallies and planned values start from this real zero, while kZero is what balances and
// stakes are compared against.
const Money kZeroFloat = Money::real(0.0);

std::int64_t count(std::size_t n) { return static_cast<std::int64_t>(n); }

// What the log says at each exit, by exit.
constexpr std::array<const char*, kExitCount> kExitLines = {
    nullptr,
    "[ZARN] Stop-loss would be breached by this bet.",
    "[ZARN] Goal reached before bet.",
    "[ZARN] Table straight-up limit reached.",
    "[ZARN] Exit: reached max_loss.",
    "[ZARN] Exit: goal reached.",
};

// The session's tests on its balance, as its exits ask them; the table limit is the placement's to
// answer, asked only when the tests before it pass.
template <class TableLimit>
struct BalanceTests {
    const State& s;
    Money total_bet;
    TableLimit table_limit;
    // total_bet is the stake about to be laid; after a result it is kZero, so only the balance
    // itself is tested.
    bool stop_loss_breached() const { return session::stop_loss_breached(s.balance, total_bet, s.initial_balance, s.max_loss); }
    bool goal_reached() const { return session::goal_reached(s.balance, s.initial_balance, s.goal); }
    bool table_limit_reached() const { return table_limit(); }
    bool max_loss_reached() const { return session::max_loss_reached(s.balance, s.initial_balance, s.max_loss); }
};
// This lets BalanceTests{state, money, lambda} deduce the lambda's type.
template <class TableLimit>
BalanceTests(const State&, Money, TableLimit) -> BalanceTests<TableLimit>;

// int(seconds) of a float, as the interpreter truncates it.
std::int64_t whole_seconds(double seconds) {
    if (std::isnan(seconds)) throw CoreError(ErrorKind::ValueError, "cannot convert float NaN to integer");
    if (std::isinf(seconds)) throw CoreError(ErrorKind::OverflowError, "cannot convert float infinity to integer");
    // 9.2e18 is just below the int64 maximum (about 9.22e18), so the cast below cannot overflow.
    if (std::fabs(seconds) >= 9.2e18) throw CoreError(ErrorKind::OverflowError, "session duration does not fit 64 bits");
    // Truncation goes toward zero: 2.9 becomes 2 and -2.7 becomes -2.
    return static_cast<std::int64_t>(std::trunc(seconds));
}

}  // namespace

// The values worked out in one pass of the spin cycle.
struct Session::Pass {
    std::optional<Number> last_result;
    const Outlook* o = nullptr;
    // The planned values stay at zero while waiting or when the outlook has no centres.
    Money planned_per_number = kZeroFloat;
    Money planned_total_bet = kZeroFloat;
    bool placed_bet = false;
};

Session::Session(const Params& params, const Args& args, Ports ports)
    : params_(params),
      args_(args),
      mode_(mode_of(params.allow_intersection)),
      ports_(ports),
      ctx_{ports.table, ports.clock, ports.log, wheel::is_french_table(args.table_name)} {
    tally_.staked = kZeroFloat;
    tally_.returned = kZeroFloat;
    tally_.deepest_drawdown = kZeroFloat;
    s_.pending_bets.reserve(4);
    s_.pending_wait_dummies.reserve(4);
}

void Session::take_stake(Money stake) {
    // The balance is rounded to cents each time, while the staked tally adds the stake unrounded.
    s_.balance = zarn::round(s_.balance - stake, 2);
    tally_.staked = tally_.staked + stake;
}

void Session::pay_out(Money payout) {
    s_.balance = zarn::round(s_.balance + payout, 2);
    tally_.returned = tally_.returned + payout;
}

// The drawdown is measured on the balance after each result read, as the graph shows it.
void Session::after_result(bool settled_real_bets, bool won) {
    // Follows the spin - 1 numbering that take_result uses for the result just read.
    tally_.spins = s_.spin - 1;
    tally_.final_balance = s_.balance;
    running_.after_result(s_.balance, settled_real_bets, won);
    tally_.deepest_drawdown = running_.deepest_drawdown;
    tally_.longest_losing_run = running_.longest_losing_run;
}

void Session::remember(Number r) {
    s_.recent.push_back(r);
    // phase.last_result selects the Outlook of the next pass.
    s_.phase.last_result = r;
}

// ---- setup ----------------------------------------------------------------------------------------

void Session::setup() {
    // Taken first, so the duration that end reports includes the waits below.
    s_.start_time = ports_.clock.now();
    // With args_.rounded the amounts are used as given; otherwise they are rounded to cents.
    const auto cents = [&](Money m) { return args_.rounded ? m : zarn::round(m, 2); };
    s_.initial_balance = cents(args_.initial_balance);
    s_.max_loss = cents(args_.max_loss);
    s_.goal = cents(args_.goal);
    s_.balance = s_.initial_balance;
    // The drawdown statistics are measured from the initial balance.
    running_ = Running<Money>(s_.balance, kZeroFloat);
    tally_.final_balance = s_.balance;
    s_.phase.current_per_number = args_.base_unit_float;

    wait_while_light();
    if (args_.live_stats) ports_.services.graph_open(s_.initial_balance);
    adjust_length_section();
    find_min_chip();
    seed_recent();
    s_.phase.waiting_phase = params_.wait_n > 0;
}

void Session::wait_while_light() {
    // The user is told once; after that the wait polls without pause.
    bool told = false;
    while (ports_.table.is_light()) {
        // After the first notice the loop keeps polling is_light with no pause.
        if (told) continue;
        told = true;
        ports_.services.mute();
        ports_.services.speak_message();
        ports_.clock.sleep(7.0);
        ports_.services.speak_message();
    }
}

void Session::adjust_length_section() {
    // A failure here is only logged; setup goes on to the next step.
    guarded(
        [&] {
            ports_.table.adjust_length_section(9);
            say("[ZARN] adjust_length_section(..., 9) called.");
        },
        [&](Failure& e) { say([&] { return "[ZARN] adjust_length_section failed: " + e.text(); }); });
}

void Session::find_min_chip() {
    s_.min_chip = guarded(
        [&] {
            std::optional<double> smallest;
            for (double chip : ports_.table.base_unit_values()) {
                // Only positive chips count: values [0, 0.5, 0.1] give 0.1. If there is none, or
                // the read fails, the base unit is used.
                if (chip > 0.0 && (!smallest || chip < *smallest)) smallest = chip;
            }
            return smallest ? Money::real(*smallest) : args_.base_unit_float;
        },
        [&](Failure&) { return args_.base_unit_float; });
    say([&] { return cat("[ZARN] min_chip=", s_.min_chip); });
}

bool Session::seed_block() {
    // True only when the window reports closed and, after a 0.2 s pause, the table accepts bets
    // again.
    if (!ports_.table.bet_time_closed()) return false;
    ports_.clock.sleep(0.2);
    return ports_.table.can_I_bet();
}

void Session::seed_recent() {
    if (seed_block()) {
        // Read from index 5 down to 1, so the result at index 1, which is read as the latest
        // everywhere else, ends up last.
        for (std::int64_t i = 5; i >= 1; --i) remember(ports_.table.result_check(i));
    }
    if (seed_block()) {
        const Number r_last = ports_.table.result_check(1);
        // The result is added only if it differs from the one already last, so a repeated reading
        // is not counted twice.
        if (s_.recent.empty() || s_.recent.back() != r_last) remember(r_last);
    }
    say([&] {
        wheel::Numbers shown;
        // Starts 13 from the end: with 20 recent results the line shows indices 7 through 19.
        for (std::size_t i = s_.recent.size() > kSeedShown ? s_.recent.size() - kSeedShown : 0; i < s_.recent.size(); ++i)
            shown.push_back(s_.recent[i]);
        return "[ZARN] Seed recent (up to 13): " + text::list(shown);
    });
}

PlannedBet plan_bet(Money current_per_number, Money base_unit_float, const Outlook& o) {
    Money per_number = zarn::round(current_per_number, 2);
    // A stake that rounds to zero or less falls back to the base unit. For example, 0.123 becomes
    // 0.12, and in the overlapping mode with 3 centres the total is 0.12 * 9 * 3 = 3.24.
    if (per_number <= kZero) per_number = base_unit_float;
    return {per_number, per_number * Money::integer(o.factor) * Money::integer(o.times)};
}

Phase Session::phase() const { return s_.phase; }

void Session::resume(const Phase& phase, Money balance, Money initial_balance, Money goal, Money max_loss) {
    // Stakes waiting for a result would be dropped by the reset below, so resuming is refused
    // while any are pending.
    if (!idle()) throw CoreError(ErrorKind::ValueError, "a session with stakes waiting for a result cannot be resumed");
    s_.phase = phase;
    s_.recent.clear();
    // The recent results restart from the phase's last result alone.
    if (phase.last_result) s_.recent.push_back(*phase.last_result);
    s_.balance = balance;
    s_.initial_balance = initial_balance;
    s_.goal = goal;
    s_.max_loss = max_loss;
    running_ = Running<Money>(balance, kZeroFloat);
    last_settlement_.reset();
    tally_ = Result{};
    tally_.staked = tally_.returned = tally_.deepest_drawdown = kZeroFloat;
    tally_.final_balance = balance;
}

// ---- the spin cycle ---------------------------------------------------------------------------------

Exit Session::pass() {
    Pass p;
    p.last_result = s_.phase.last_result;
    p.o = &outlook(mode_, p.last_result);

    // A stake is planned only when betting, not waiting, and the outlook has centres to bet on.
    if (!s_.phase.waiting_phase && !p.o->targets.centers.empty()) {
        const PlannedBet planned = plan_bet(s_.phase.current_per_number, args_.base_unit_float, *p.o);
        p.planned_per_number = planned.per_number;
        p.planned_total_bet = planned.total;
    }

    if (ports_.table.can_I_bet()) {
        if (s_.result_due) {
            // The table is open again, so the result of the closed window is showing: the stakes still
            // on it are paid on that result, before anything new is placed.
            take_result(p);
            // The pass ends after the settlement, so no new bet is placed on a table whose result
            // has only just been taken.
            return end_of_pass_exit();
        }
        const Exit exit = bet_or_wait(p);
        if (exit != Exit::None) return exit;
    }
    // This runs after a bet or wait, and also whenever the table is not accepting bets.
    read_result(p);
    return end_of_pass_exit();
}

Exit Session::bet_or_wait(Pass& p) {
    ports_.services.record_point(s_.spin - 1, s_.balance);
    // While waiting the graph is given zero, since no real bet is planned.
    if (args_.live_stats) ports_.services.graph_update(s_.phase.waiting_phase ? kZero : p.planned_total_bet);
    say([&] { return spin_line(p); });

    // When not waiting but the outlook has no centres, nothing is laid in this pass.
    if (!p.o->targets.centers.empty() && !s_.phase.waiting_phase) return real_bet(p);
    if (s_.phase.waiting_phase) waiting_dummies();
    return Exit::None;
}

std::string Session::spin_line(const Pass& p) const {
    return cat("[ZARN] Spin ", s_.spin, " | last_result=", p.last_result, ", centers=", p.o->centers_text, p.o->spin_text,
               ", waiting_phase=", s_.phase.waiting_phase, ", wait_loss_count=", s_.phase.wait_loss_count,
               ", dummy_wait_counter=", s_.phase.dummy_wait_counter, ", balance=", s_.balance,
               ", step_idx=", count(s_.phase.step_idx), ", current_per_number=", s_.phase.current_per_number,
               ", planned_per_number=", p.planned_per_number, ", planned_total_bet=", p.planned_total_bet);
}

Exit Session::real_bet(Pass& p) {
    const Outlook& o = *p.o;
    const Money per_number_stake = p.planned_per_number;
    // The straight-up maximum limits what the table receives on the heaviest number: the chips of one
    // click, in cents, once for every sector that stacks on it.
    const Exit exit = exit_before_bet(BalanceTests{s_, p.planned_total_bet, [&] {
                                                       // For example, 0.10 per number with heaviest 2 is
                                                       // checked as 0.20 against the straight-up maximum.
                                                       return !placement::table_limit_ok(ctx_, "straight_up",
                                                                                         zarn::round(per_number_stake, 2) *
                                                                                             Money::integer(o.heaviest));
                                                   }});
    if (exit != Exit::None) {
        say(kExitLines[exit_index(exit)]);
        return exit;
    }

    const placement::Laid laid = placement::place_sector_targets({ctx_, s_.balance, s_.initial_balance}, rules(mode_).placer,
                                                                 per_number_stake, o.bet, o.planned);
    // Nothing is booked and the bet is not pending, so the progression does not move for this
    // pass.
    if (laid.total <= kZero) {
        say("[ZARN] No bet placed.");
        return Exit::None;
    }

    take_stake(laid.total);
    // A real bet restarts the count toward the next staying dummy.
    s_.phase.dummy_wait_counter = 0;
    // The pointer refers to the static table that outlook() returns, which lives until the program
    // ends; settle_bets reads its cover from there.
    s_.pending_bets.push_back(PendingBet{per_number_stake, laid.total, laid.per_click, &o});
    say([&] {
        return cat("[ZARN] REAL BET (", rules(mode_).tag, "): per_number=", per_number_stake, o.bet_text,
                   ", total_bet=", laid.total, o.bet_tail);
    });
    p.placed_bet = true;
    return Exit::None;
}

void Session::keep_alive() {
    const Money left = placement::keepalive_dummy_black(ctx_, s_.min_chip);
    // A chip the undo could not take back is on the table: it is booked and settled as a black dummy.
    if (left > kZero) {
        take_stake(left);
        s_.pending_wait_dummies.push_back(PendingDummy{DummyKind::Black, left, {}});
    }
}

void Session::waiting_dummies() {
    // With no staying dummy configured, every waiting pass lays only the keep-alive chip.
    if (params_.dummy_every <= 0 || params_.dummy_type == DummyKind::None) {
        keep_alive();
        say("[ZARN] WAIT: keep-alive dummy on black (no staying dummy)");
        return;
    }
    s_.phase.dummy_wait_counter += 1;
    // With dummy_every 3, the first two waiting passes lay keep-alive chips and the third lays the
    // staying dummy.
    if (s_.phase.dummy_wait_counter < params_.dummy_every) {
        keep_alive();
        say([&] { return cat("[ZARN] WAIT: keep-alive dummy on black, dummy_wait_counter=", s_.phase.dummy_wait_counter); });
        return;
    }
    const DummyKind kind = params_.dummy_type;
    PendingDummy dummy;
    const Money d_cost = placement::place_wait_dummy_and_cost({ctx_, s_.balance, s_.initial_balance}, kind, s_.min_chip, &dummy);
    // A dummy that cost nothing is not booked, but the counter below is still reset.
    if (d_cost > kZero) {
        take_stake(d_cost);
        s_.pending_wait_dummies.push_back(dummy);
        say([&] {
            return cat("[ZARN] WAIT: staying dummy placed on ", dummy_kind_name(kind), ", stake=", d_cost,
                       ", new_balance=", s_.balance);
        });
    }
    s_.phase.dummy_wait_counter = 0;
}

// ---- settlement -------------------------------------------------------------------------------------

void Session::read_result(Pass& p) {
    const bool closed = ports_.table.bet_time_closed();
    if (closed) ports_.clock.sleep(0.2);
    // Either the window is still open, or it closed and did not reopen after 0.2 s; in both cases
    // no result is read in this pass.
    if (!closed || !ports_.table.can_I_bet()) {
        // The chips stay on the table, so the bet waits for the next result that is read.
        if (p.placed_bet) say("[ZARN] No result read after this bet: it stays pending for the next result.");
        // Once set, the flag stays set until take_result clears it. It is set only when the window
        // closed with stakes on the table.
        s_.result_due = s_.result_due || (closed && (!s_.pending_bets.empty() || !s_.pending_wait_dummies.empty()));
        return;
    }
    take_result(p);
}

void Session::take_result(Pass& p) {
    s_.result_due = false;
    s_.spin += 1;
    // The spin counter is advanced before the result is read, and the log names the result spin -
    // 1.
    const Number r = ports_.services.manual_results() ? ports_.services.ask_result() : ports_.table.result_check(1);
    say([&] { return cat("[ZARN] Result spin ", s_.spin - 1, ": r=", r); });

    // The order matters: the dummies and the wait check use this pass's Outlook, and only
    // remember() makes r the next pass's last result.
    settle_dummies(r);
    update_wait(p, r);
    const std::optional<bool> won = settle_bets(r);
    last_settlement_ = won;
    remember(r);
    // Real bets count as settled only when settle_bets returned a value.
    after_result(won.has_value(), won.value_or(false));
}

void Session::settle_dummies(Number r) {
    // Every staying dummy placed since the last result is on the table and is paid on this one.
    for (const PendingDummy& d : s_.pending_wait_dummies) {
        const Money pay = placement::settle_laid_dummy(ctx_, r, d);
        say([&] {
            return cat("[ZARN] Settling waiting dummy type=", dummy_kind_name(d.kind), " stake=", d.stake, " -> payout=", pay);
        });
        if (pay > kZero) {
            pay_out(pay);
            say([&] { return cat("[ZARN] Balance after dummy payout: ", s_.balance); });
        }
    }
    s_.pending_wait_dummies.clear();
}

void Session::update_wait(const Pass& p, Number r) {
    // The wait check is skipped when waiting is configured off or the session is betting.
    if (params_.wait_n <= 0 || !s_.phase.waiting_phase) return;
    const bool in_targets = p.o->wait_targets.contains(r);
    const std::int64_t prev_wait = s_.phase.wait_loss_count;
    s_.phase.wait_loss_count = in_targets ? 0 : s_.phase.wait_loss_count + 1;
    say([&] {
        return cat("[ZARN] WAIT UPDATE: r=", r, ", in_targets=", in_targets, ", prev_wait=", prev_wait,
                   ", new_wait=", s_.phase.wait_loss_count);
    });
    // Waiting ends only when there are centres to bet on. With wait_n 3, three results in a row
    // outside every sector start the real bets on the next spin.
    if (s_.phase.wait_loss_count >= params_.wait_n && !p.o->targets.centers.empty()) {
        s_.phase.waiting_phase = false;
        s_.phase.wait_loss_count = 0;
        s_.phase.dummy_wait_counter = 0;
        s_.phase.current_per_number = args_.base_unit_float;
        s_.phase.step_idx = 0;
        say("[ZARN] WAIT DONE: reached wait_n consecutive virtual losses -> start real betting next spin (reset "
            "progression).");
    }
}

std::optional<bool> Session::settle_bets(Number r) {
    const ModeRules& mode = rules(mode_);
    bool won = false;
    std::size_t lost = 0;
    for (const PendingBet& bet : s_.pending_bets) {
        // Bets with no stake per number are neither won nor lost.
        if (bet.per_number <= kZero) continue;
        // The bet is checked against the cover of the Outlook it was laid with, not the current
        // one.
        const std::int64_t k = wheel::on_wheel(r) ? bet.outlook->cover[static_cast<std::size_t>(r)] : 0;
        if (k == 0) {
            ++lost;
            continue;
        }
        // Paid on what lies on the winning number: the chips of one click, once for each position holding it.
        const Money payout = Money::real(36.0) * bet.laid * Money::integer(k);
        pay_out(payout);
        won = true;
        say([&] {
            return mode.counts_sectors
                       ? cat("[ZARN] WIN (", mode.tag, "): r=", r, mode.hit, k, " sector(s), per_number=", bet.per_number,
                             ", payout=", payout, ", new_balance=", s_.balance)
                       : cat("[ZARN] WIN (", mode.tag, "): r=", r, mode.hit, ", per_number=", bet.per_number, ", payout=", payout,
                             ", new_balance=", s_.balance);
        });
    }
    // With no real bet settled, the progression and the waiting state stay as they are.
    if (!won && lost == 0) {
        s_.pending_bets.clear();
        return std::nullopt;
    }

    // Bets beyond the one the progression line speaks for are named one by one.
    std::size_t named = won ? lost : lost - 1;
    for (const PendingBet& bet : s_.pending_bets) {
        if (named == 0) break;
        // Skips exactly the bets that the first loop skipped or paid.
        if (bet.per_number <= kZero || (wheel::on_wheel(r) && bet.outlook->cover[static_cast<std::size_t>(r)] > 0)) continue;
        --named;
        say([&] {
            return cat("[ZARN] LOSS (", mode.tag, "): r=", r,
                       " on an earlier bet placed before this result, per_number=", bet.per_number, ", total_bet=", bet.total);
        });
    }
    s_.pending_bets.clear();

    // The progression and the waiting state move once per result, however many bets it settled.
    if (won) {
        // A win resets the progression to the base unit at step 0.
        s_.phase.step_idx = 0;
        s_.phase.current_per_number = args_.base_unit_float;
        if (params_.wait_n > 0) {
            back_to_waiting();
            say("[ZARN] WIN: resetting wait and going back to waiting_phase.");
        }
        return true;
    }
    progression_after_loss(r);
    return false;
}

void Session::progression_after_loss(Number r) {
    if (s_.phase.step_idx < params_.progression.size()) {
        const Money mult = params_.progression[s_.phase.step_idx];
        const Money old_stake = s_.phase.current_per_number;
        // The new stake is rounded to 4 places and never goes below zero: 0.10 with factor 2
        // becomes 0.2, at step 1.
        s_.phase.current_per_number = py_max(kZeroFloat, zarn::round(s_.phase.current_per_number * mult, 4));
        s_.phase.step_idx += 1;
        say([&] {
            return cat("[ZARN] LOSS (", rules(mode_).tag, "): r=", r, rules(mode_).miss, ", applied factor=", mult,
                       ", old_stake=", old_stake, ", new_stake=", s_.phase.current_per_number,
                       ", step_idx=", count(s_.phase.step_idx));
        });
        return;
    }
    // The progression is exhausted here; with waiting configured, the session waits again from the
    // base unit.
    if (params_.wait_n > 0) {
        back_to_waiting();
        s_.phase.step_idx = 0;
        s_.phase.current_per_number = args_.base_unit_float;
        say("[ZARN] LOSS: progression end reached; wait_n>0 so switching back to waiting and resetting progression.");
        return;
    }
    // step_idx stays past the end of the progression, so every later loss comes back to this line
    // until a win resets it.
    say("[ZARN] LOSS: progression end reached, wait_n=0; keeping current stake level.");
}

void Session::back_to_waiting() {
    s_.phase.waiting_phase = true;
    s_.phase.wait_loss_count = 0;
    s_.phase.dummy_wait_counter = 0;
}

Exit Session::end_of_pass_exit() {
    // After a result no stake is pending, so the stop-loss is tested with zero, and the table
    // limit always passes.
    const Exit exit = exit_after_result(BalanceTests{s_, kZero, [] { return false; }});
    if (exit != Exit::None) say(kExitLines[exit_index(exit)]);
    return exit;
}

// ---- the end ----------------------------------------------------------------------------------------

Outcome Session::end() {
    // The stakes are only reported here; the balance already had them taken off when they were
    // laid.
    if (!s_.pending_bets.empty() || !s_.pending_wait_dummies.empty()) {
        // No result will settle these any more; say so rather than let the record look complete.
        Money stake = kZeroFloat;
        for (const auto& bet : s_.pending_bets) stake = stake + bet.total;
        for (const auto& d : s_.pending_wait_dummies) stake = stake + d.stake;
        say([&] {
            return cat("[ZARN] Ending with stakes still on the table and no result read for them: total_stake=",
                       zarn::round(stake, 2));
        });
    }

    ports_.services.record_point(s_.spin - 1, s_.balance);
    if (args_.live_stats) ports_.services.graph_update(kZero);

    const Outcome outcome = outcome_of(s_.balance, s_.initial_balance, s_.goal, s_.max_loss);
    const char* const outcome_text = outcome_name(outcome);

    const double end_time = ports_.clock.now();
    // whole_seconds throws on a duration that is not a number, is infinite, or does not fit 64
    // bits.
    const HostValue total_time = ports_.services.format_time(whole_seconds(end_time - s_.start_time));
    const std::string formatted_date = ports_.services.formatted_date();

    ports_.services.save_balances();
    ports_.services.save_data(formatted_date, s_.initial_balance, s_.goal, s_.balance, outcome_text, total_time);
    ports_.services.send_email(outcome_text, s_.initial_balance, s_.balance, s_.goal, total_time);
    if (args_.live_stats) ports_.services.graph_run();
    return outcome;
}

Result run(const Params& params, const Args& args, Ports& ports, std::optional<std::int64_t> max_spins) {
    Session session(params, args, ports);
    session.setup();
    Exit exit = Exit::None;
    bool capped = false;
    for (;;) {
        // The cap is checked before each pass against the results read so far; capped tells a cap
        // apart from an exit.
        if (max_spins && session.tally().spins >= *max_spins) {
            capped = true;
            break;
        }
        exit = session.pass();
        if (exit != Exit::None) break;
    }
    const Outcome outcome = session.end();
    Result result = session.tally();
    result.exit = exit;
    result.capped = capped;
    result.outcome = outcome;
    // Taken from the state, since tally_.final_balance is updated only after a result and stakes
    // may have been taken off since.
    result.final_balance = session.state().balance;
    return result;
}

}  // namespace zarn::session
