#include "backtest/engine/plan.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <type_traits>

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
        [&](Cents c) { return !session::max_loss_reached(balance_of(c), plan.initial_balance, plan.max_loss); }, plan.loss_below);
    // Many entries share a bet's total: each total is searched once.
    std::vector<std::pair<Money, Cents>> seen;
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        PlanEntry& entry = plan.entries[i];
        if (!entry.real) continue;
        const Money total = plan.bet_totals[i];
        const auto at = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return same_value(s.first, total); });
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

// Why a run's amounts cannot be carried by a plan, if they cannot.
std::optional<std::string> amounts_unfit(const RunConfig& config) {
    if (config.results) return std::string("a results file is replayed");
    for (Money m : {config.balance, config.goal, config.max_loss}) {
        const auto c = to_cents(m);
        if (!c || !c->exact) return "the amount " + m.str() + " is not a whole number of cents";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> rebase_plan(RunPlan& plan, const RunConfig& config) {
    if (auto problem = amounts_unfit(config)) return problem;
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

namespace {

// Money that no test of the session reacts to, so each pass shows what it does on its own.
const Money kHuge = Money::integer(Cents{1} << 52);
const std::array<Money, 4> kNeutral{Money::integer(0), Money::integer(0), kHuge, kHuge};
// A goal already reached: a pass that would place a real bet stops before it.
const std::array<Money, 4> kAtGoal{Money::integer(0), Money::integer(0), Money::integer(0), kHuge};

// Works a plan out: every phase a session can reach from where sessions start, each passed once with
// every result. A problem is the reason the run cannot be played from a plan.
struct Compiler {
    using Problem = std::optional<std::string>;

    explicit Compiler(const RunConfig& c)
        : config(c), args(c.session_args()), mode(session::mode_of(c.params.allow_intersection)) {}

    const RunConfig& config;
    session::Args args;
    session::Mode mode;
    RunPlan plan;
    Prober probe;
    std::vector<session::Phase> phases;
    std::map<session::Phase, std::int32_t> index;
    std::deque<std::int32_t> todo;
    // Entries are large: gathered in pieces, then copied once, rather than copied on every growth of
    // one block (which, on many threads at once, the kernel's page mapping makes slow).
    std::deque<PlanEntry> entries;
    Cents largest = 0;

    std::optional<std::int32_t> entry_of(const session::Phase& p) {
        const auto [it, added] = index.emplace(p, static_cast<std::int32_t>(phases.size()));
        if (added) {
            if (phases.size() >= kMaxEntries) return std::nullopt;
            phases.push_back(p);
            todo.push_back(it->second);
        }
        return it->second;
    }

    // Where sessions start: the set-up session's phase, by the last result the table showed.
    Problem starts() {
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
        return std::nullopt;
    }

    // The move of the pass just tried with result r from `entry`'s phase.
    Problem move(PlanEntry& entry, int r) {
        const SimTable& t = *probe.table;
        const session::State& s = probe.session->state();
        const auto strategy = to_cents(s.balance);
        if (!strategy || !strategy->exact) return std::string("a stake or a payout is not a whole number of cents");
        const auto next = entry_of(probe.session->phase());
        if (!next) return std::string("the session has too many phases for a plan");
        PlanMove& m = entry.moves[static_cast<std::size_t>(r)];
        m.next = *next;
        const std::optional<bool> settled = probe.session->last_settlement();
        m.settled = !settled ? Settled::None : *settled ? Settled::Won : Settled::Lost;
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
        return std::nullopt;
    }

    // The entry of `phase`: whether it bets, and its pass with each result.
    Problem add_entry(const session::Phase phase) {  // a copy: entry_of may move the phases
        PlanEntry entry;
        // Only a pass that would place a real bet stops before it, whichever test comes first.
        const session::Exit before = probe.pass(phase, kAtGoal, 0);
        entry.real = before == session::Exit::GoalBeforeBet || before == session::Exit::TableLimit;
        plan.bet_totals.push_back(entry.real ? session::plan_bet(phase.current_per_number, args.base_unit_float,
                                                                 session::outlook(mode, phase.last_result))
                                                   .total
                                             : Money::integer(0));
        for (int r = 0; r < static_cast<int>(wheel::kNumbers) && !entry.table_limit; ++r) {
            const session::Exit exit = probe.pass(phase, kNeutral, r);
            if (any_finding(*probe.table)) return std::string("the table refuses a click the session makes");
            if (exit == session::Exit::TableLimit && entry.real) {
                entry.table_limit = true;
                break;
            }
            if (exit != session::Exit::None || probe.table->account().spins != 1 || !probe.session->idle())
                return std::string("a pass does not settle its stakes on its result");
            if (auto problem = move(entry, r)) return problem;
        }
        entries.push_back(entry);
        return std::nullopt;
    }

    Problem compile() {
        if (auto problem = starts()) return problem;
        while (!todo.empty()) {
            const std::int32_t at = todo.front();
            todo.pop_front();
            if (auto problem = add_entry(phases[static_cast<std::size_t>(at)])) return problem;
        }
        plan.entries.assign(entries.begin(), entries.end());
        plan.largest = largest;
        return balance_tests(plan, std::nullopt);
    }
};

}  // namespace

std::variant<RunPlan, std::string> compile_plan(const RunConfig& config) {
    if (auto problem = amounts_unfit(config)) return *problem;
    Compiler c(config);
    try {
        if (auto problem = c.compile()) return *problem;
    } catch (const std::exception& e) {
        return std::string("a pass fails: ") + e.what();
    }
    c.plan.probes = c.probe.probes;
    return std::move(c.plan);
}

namespace {

constexpr Cents kNever = std::numeric_limits<Cents>::max();

constexpr Cents kAlways = std::numeric_limits<Cents>::min();

// A balance in cents as the session's exits test it, against an entry's thresholds and the plan's.
struct CentTests {
    Cents c;
    const PlanLoop::Tests& x;
    Cents goal_at, loss_below;
    bool stop_loss_breached() const { return c < x.low; }
    bool goal_reached() const { return c >= goal_at; }
    bool table_limit_reached() const { return x.high == kAlways; }
    bool max_loss_reached() const { return c < loss_below; }
};

// One session on the loop's tables; every move made adds `delta` to its count. A session that leaves
// the plan is walked again with the opposite delta, so that nothing of it stays counted.
template <class Move>
bool walk(const PlanLoop& loop, const Move* moves, const RunConfig& config, std::int64_t index, std::int64_t* counts,
          std::int64_t delta, PlannedSession& out) {
    constexpr bool narrow = std::is_same_v<Move, PlanLoop::Narrow>;
    const PlanLoop& plan = loop;
    pcg32 rng = session_generator(config.seed, static_cast<std::uint64_t>(index));
    int last = -1;
    for (std::int64_t i = 0; i < plan.dealt_before; ++i) last = draw_0_36(rng);
    std::int32_t e = loop.moves->start[static_cast<std::size_t>(last + 1)];

    Cents c = plan.opening, t = config.table.opening;
    session::Running<Cents> running(c, 0);
    Cents staked = 0, returned = 0, expected_x37 = 0;
    std::int64_t spins = 0;
    bool touched = false, capped = false;
    session::Exit exit = session::Exit::None;
    const PlanLoop::Tests* tests = loop.tests.data();
    const std::int64_t max_spins = config.max_spins;
    const Cents goal_at = plan.goal_at, loss_below = plan.loss_below, unit = loop.moves->unit;
    for (;;) {
        if (spins >= max_spins) {
            capped = true;
            break;
        }
        const PlanLoop::Tests& x = tests[e];
        // Whatever the order of the exits, a balance outside [low, high) takes one of them.
        if (c < x.low || c >= x.high) {
            exit = session::exit_before_bet(CentTests{c, x, goal_at, loss_below});
            break;
        }
        if (t < x.need) return false;
        const std::size_t at = static_cast<std::size_t>(e) * wheel::kNumbers + static_cast<std::size_t>(draw_0_36(rng));
        const Move& m = moves[at];
        counts[at] += delta;
        staked += x.staked;
        expected_x37 += x.expected_x37;
        if constexpr (narrow) {
            c += m.strategy * unit;
            t += m.table * unit;
        } else {
            returned += m.returned;
            c += m.strategy;
            t += m.table;
        }
        ++spins;
        touched = touched || m.touches;
        running.after_result(c, m.settled != Settled::None, m.settled == Settled::Won);
        e = static_cast<std::int32_t>(m.next);
        exit = session::exit_after_result(CentTests{c, x, goal_at, loss_below});
        if (exit != session::Exit::None) break;
    }
    if constexpr (narrow) returned = t - config.table.opening + staked;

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
    row.drawdown = running.deepest_drawdown;
    row.losing_run = running.longest_losing_run;
    row.staked = staked;
    row.returned = returned;
    out.exit = exit_index(exit);
    out.expected_x37 = expected_x37;
    return true;
}

bool play_counted(const PlanLoop& loop, const RunConfig& config, std::int64_t index, std::int64_t* counts, std::int64_t delta,
                  PlannedSession& out) {
    const PlanLoop::Moves& m = *loop.moves;
    return m.narrow.empty() ? walk(loop, m.wide.data(), config, index, counts, delta, out)
                            : walk(loop, m.narrow.data(), config, index, counts, delta, out);
}

template <class T>
bool fits(Cents c) {
    return c >= std::numeric_limits<T>::min() && c <= std::numeric_limits<T>::max();
}

// The loop's figures and tests of the plan, with the plan's entry `order[k]` as entry k.
void read_tests(PlanLoop& loop, const RunPlan& plan, const std::vector<std::int32_t>& order) {
    loop.source = &plan;
    loop.dealt_before = plan.dealt_before;
    loop.opening = plan.opening;
    loop.goal_at = plan.goal_at;
    loop.loss_below = plan.loss_below;
    loop.initial_balance = plan.initial_balance;
    loop.goal = plan.goal;
    loop.max_loss = plan.max_loss;
    loop.tests.resize(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const PlanEntry& entry = plan.entries[static_cast<std::size_t>(order[k])];
        PlanLoop::Tests& x = loop.tests[k];
        x.low = entry.real ? entry.stop_below : std::numeric_limits<Cents>::min();
        x.high = !entry.real ? kNever : entry.table_limit ? kAlways : plan.goal_at;
        x.need = entry.need;
        // Only a result that met chips counts as a spin with a stake.
        x.staked = entry.staked;
        x.expected_x37 = entry.staked ? entry.expected_x37 : 0;
    }
}

// The loop's tables with the plan's entry `order[k]` as entry k.
PlanLoop laid_out(const RunPlan& plan, const std::vector<std::int32_t>& order) {
    PlanLoop loop;
    PlanLoop::Moves moves;
    read_tests(loop, plan, order);
    moves.original = order;
    const std::size_t n = order.size();
    std::vector<std::int32_t> renumbered(n);
    for (std::size_t k = 0; k < n; ++k) renumbered[static_cast<std::size_t>(order[k])] = static_cast<std::int32_t>(k);
    for (std::size_t i = 0; i < moves.start.size(); ++i) moves.start[i] = renumbered[static_cast<std::size_t>(plan.start[i])];
    // Narrow when every move fits: returned by the identity, changes in one unit as 16 bits.
    bool narrow = n <= std::numeric_limits<std::uint16_t>::max();
    Cents unit = 0;
    for (const PlanEntry& entry : plan.entries)
        for (const PlanMove& m : entry.moves) {
            narrow = narrow && (entry.staked ? m.returned : 0) == m.table + entry.staked;
            unit = std::gcd(unit, std::gcd(m.strategy, m.table));
        }
    unit = std::max<Cents>(unit, 1);
    for (const PlanEntry& entry : plan.entries)
        for (const PlanMove& m : entry.moves)
            narrow = narrow && fits<std::int16_t>(m.strategy / unit) && fits<std::int16_t>(m.table / unit);
    if (narrow) {
        moves.unit = unit;
        moves.narrow.resize(n * wheel::kNumbers);
    } else {
        moves.wide.resize(n * wheel::kNumbers);
    }
    for (std::size_t k = 0; k < n; ++k) {
        const PlanEntry& entry = plan.entries[static_cast<std::size_t>(order[k])];
        for (std::size_t r = 0; r < wheel::kNumbers; ++r) {
            const PlanMove& m = entry.moves[r];
            const std::int32_t next = renumbered[static_cast<std::size_t>(m.next)];
            if (narrow)
                moves.narrow[k * wheel::kNumbers + r] = PlanLoop::Narrow{static_cast<std::uint16_t>(next), m.settled,
                                                                         m.touches ? std::uint8_t{1} : std::uint8_t{0},
                                                                         static_cast<std::int16_t>(m.strategy / unit),
                                                                         static_cast<std::int16_t>(m.table / unit)};
            else
                moves.wide[k * wheel::kNumbers + r] =
                    PlanLoop::Wide{next,       m.settled, m.touches ? std::uint8_t{1} : std::uint8_t{0},
                                   m.strategy, m.table,   entry.staked ? m.returned : 0};
        }
    }
    loop.moves = std::make_shared<const PlanLoop::Moves>(std::move(moves));
    return loop;
}

// Sessions played to learn which entries a run visits most; the figures stay the plan's whatever the order.
constexpr std::int64_t kPilotSessions = 256;
constexpr std::int64_t kPilotSpins = 20000;

}  // namespace

std::shared_ptr<const PlanLoop> lay_out(const RunPlan& plan, const RunConfig& config, const PlanLoop* like) {
    const std::size_t n = plan.entries.size();
    if (like && like->moves->original.size() == n) {
        PlanLoop mine = laid_out(plan, like->moves->original);
        if (*mine.moves == *like->moves) {
            mine.moves = like->moves;
            return std::make_shared<const PlanLoop>(std::move(mine));
        }
    }
    std::vector<std::int32_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = static_cast<std::int32_t>(k);
    PlanLoop first = laid_out(plan, order);
    std::vector<std::int64_t> counts(n * wheel::kNumbers, 0);
    PlannedSession scratch;
    std::int64_t spins = 0;
    for (std::int64_t i = 0; i < std::min(config.sessions, kPilotSessions) && spins < kPilotSpins; ++i)
        if (play_counted(first, config, i, counts.data(), 1, scratch)) spins += scratch.row.spins;
    std::vector<std::int64_t> visits(n, 0);
    for (std::size_t i = 0; i < n * wheel::kNumbers; ++i) visits[i / wheel::kNumbers] += counts[i];
    // The start entries first among equals: every session passes one.
    for (std::int32_t s : plan.start) visits[static_cast<std::size_t>(s)] += 1;
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return visits[static_cast<std::size_t>(a)] > visits[static_cast<std::size_t>(b)];
    });
    return std::make_shared<const PlanLoop>(laid_out(plan, order));
}

void move_tests(PlanLoop& loop, const RunPlan& plan) {
    if (plan.entries.size() != loop.moves->original.size())
        throw std::logic_error("a loop's tests moved to a plan of other entries");
    read_tests(loop, plan, loop.moves->original);
}

bool play_planned(const PlanLoop& loop, const RunConfig& config, std::int64_t index, std::vector<std::int64_t>& move_counts,
                  PlannedSession& out) {
    if (play_counted(loop, config, index, move_counts.data(), 1, out)) return true;
    play_counted(loop, config, index, move_counts.data(), -1, out);
    return false;
}

bool play_planned(const RunPlan& plan, const RunConfig& config, std::int64_t index, PlanScratch& scratch, PlannedSession& out) {
    if (!scratch.loop || scratch.loop->source != &plan) {
        scratch.loop = lay_out(plan, config);
        scratch.move_counts.assign(plan.entries.size() * wheel::kNumbers, 0);
    }
    return play_planned(*scratch.loop, config, index, scratch.move_counts, out);
}

void add_moves(const PlanLoop& loop, std::vector<std::int64_t>& move_counts, Tally& tally, bool clear) {
    const PlanLoop::Moves& m = *loop.moves;
    for (std::size_t k = 0; k < loop.tests.size(); ++k) {
        const PlanLoop::Tests& x = loop.tests[k];
        std::int64_t* const counts = move_counts.data() + k * wheel::kNumbers;
        if (x.staked == 0) {
            if (clear) std::fill_n(counts, wheel::kNumbers, 0);
            continue;
        }
        // An entry's results return a few amounts only: the spins of each amount are added at once,
        // the same digits as one by one (each sum is linear in the count), and no count passes the
        // spins the tally holds.
        std::array<std::pair<Cents, std::int64_t>, wheel::kNumbers> kinds;
        std::size_t found = 0;
        for (std::size_t r = 0; r < wheel::kNumbers; ++r) {
            const std::int64_t n = counts[r];
            if (n == 0) continue;
            const std::size_t at = k * wheel::kNumbers + r;
            const Cents returned = m.narrow.empty() ? m.wide[at].returned : m.narrow[at].table * m.unit + x.staked;
            std::size_t i = 0;
            while (i < found && kinds[i].first != returned) ++i;
            if (i == found) kinds[found++] = {returned, 0};
            kinds[i].second += n;
            if (clear) counts[r] = 0;
        }
        for (std::size_t i = 0; i < found; ++i) tally.add_spins(x.staked, kinds[i].first, x.expected_x37, kinds[i].second);
    }
    tally.refuse_if_overflowed();
}

void add_moves(const RunPlan& plan, PlanScratch& scratch, Tally& tally, bool clear) {
    if (scratch.loop && scratch.loop->source == &plan) add_moves(*scratch.loop, scratch.move_counts, tally, clear);
}

}  // namespace zarn::backtest
