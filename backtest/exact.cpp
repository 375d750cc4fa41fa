#include "backtest/exact.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>

namespace zarn::backtest {

using nlohmann::json;

namespace {


// Phases that no result can tell apart: the same tests, the same chips, and for the 37 results the
// same money moved into phases that are again alike. Refined until stable; returns each entry's class.
std::vector<std::int32_t> merge_alike(const RunPlan& plan, std::int32_t& classes) {
    const std::size_t n = plan.entries.size();
    std::vector<std::int32_t> cls(n, 0);
    using Local = std::tuple<bool, bool, Cents, Cents, Cents, Cents>;
    std::map<Local, std::int32_t> first;
    for (std::size_t e = 0; e < n; ++e) {
        const PlanEntry& p = plan.entries[e];
        const Local key{p.real, p.table_limit, p.real ? p.stop_below : 0, p.need, p.staked, p.expected_x37};
        cls[e] = first.emplace(key, static_cast<std::int32_t>(first.size())).first->second;
    }
    classes = static_cast<std::int32_t>(first.size());
    for (;;) {
        using Move = std::tuple<Cents, Cents, std::int32_t>;
        std::map<std::pair<std::int32_t, std::vector<Move>>, std::int32_t> refined;
        std::vector<std::int32_t> next(n);
        for (std::size_t e = 0; e < n; ++e) {
            std::vector<Move> moves;
            moves.reserve(37);
            for (const PlanMove& m : plan.entries[e].moves) moves.emplace_back(m.strategy, m.returned, cls[static_cast<std::size_t>(m.next)]);
            std::sort(moves.begin(), moves.end());
            next[e] = refined.emplace(std::make_pair(cls[e], std::move(moves)), static_cast<std::int32_t>(refined.size()))
                          .first->second;
        }
        const auto count = static_cast<std::int32_t>(refined.size());
        cls = std::move(next);
        if (count == classes) return cls;
        classes = count;
    }
}

Cents floor_div(Cents a, Cents b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
Cents ceil_div(Cents a, Cents b) { return -floor_div(-a, b); }

}  // namespace

std::variant<ExactResult, std::string> solve_exact(const RunConfig& config) {
    auto compiled = compile_plan(config);
    if (auto* reason = std::get_if<std::string>(&compiled))
        return "exact odds need the compiled plan, and this run cannot have one: " + *reason + "; a Monte Carlo run plays it";
    const RunPlan& plan = std::get<RunPlan>(compiled);
    for (const PlanEntry& e : plan.entries)
        for (const PlanMove& m : e.moves)
            if (m.strategy != m.table) return std::string("the strategy's books and the table's differ on a move");

    ExactResult out;
    std::int32_t classes = 0;
    const std::vector<std::int32_t> cls = merge_alike(plan, classes);
    out.merged = static_cast<std::int64_t>(plan.entries.size()) - classes;
    // One entry per class, and its moves' money.
    std::vector<const PlanEntry*> entry(static_cast<std::size_t>(classes), nullptr);
    for (std::size_t e = 0; e < plan.entries.size(); ++e)
        if (!entry[static_cast<std::size_t>(cls[e])]) entry[static_cast<std::size_t>(cls[e])] = &plan.entries[e];

    Cents unit = 0;
    for (const PlanEntry* e : entry)
        for (const PlanMove& m : e->moves) unit = std::gcd(unit, m.strategy < 0 ? -m.strategy : m.strategy);
    if (unit == 0) return std::string("no pass moves the balance, so a session ends only at the spin cap");
    out.unit = unit;
    const Cents opening = plan.opening;
    if (opening < plan.loss_below || opening >= plan.goal_at)
        return std::string("the session starts outside its own limits");
    // Balances that play on: the lattice opening + k * unit within [loss_below, goal_at).
    const Cents kmin = ceil_div(plan.loss_below - opening, unit), kmax = ceil_div(plan.goal_at - opening, unit) - 1;
    const std::int64_t levels = kmax - kmin + 1;
    const std::int64_t states = levels * classes;
    if (levels <= 0 || states > kMaxExactStates)
        return "the session has " + std::to_string(states) + " states (" + std::to_string(classes) + " phases x " +
               std::to_string(levels) + " balances), more than " + std::to_string(kMaxExactStates) +
               " to solve exactly; a Monte Carlo run plays it";
    out.states = states;

    // What happens in state (class, level): plays on, or stops before the bet with an exit.
    enum Kind : std::uint8_t { Plays, StopLoss, Limit };
    const auto kind_of = [&](std::int32_t c, Cents balance) -> Kind {
        const PlanEntry& e = *entry[static_cast<std::size_t>(c)];
        if (!e.real) return Plays;
        if (balance < e.stop_below) return StopLoss;
        return e.table_limit ? Limit : Plays;
    };
    for (std::int64_t l = 0; l < levels; ++l)
        for (std::int32_t c = 0; c < classes; ++c) {
            const Cents balance = opening + (kmin + l) * unit;
            if (kind_of(c, balance) == Plays && balance < entry[static_cast<std::size_t>(c)]->need)
                return "at a balance of " + cents_text(balance) +
                       " the table would refuse a click for lack of funds, which no plan can follow";
        }

    // Absorbing states: (exit, final balance), on the lattice as far as one move reaches past the limits.
    Cents reach = 0;
    for (const PlanEntry* e : entry)
        for (const PlanMove& m : e->moves) reach = std::max(reach, (m.strategy < 0 ? -m.strategy : m.strategy) / unit + 1);
    const Cents lowest = kmin - reach;
    const std::size_t span = static_cast<std::size_t>(levels + 2 * reach + 1);
    const auto absorbing = [&](session::Exit exit, Cents b) {
        return static_cast<std::int64_t>(exit_index(exit) * span) + ((b - opening) / unit - lowest);
    };
    // The transient states, numbered; -1 for a state that stops before its bet.
    std::vector<std::int32_t> id(static_cast<std::size_t>(states), -1);
    std::vector<std::pair<std::int64_t, std::int32_t>> of_id;  // level, class
    for (std::int64_t l = 0; l < levels; ++l)
        for (std::int32_t c = 0; c < classes; ++c)
            if (kind_of(c, opening + (kmin + l) * unit) == Plays) {
                id[static_cast<std::size_t>(l * classes + c)] = static_cast<std::int32_t>(of_id.size());
                of_id.emplace_back(l, c);
            }
    const auto n = static_cast<Eigen::Index>(of_id.size());
    out.transient = n;
    // Where a session lands in (class c, balance b): a transient state (>= 0), or an exit (-1 - its index).
    const auto land = [&](std::int32_t c, Cents b, bool after_spin) -> std::int64_t {
        if (after_spin && b < plan.loss_below) return -1 - absorbing(session::Exit::MaxLoss, b);
        if (after_spin && b >= plan.goal_at) return -1 - absorbing(session::Exit::Goal, b);
        const Kind k = kind_of(c, b);
        if (k == StopLoss) return -1 - absorbing(session::Exit::StopLossBeforeBet, b);
        if (k == Limit) return -1 - absorbing(session::Exit::TableLimit, b);
        return id[static_cast<std::size_t>(((b - opening) / unit - kmin) * classes + c)];
    };

    // Q: one spin between transient states; what leaves them lands on an exit, kept per state.
    using Sparse = Eigen::SparseMatrix<double, Eigen::RowMajor>;
    std::vector<Eigen::Triplet<double>> moves;
    moves.reserve(static_cast<std::size_t>(n) * 37);
    std::vector<std::vector<std::pair<std::int64_t, double>>> exits_of(static_cast<std::size_t>(n));
    Eigen::VectorXd to_goal = Eigen::VectorXd::Zero(n), ones = Eigen::VectorXd::Ones(n);
    Eigen::VectorXd staked(n), returned(n);
    for (Eigen::Index x = 0; x < n; ++x) {
        const auto [l, c] = of_id[static_cast<std::size_t>(x)];
        const Cents balance = opening + (kmin + l) * unit;
        const PlanEntry& e = *entry[static_cast<std::size_t>(c)];
        Cents back = 0;
        for (const PlanMove& m : e.moves) {
            back += m.returned;
            const Cents b = balance + m.strategy;
            const std::int64_t to = land(cls[static_cast<std::size_t>(m.next)], b, true);
            if (to >= 0) {
                moves.emplace_back(x, to, 1.0 / 37.0);
            } else {
                exits_of[static_cast<std::size_t>(x)].emplace_back(-1 - to, 1.0 / 37.0);
                if (b >= plan.goal_at) to_goal[x] += 1.0 / 37.0;
            }
        }
        staked[x] = static_cast<double>(e.staked);
        returned[x] = static_cast<double>(back) / 37.0;
    }
    Sparse q(n, n);
    q.setFromTriplets(moves.begin(), moves.end());
    moves.clear();
    moves.shrink_to_fit();
    Sparse identity(n, n);
    identity.setIdentity();
    const Sparse back_step = identity - q;                       // (I - Q) for what a state leads to
    const Sparse forward_step = Sparse(back_step.transpose());   // (I - Q)^T for where sessions go

    // The start: the first last result is drawn like any other.
    Eigen::VectorXd start = Eigen::VectorXd::Zero(n);
    std::vector<double> absorbed(kExitNames.size() * span, 0.0);
    for (int last = 0; last <= 36; ++last) {
        const std::int64_t to = land(cls[static_cast<std::size_t>(plan.start[static_cast<std::size_t>(last) + 1])], opening, false);
        if (to >= 0) start[to] += 1.0 / 37.0;
        else absorbed[static_cast<std::size_t>(-1 - to)] += 1.0 / 37.0;
    }

    // BiCGSTAB on each direction's matrix. (I - Q) is an M-matrix whose diagonal is nearly one, so an
    // incomplete factorisation costs more to work out than it saves in iterations.
    const auto solve = [&](const Sparse& a, const Eigen::VectorXd& rhs, double& residual, double tolerance) {
        Eigen::BiCGSTAB<Sparse> solver;
        solver.setTolerance(tolerance);
        solver.setMaxIterations(20000);
        solver.compute(a);
        Eigen::VectorXd x = solver.solve(rhs);
        out.iterations += solver.iterations();
        residual = (rhs - a * x).lpNorm<1>();
        return x;
    };
    // Expected spins from every state; its largest is the norm that turns residuals into error bounds.
    double t_residual = 0, v_residual = 0, h_residual = 0;
    const Eigen::VectorXd t = solve(back_step, ones, t_residual, 1e-9);
    const double t_inf = (ones - back_step * t).lpNorm<Eigen::Infinity>();
    if (!(t_inf < 1.0)) throw std::runtime_error("the chain's expected lengths did not converge");
    const double longest = t.maxCoeff() / (1.0 - t_inf);
    // Expected visits of every state from the start: everything else follows from them.
    const Eigen::VectorXd v = solve(forward_step, start, v_residual, 1e-14);
    out.unabsorbed = longest * v_residual;
    out.spins_mean = v.sum();
    out.staked_mean = v.dot(staked);
    out.returned_mean = v.dot(returned);
    for (Eigen::Index x = 0; x < n; ++x)
        for (const auto& [a, p] : exits_of[static_cast<std::size_t>(x)]) absorbed[static_cast<std::size_t>(a)] += v[x] * p;

    for (std::size_t exit = 0; exit < kExitNames.size(); ++exit)
        for (std::size_t i = 0; i < span; ++i) {
            const double p = absorbed[exit * span + i];
            if (p == 0.0) continue;
            const Cents balance = opening + (static_cast<Cents>(i) + lowest) * unit;
            session::Result r;
            r.exit = static_cast<session::Exit>(exit);
            const Money money = balance == opening && plan.initial_balance.is_int()
                                    ? plan.initial_balance
                                    : Money::real(static_cast<double>(balance) / 100.0);
            r.outcome = session::outcome_of(money, plan.initial_balance, plan.goal, plan.max_loss);
            out.outcomes[static_cast<std::size_t>(category_of(r))] += p;
            out.exits[exit] += p;
            out.net[balance - opening] += p;
        }

    // The chance of outliving the spin cap: from any state the expected spins left are at most
    // `longest`, so no state survives m more spins with more than longest / m (Markov), and no session
    // survives k * m spins with more than (longest / m)^k; m = e * longest gives the tightest such bound.
    {
        const double m = std::ceil(std::exp(1.0) * longest);
        const double k = std::floor(static_cast<double>(config.max_spins) / m);
        out.outcomes[static_cast<std::size_t>(Category::SpinCap)] = std::min(1.0, std::pow(longest / m, k));
        out.beyond_cap_exact = false;
    }

    // The chance of reaching the goal from every balance, starting afresh there.
    const Eigen::VectorXd h = solve(back_step, to_goal, h_residual, 1e-13);
    out.goal_bound = longest * (to_goal - back_step * h).lpNorm<Eigen::Infinity>();
    for (std::int64_t l = 0; l < levels; ++l) {
        const Cents balance = opening + (kmin + l) * unit;
        double p = 0;
        for (int last = 0; last <= 36; ++last) {
            const std::int64_t to = land(cls[static_cast<std::size_t>(plan.start[static_cast<std::size_t>(last) + 1])], balance, false);
            if (to >= 0) p += h[to] / 37.0;
        }
        out.goal_curve.emplace_back(balance, p);
    }
    return out;
}

}  // namespace zarn::backtest
