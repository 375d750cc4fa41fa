#include "backtest/plan.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "strategy/core/quiet_ports.h"
#include "strategy/session/outlook.h"

namespace zarn::backtest {

namespace {

// What the tables hold while a plan tries passes on them: enough that no click is refused for funds.
constexpr Cents kFunds = Cents{1} << 50;
// Balances the plan carries: within them a float balance of whole cents and the session's rounding to
// cents keep exactly the same cents as integer arithmetic, far from any rounding trouble.
constexpr Cents kExact = Cents{1} << 43;
// Where the thresholds are looked for.
constexpr Cents kSearch = Cents{1} << 45;
// More phases than this and the plan would take longer to work out than it saves.
constexpr std::size_t kMaxEntries = 20000;

using Key = std::tuple<bool, std::int64_t, std::int64_t, std::size_t, bool, double, std::int64_t, int>;

Key key_of(const session::Phase& p) {
    const Money m = p.current_per_number;
    return {p.waiting_phase, p.wait_loss_count, p.dummy_wait_counter, p.step_idx, m.is_int(),
            m.is_int() ? 0.0 : m.float_value(), m.is_int() ? m.int_value() : 0, p.last_result ? *p.last_result : 99};
}

// The balance the session holds when it holds c cents: rounded to cents, the float nearest c / 100.
Money balance_of(Cents c) { return Money::real(static_cast<double>(c) / 100.0); }

// The smallest c in the search range for which `holds` is true (it is false below and true from
// there on), or one beyond the range.
template <class Pred>
Cents first_true(Pred holds) {
    Cents lo = -kSearch, hi = kSearch;
    if (!holds(hi)) return hi + 1;
    while (lo < hi) {
        const Cents mid = lo + (hi - lo) / 2;
        if (holds(mid)) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// The same, where the answer is likely `guess`: `holds` only changes once over the range, so a guess
// at which it is true and one below which it is false is the answer first_true would find.
template <class Pred>
Cents first_true_near(Pred holds, Cents guess) {
    if (guess > -kSearch && guess <= kSearch && holds(guess) && !holds(guess - 1)) return guess;
    return first_true(holds);
}

bool any_finding(const SimTable& t) {
    return std::any_of(t.findings().begin(), t.findings().end(), [](std::int64_t n) { return n != 0; });
}

Cents magnitude(Cents c) { return c < 0 ? -c : c; }

// One session on one table, both kept for trying passes: a session set up as a run's would be.
struct Prober {
    TableSetup setup;
    std::vector<int> dealt;
    std::unique_ptr<SimTable> table;
    SilentServices services;
    NoClock clock;
    NoLog log;
    std::unique_ptr<session::Session> session;
    std::int64_t probes = 0;

    // A fresh session set up on a table that has shown only `last`.
    void set_up(const RunConfig& config, const session::Args& args, int last) {
        setup = config.table;
        setup.opening = kFunds;
        setup.history = std::min<std::int64_t>(setup.history, 8);
        dealt.assign(static_cast<std::size_t>(setup.history) + 64, last);
        session.reset();
        table = std::make_unique<SimTable>(setup, Wheel::replay(dealt));
        session::Ports ports{*table, services, clock, log};
        session = std::make_unique<session::Session>(config.params, args, ports);
        session->setup();
    }

    // One pass from `phase` with `money` (balance, initial balance, goal, max loss), `r` the result.
    session::Exit pass(const session::Phase& phase, const std::array<Money, 4>& money, int r) {
        ++probes;
        dealt.assign(1, r);
        table->restart(Wheel::replay(dealt), kFunds);
        session->resume(phase, money[0], money[1], money[2], money[3]);
        return session->pass();
    }
};

// The session's tests on the balance as thresholds in cents, for the balance the plan opens with; the
// reason when its amounts leave the range a plan carries exactly.
// `shift`: how far the opening moved since the tests were last worked out, where they are looked for
// first; nothing, for a plan's first tests.
std::optional<std::string> balance_tests(RunPlan& plan, std::optional<Cents> shift) {
    const auto search = [&](auto holds, Cents before) {
        return shift ? first_true_near(holds, before + *shift) : first_true(holds);
    };
    plan.goal_at = search([&](Cents c) { return session::goal_reached(balance_of(c), plan.initial_balance, plan.goal); },
                          plan.goal_at);
    plan.loss_below = search(
        [&](Cents c) { return !session::max_loss_reached(balance_of(c), plan.initial_balance, plan.max_loss); },
        plan.loss_below);
    // Many entries share a bet's total: each total is searched once.
    std::vector<std::pair<Money, Cents>> seen;
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        PlanEntry& entry = plan.entries[i];
        if (!entry.real) continue;
        const Money total = plan.bet_totals[i];
        const auto at = std::find_if(seen.begin(), seen.end(), [&](const auto& s) {
            return s.first.is_int() == total.is_int() && s.first == total;
        });
        if (at != seen.end()) {
            entry.stop_below = at->second;
            continue;
        }
        entry.stop_below = search(
            [&](Cents c) { return !session::stop_loss_breached(balance_of(c), total, plan.initial_balance, plan.max_loss); },
            entry.stop_below);
        seen.emplace_back(total, entry.stop_below);
    }
    const Cents reach = magnitude(plan.opening) + std::min(magnitude(plan.goal_at), kSearch) +
                        std::min(magnitude(plan.loss_below), kSearch) + 2 * plan.largest;
    if (magnitude(reach) > kExact) return std::string("amounts beyond the range a plan carries exactly");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> rebase_plan(RunPlan& plan, const RunConfig& config) {
    if (config.results) return std::string("a results file is replayed");
    const auto given = to_cents(config.balance);
    if (!given || !given->exact) return "the amount " + config.balance.str() + " is not a whole number of cents";
    // The session rounds what it is given at its set-up: it is asked, as compile_plan asks it.
    Prober probe;
    try {
        probe.set_up(config, config.session_args(), 0);
    } catch (const std::exception& e) {
        return std::string("a pass fails: ") + e.what();
    }
    const session::State& set_up = probe.session->state();
    const auto opening = to_cents(set_up.initial_balance);
    if (!opening || !opening->exact || opening->cents != config.table.opening)
        return std::string("the session's balance is not the table's");
    const Cents shift = opening->cents - plan.opening;
    plan.initial_balance = set_up.initial_balance;
    plan.goal = set_up.goal;
    plan.max_loss = set_up.max_loss;
    plan.opening = opening->cents;
    if (auto problem = balance_tests(plan, shift)) return problem;
    return std::nullopt;
}

std::variant<RunPlan, std::string> compile_plan(const RunConfig& config) {
    if (config.results) return std::string("a results file is replayed");
    for (Money m : {config.balance, config.goal, config.max_loss}) {
        const auto c = to_cents(m);
        if (!c || !c->exact) return "the amount " + m.str() + " is not a whole number of cents";
    }
    const session::Args args = config.session_args();
    RunPlan plan;
    Prober probe;
    std::vector<session::Phase> phases;
    std::map<Key, std::int32_t> index;
    std::deque<std::int32_t> todo;
    const auto entry_of = [&](const session::Phase& p) -> std::optional<std::int32_t> {
        const auto [it, added] = index.emplace(key_of(p), static_cast<std::int32_t>(phases.size()));
        if (added) {
            if (phases.size() >= kMaxEntries) return std::nullopt;
            phases.push_back(p);
            todo.push_back(it->second);
        }
        return it->second;
    };

    try {
        // Where sessions start: the set-up session's phase, by the last result the table showed.
        std::optional<std::int64_t> dealt_in_setup;
        for (int last = 0; last <= 36; ++last) {
            probe.set_up(config, args, last);
            if (any_finding(*probe.table)) return std::string("the table refused a click while the session sat down");
            const std::int64_t dealt = probe.table->account().spins;
            if (dealt_in_setup && *dealt_in_setup != dealt) return std::string("sitting down deals a varying count");
            dealt_in_setup = dealt;
            const auto e = entry_of(probe.session->phase());
            if (!e) return std::string("the session has too many phases for a plan");
            plan.start[static_cast<std::size_t>(last) + 1] = *e;
        }
        plan.dealt_before = config.table.history + *dealt_in_setup;
        // A table that dealt nothing before the first pass has shown no result.
        if (plan.dealt_before == 0) return std::string("the table shows no result before the first pass");
        plan.start[0] = plan.start[1];

        const session::State& set_up = probe.session->state();
        plan.initial_balance = set_up.initial_balance;
        plan.goal = set_up.goal;
        plan.max_loss = set_up.max_loss;
        const auto opening = to_cents(plan.initial_balance);
        if (!opening || !opening->exact || opening->cents != config.table.opening)
            return std::string("the session's balance is not the table's");
        plan.opening = opening->cents;

        // Money that no test of the session reacts to, so each pass shows what it does on its own.
        const Money huge = Money::integer(Cents{1} << 52);
        const std::array<Money, 4> neutral{Money::integer(0), Money::integer(0), huge, huge};
        // A goal already reached: a pass that would place a real bet stops before it.
        const std::array<Money, 4> at_goal{Money::integer(0), Money::integer(0), Money::integer(0), huge};
        const session::Mode mode = session::mode_of(config.params.allow_intersection);

        Cents largest = 0;
        while (!todo.empty()) {
            const std::int32_t at = todo.front();
            todo.pop_front();
            const session::Phase phase = phases[static_cast<std::size_t>(at)];
            PlanEntry entry;
            entry.real = probe.pass(phase, at_goal, 0) == session::Exit::GoalBeforeBet;
            plan.bet_totals.push_back(entry.real ? session::plan_bet(phase.current_per_number, args.base_unit_float,
                                                                     session::outlook(mode, phase.last_result))
                                                       .total
                                                 : Money::integer(0));
            for (int r = 0; r < 37 && !entry.table_limit; ++r) {
                const session::Exit exit = probe.pass(phase, neutral, r);
                const SimTable& t = *probe.table;
                const session::State& s = probe.session->state();
                if (any_finding(t)) return std::string("the table refuses a click the session makes");
                if (exit == session::Exit::TableLimit && entry.real) {
                    entry.table_limit = true;
                    break;
                }
                if (exit != session::Exit::None || t.account().spins != 1 || !s.pending_bets.empty() ||
                    !s.pending_wait_dummies.empty() || s.result_due)
                    return std::string("a pass does not settle its stakes on its result");
                const auto strategy = to_cents(s.balance);
                if (!strategy || !strategy->exact) return std::string("a stake or a payout is not a whole number of cents");
                const auto next = entry_of(probe.session->phase());
                if (!next) return std::string("the session has too many phases for a plan");
                PlanMove& m = entry.moves[static_cast<std::size_t>(r)];
                m.next = *next;
                const std::optional<bool> settled = probe.session->last_settlement();
                m.settled = !settled ? 0 : *settled ? 2 : 1;
                m.touches = !s.balance.is_int();
                m.strategy = strategy->cents;
                m.table = t.account().balance - kFunds;
                m.returned = t.account().returned;
                if (r == 0) {
                    entry.staked = t.account().staked;
                    entry.expected_x37 = t.account().expected_x37;
                } else if (entry.staked != t.account().staked || entry.expected_x37 != t.account().expected_x37) {
                    return std::string("a bet lays different chips for different results");
                }
                entry.need = std::max(entry.need, kFunds - t.account().lowest);
                largest = std::max({largest, magnitude(m.strategy), magnitude(m.table), m.returned, entry.need});
            }
            plan.entries.push_back(entry);
        }
        plan.largest = largest;
        if (auto problem = balance_tests(plan, std::nullopt)) return *problem;
    } catch (const std::exception& e) {
        return std::string("a pass fails: ") + e.what();
    }
    plan.probes = probe.probes;
    return plan;
}

bool play_planned(const RunPlan& plan, const RunConfig& config, std::int64_t index, PlanScratch& scratch,
                  PlannedSession& out) {
    pcg32 rng = session_generator(config.seed, static_cast<std::uint64_t>(index));
    int last = -1;
    for (std::int64_t i = 0; i < plan.dealt_before; ++i) last = draw_0_36(rng);
    std::int32_t e = plan.start[static_cast<std::size_t>(last + 1)];

    Cents c = plan.opening, t = config.table.opening, peak = c, drawdown = 0;
    Cents staked = 0, returned = 0, expected_x37 = 0;
    std::int64_t spins = 0, run = 0, longest = 0;
    bool touched = false, capped = false;
    session::Exit exit = session::Exit::None;
    scratch.path.clear();
    const PlanEntry* entries = plan.entries.data();
    for (;;) {
        if (spins >= config.max_spins) {
            capped = true;
            break;
        }
        const PlanEntry& entry = entries[e];
        if (entry.real) {
            if (c < entry.stop_below) {
                exit = session::Exit::StopLossBeforeBet;
                break;
            }
            if (c >= plan.goal_at) {
                exit = session::Exit::GoalBeforeBet;
                break;
            }
            if (entry.table_limit) {
                exit = session::Exit::TableLimit;
                break;
            }
        }
        if (t < entry.need) return false;
        const int r = draw_0_36(rng);
        const PlanMove& m = entry.moves[static_cast<std::size_t>(r)];
        if (entry.staked) {
            scratch.path.push_back(static_cast<std::uint32_t>(e) * 37u + static_cast<std::uint32_t>(r));
            staked += entry.staked;
            expected_x37 += entry.expected_x37;
            returned += m.returned;
        }
        c += m.strategy;
        t += m.table;
        ++spins;
        touched = touched || m.touches;
        if (c > peak) peak = c;
        drawdown = std::max(drawdown, peak - c);
        if (m.settled) {
            run = m.settled == 2 ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        e = m.next;
        if (c < plan.loss_below) {
            exit = session::Exit::MaxLoss;
            break;
        }
        if (c >= plan.goal_at) {
            exit = session::Exit::Goal;
            break;
        }
    }

    session::Result result;
    result.exit = exit;
    result.capped = capped;
    const Money balance = !touched && plan.initial_balance.is_int() ? Money::integer(c / 100) : balance_of(c);
    result.outcome = session::outcome_of(balance, plan.initial_balance, plan.goal, plan.max_loss);
    SessionRow& row = out.row;
    row.session = index;
    row.category = category_of(result);
    row.final_balance = c;
    row.table_balance = t;
    row.spins = spins;
    row.net = t - config.table.opening;
    row.drawdown = drawdown;
    row.losing_run = longest;
    row.staked = staked;
    row.returned = returned;
    out.exit = exit_index(exit);
    out.expected_x37 = expected_x37;
    for (std::uint32_t move : scratch.path) ++scratch.move_counts[move];
    return true;
}

void add_moves(const RunPlan& plan, PlanScratch& scratch, Tally& tally, bool clear) {
    const std::size_t moves = plan.entries.size() * 37;
    for (std::size_t i = 0; i < moves; ++i) {
        const std::int64_t n = scratch.move_counts[i];
        if (n == 0) continue;
        if (clear) scratch.move_counts[i] = 0;
        const PlanEntry& entry = plan.entries[i / 37];
        tally.add_spins(entry.staked, entry.moves[i % 37].returned, entry.expected_x37, n);
    }
    tally.refuse_if_overflowed();
}

}  // namespace zarn::backtest
