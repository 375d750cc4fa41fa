#include "backtest/exact.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <tuple>

#include <Eigen/Dense>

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

using Vec = std::vector<double>;

// out[0, n) += p * in[0, n), in Eigen's vector instructions.
void axpy(double* out, const double* in, double p, std::int64_t n) {
    if (n <= 0) return;
    Eigen::Map<Eigen::VectorXd>(out, n) += p * Eigen::Map<const Eigen::VectorXd>(in, n);
}

// The session's chain on a phases x balances array: x[c * levels + l] is class c at the l-th balance
// of the lattice. The balance changes by the same lattice steps into the same next phase whatever it
// is, and the balances at which a phase plays on are those from a threshold up, so one spin is, for
// each phase and each of its distinct moves, one shifted multiply-add over a contiguous range.
struct Chain {
    struct Move {
        std::int32_t next = 0;   // class
        std::int64_t shift = 0;  // lattice steps
        double p = 0;            // results that make it, over 37
    };
    std::int32_t classes = 0;
    std::int64_t levels = 0;
    std::vector<std::int64_t> stop_lo;   // per class: below this level it stops before its bet
    std::vector<std::int64_t> plays_lo;  // per class: from this level it plays on (levels: never)
    std::vector<bool> limit;             // per class: at the stop-loss's level or above it stops at the table limit
    std::vector<std::vector<Move>> moves;

    std::size_t at(std::int32_t c, std::int64_t l) const { return static_cast<std::size_t>(c) * static_cast<std::size_t>(levels) + static_cast<std::size_t>(l); }
    bool plays(std::int32_t c, std::int64_t l) const { return l >= plays_lo[static_cast<std::size_t>(c)]; }
    // The source levels of move m from class c that land on a level where its next class plays on.
    std::pair<std::int64_t, std::int64_t> range(std::int32_t c, const Move& m) const {
        const std::int64_t from = std::max(plays_lo[static_cast<std::size_t>(c)], plays_lo[static_cast<std::size_t>(m.next)] - m.shift);
        const std::int64_t to = std::min(levels, levels - m.shift);
        return {from, std::max(from, to)};
    }
    // y = Q x (what a state leads to one spin later) or, forward, y = Q^T x (where the sessions in
    // every state are one spin later); with `less`, y = x - Q x or x - Q^T x.
    template <bool Forward>
    void step(const Vec& x, Vec& y, bool less) const {
        if (less) y = x;
        else std::fill(y.begin(), y.end(), 0.0);
        const double sign = less ? -1.0 : 1.0;
        for (std::int32_t c = 0; c < classes; ++c)
            for (const Move& m : moves[static_cast<std::size_t>(c)]) {
                const auto [from, to] = range(c, m);
                const std::int64_t here = at(c, 0) + from, there = at(m.next, 0) + m.shift + from;
                if constexpr (Forward) axpy(y.data() + there, x.data() + here, sign * m.p, to - from);
                else axpy(y.data() + here, x.data() + there, sign * m.p, to - from);
            }
    }
    void back(const Vec& x, Vec& y, bool less = false) const { step<false>(x, y, less); }
    void forward(const Vec& x, Vec& y, bool less = false) const { step<true>(x, y, less); }
    std::int64_t work() const {
        std::int64_t w = 0;
        for (std::int32_t c = 0; c < classes; ++c)
            for (const Move& m : moves[static_cast<std::size_t>(c)]) {
                const auto [from, to] = range(c, m);
                w += to - from;
            }
        return w;
    }
};

Eigen::Map<const Eigen::VectorXd> view(const Vec& a) { return {a.data(), static_cast<Eigen::Index>(a.size())}; }
Eigen::Map<Eigen::VectorXd> view(Vec& a) { return {a.data(), static_cast<Eigen::Index>(a.size())}; }
double dot(const Vec& a, const Vec& b) { return view(a).dot(view(b)); }
double norm1(const Vec& a) {
    double s = 0;
    for (double v : a) s += std::abs(v);
    return s;
}
double norm_inf(const Vec& a) {
    double s = 0;
    for (double v : a) s = std::max(s, std::abs(v));
    return s;
}


// The slow part of the chain is the drift of the balance; the phases mix within a few spins. So the
// preconditioner adds to the residual the solution of the chain lumped onto the balances alone
// (coarse levels of `group` balances, the phases weighed by how often a session is in them): one
// small dense factorisation serves both directions, the forward one being its transpose.
struct Coarse {
    const Chain& chain;
    std::int64_t group = 1, size = 0;
    Vec weight;  // per class
    Eigen::PartialPivLU<Eigen::MatrixXd> lu;
    Eigen::VectorXd lumped, fine;

    static constexpr std::int64_t kMaxSize = kExactMaxCoarse;

    explicit Coarse(const Chain& c) : chain(c) {
        const auto classes = static_cast<std::size_t>(c.classes);
        group = (c.levels + kMaxSize - 1) / kMaxSize;
        size = (c.levels + group - 1) / group;
        // How often the phases are met, the balance aside: the phases' own chain run to its steady mix.
        weight.assign(classes, 1.0 / static_cast<double>(classes));
        Vec next(classes);
        for (int k = 0; k < 200; ++k) {
            std::fill(next.begin(), next.end(), 0.0);
            for (std::size_t i = 0; i < classes; ++i)
                for (const Chain::Move& m : c.moves[i]) next[static_cast<std::size_t>(m.next)] += m.p * weight[i];
            for (std::size_t i = 0; i < classes; ++i) weight[i] = 0.5 * weight[i] + 0.5 * next[i];
        }
        for (double& w : weight) w += 1e-3 / static_cast<double>(classes);
        Eigen::MatrixXd a = Eigen::MatrixXd::Zero(size, size);
        for (std::int32_t k = 0; k < c.classes; ++k) {
            const double w = weight[static_cast<std::size_t>(k)];
            for (std::int64_t l = c.plays_lo[static_cast<std::size_t>(k)]; l < c.levels; ++l) a(l / group, l / group) += w;
            for (const Chain::Move& m : c.moves[static_cast<std::size_t>(k)]) {
                const auto [from, to] = c.range(k, m);
                for (std::int64_t l = from; l < to; ++l) a(l / group, (l + m.shift) / group) -= w * m.p;
            }
        }
        for (Eigen::Index i = 0; i < size; ++i)
            if (a(i, i) == 0.0) a(i, i) = 1.0;
        lu.compute(a);
        lumped.resize(size);
        fine.resize(c.levels);
    }
    // z = r + the coarse correction, for (I - Q) or, with `transpose`, for (I - Q)^T.
    void apply(const Vec& r, Vec& z, bool transpose) {
        fine.setZero();
        lumped.setZero();
        for (std::int32_t k = 0; k < chain.classes; ++k) {
            const double w = transpose ? 1.0 : weight[static_cast<std::size_t>(k)];
            const std::int64_t lo = chain.plays_lo[static_cast<std::size_t>(k)];
            fine.segment(lo, chain.levels - lo) += w * Eigen::Map<const Eigen::VectorXd>(r.data() + chain.at(k, lo), chain.levels - lo);
        }
        for (std::int64_t l = 0; l < chain.levels; ++l) lumped[l / group] += fine[l];
        const Eigen::VectorXd phi = transpose ? Eigen::VectorXd(lu.transpose().solve(lumped)) : Eigen::VectorXd(lu.solve(lumped));
        for (std::int64_t l = 0; l < chain.levels; ++l) fine[l] = phi[l / group];
        z = r;
        for (std::int32_t k = 0; k < chain.classes; ++k) {
            const double w = transpose ? weight[static_cast<std::size_t>(k)] : 1.0;
            const std::int64_t lo = chain.plays_lo[static_cast<std::size_t>(k)];
            Eigen::Map<Eigen::VectorXd>(z.data() + chain.at(k, lo), chain.levels - lo) += w * fine.segment(lo, chain.levels - lo);
        }
    }
};

// Solves (I - Q) x = b or (I - Q)^T x = b by BiCGSTAB on the operator, to a relative residual of
// `tolerance`; the vectors outside the states that play on stay zero, as every operand keeps them.
struct Krylov {
    const Chain& chain;
    Coarse* coarse;
    const std::vector<std::uint8_t>* reached = nullptr;
    bool transpose = false;
    std::function<void(std::int64_t, double)> tick;  // iteration, relative residual
    Vec r, r0, p, v, s, t, y, q2;
    std::int64_t iterations = 0;

    Krylov(const Chain& c, Coarse* pre, std::size_t n)
        : chain(c), coarse(pre), r(n), r0(n), p(n), v(n), s(n), t(n), y(n), q2(n) {}

    void precondition(const Vec& in, Vec& out) {
        if (coarse) coarse->apply(in, out, transpose);
        else out = in;
        // Where sessions go, only the states the start reaches: the others' visits stay exactly none.
        if (transpose && reached)
            for (std::size_t i = 0; i < out.size(); ++i)
                if (!(*reached)[i]) out[i] = 0.0;
    }

    // y = (I - Q) x, or its transpose.
    void apply(const Vec& x, Vec& out) { transpose ? chain.forward(x, out, true) : chain.back(x, out, true); }
    // The residual b - A x into r; its 1-norm.
    double residual(const Vec& b, const Vec& x) {
        apply(x, r);
        for (std::size_t i = 0; i < b.size(); ++i) r[i] = b[i] - r[i];
        return norm1(r);
    }
    void solve(const Vec& b, Vec& x, double tolerance, std::int64_t max_iterations) {
        const std::size_t n = b.size();
        const double target = tolerance * std::sqrt(dot(b, b));
        apply(x, r);
        for (std::size_t i = 0; i < n; ++i) r[i] = b[i] - r[i];
        r0 = r;
        double rho = 1, alpha = 1, omega = 1;
        std::fill(p.begin(), p.end(), 0.0);
        std::fill(v.begin(), v.end(), 0.0);
        for (std::int64_t k = 0; k < max_iterations; ++k) {
            const double norm = std::sqrt(dot(r, r));
            if (norm <= target) return;
            if (tick && k % 50 == 0 && k > 0) tick(k, norm / (target / tolerance));
            ++iterations;
            const double rho_new = dot(r0, r);
            if (rho_new == 0.0 || omega == 0.0) {
                // A breakdown: start afresh from the residual as it is.
                r0 = r;
                rho = 1, alpha = 1, omega = 1;
                std::fill(p.begin(), p.end(), 0.0);
                std::fill(v.begin(), v.end(), 0.0);
                continue;
            }
            const double beta = (rho_new / rho) * (alpha / omega);
            rho = rho_new;
            view(p) = view(r) + beta * (view(p) - omega * view(v));
            precondition(p, y);
            apply(y, v);
            const double r0v = dot(r0, v);
            if (r0v == 0.0) {
                r0 = r;
                rho = 1, alpha = 1, omega = 1;
                continue;
            }
            alpha = rho / r0v;
            view(s) = view(r) - alpha * view(v);
            precondition(s, q2);
            apply(q2, t);
            const double tt = dot(t, t);
            omega = tt > 0 ? dot(t, s) / tt : 0.0;
            view(x) += alpha * view(y) + omega * view(q2);
            view(r) = view(s) - omega * view(t);
        }
    }
};

double cpu_seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

double exact_bytes(double entries, double classes, double levels) {
    const double coarse = std::min(levels, static_cast<double>(kExactMaxCoarse));
    // The vectors, the lumped chain and its factors, the exits by balance, the plan's entries with the
    // merging's keys, and the rest.
    return classes * levels * static_cast<double>(kExactBytesPerState) + 2 * 8 * coarse * coarse + 64 * levels +
           4096 * entries + 8e6;
}

std::variant<ExactResult, std::string> solve_exact(const RunConfig& config) { return solve_exact(config, ExactOptions{}); }

std::variant<ExactResult, std::string> solve_exact(const RunConfig& config, const ExactOptions& options) {
    const auto say = [&](const std::string& what, bool lasting = false) {
        if (options.progress) options.progress(what, lasting);
    };
    const auto started = std::chrono::steady_clock::now();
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
    const Cents opening = plan.opening;
    if (opening < plan.loss_below || opening >= plan.goal_at)
        return std::string("the session starts outside its own limits");

    Cents unit = 0;
    for (const PlanEntry* e : entry)
        for (const PlanMove& m : e->moves) unit = std::gcd(unit, m.strategy < 0 ? -m.strategy : m.strategy);
    // No pass moves the balance: one balance is all the session holds.
    if (unit == 0) unit = std::max(plan.goal_at - opening, opening - plan.loss_below + 1);
    out.unit = unit;
    // Balances that play on: the lattice opening + k * unit within [loss_below, goal_at).
    const Cents kmin = ceil_div(plan.loss_below - opening, unit), kmax = ceil_div(plan.goal_at - opening, unit) - 1;
    const std::int64_t levels = kmax - kmin + 1;
    const double states_d = static_cast<double>(levels) * classes;
    const double bytes = exact_bytes(static_cast<double>(plan.entries.size()), classes, static_cast<double>(levels));
    if (levels <= 0 || bytes > options.max_bytes)
        return "the session has " + std::to_string(static_cast<std::int64_t>(states_d)) + " states (" + std::to_string(classes) +
               " phases x " + std::to_string(levels) + " balances), about " + std::to_string(static_cast<std::int64_t>(bytes / 1e6)) +
               " MB to solve, more than the " + std::to_string(static_cast<std::int64_t>(options.max_bytes / 1e6)) +
               " MB allowed (--max-memory); a Monte Carlo run plays it";
    const std::int64_t states = levels * classes;
    out.states = states;
    const auto balance_at = [&](std::int64_t l) { return opening + (kmin + l) * unit; };
    const std::int64_t l0 = -kmin;  // the opening balance's level

    Chain chain;
    chain.classes = classes;
    chain.levels = levels;
    chain.stop_lo.resize(static_cast<std::size_t>(classes));
    chain.plays_lo.resize(static_cast<std::size_t>(classes));
    chain.limit.resize(static_cast<std::size_t>(classes));
    chain.moves.resize(static_cast<std::size_t>(classes));
    for (std::int32_t c = 0; c < classes; ++c) {
        const PlanEntry& e = *entry[static_cast<std::size_t>(c)];
        const auto i = static_cast<std::size_t>(c);
        chain.stop_lo[i] = e.real ? std::clamp<Cents>(ceil_div(e.stop_below - opening, unit) - kmin, 0, levels) : 0;
        chain.limit[i] = e.real && e.table_limit;
        chain.plays_lo[i] = chain.limit[i] ? levels : chain.stop_lo[i];
        if (chain.plays_lo[i] < levels && balance_at(chain.plays_lo[i]) < e.need)
            return "at a balance of " + cents_text(balance_at(chain.plays_lo[i])) +
                   " the table would refuse a click for lack of funds, which no plan can follow";
        std::map<std::pair<std::int32_t, std::int64_t>, int> seen;
        for (const PlanMove& m : e.moves) ++seen[{cls[static_cast<std::size_t>(m.next)], m.strategy / unit}];
        for (const auto& [key, count] : seen) chain.moves[i].push_back({key.first, key.second, count / 37.0});
    }
    out.transient = 0;
    for (std::int32_t c = 0; c < classes; ++c) out.transient += levels - chain.plays_lo[static_cast<std::size_t>(c)];
    say("exact: " + std::to_string(states) + " states built");

    // The exits, on the lattice as far as one move reaches past the limits.
    std::int64_t reach = 0;
    for (const auto& ms : chain.moves)
        for (const Chain::Move& m : ms) reach = std::max(reach, std::abs(m.shift) + 1);
    const std::int64_t lowest = -reach;  // the level of absorbed slot 0
    const auto span = static_cast<std::size_t>(levels + 2 * reach + 1);
    std::vector<double> absorbed(kExitNames.size() * span, 0.0);
    const auto slot = [&](session::Exit exit, std::int64_t level) {
        return exit_index(exit) * span + static_cast<std::size_t>(level - lowest);
    };
    // Level l of class c as the session's exits test it: below 0 past the max loss, from `levels` on at the goal.
    struct Level {
        std::int64_t l, levels, stop_lo;
        bool limit;
        bool stop_loss_breached() const { return l < stop_lo; }
        bool goal_reached() const { return l >= levels; }
        bool table_limit_reached() const { return limit; }
        bool max_loss_reached() const { return l < 0; }
    };
    const auto level = [&](std::int32_t c, std::int64_t l) {
        return Level{l, levels, chain.stop_lo[static_cast<std::size_t>(c)], chain.limit[static_cast<std::size_t>(c)]};
    };
    // Where a session that lands on (class c, level l) between spins stops, or Exit::None: it plays on.
    const auto stop_of = [&](std::int32_t c, std::int64_t l) { return session::exit_before_bet(level(c, l)); };
    // Everything the sessions in `mass` leave for the exits with their next spin, weighted by `weight`.
    // On the spin that reaches the cap, a session that would stop before its next bet is cut by the cap
    // first, as a run tests the cap first.
    const auto settle = [&](const Vec& mass, bool at_cap, std::vector<double>& into) {
        for (std::int32_t c = 0; c < classes; ++c)
            for (const Chain::Move& m : chain.moves[static_cast<std::size_t>(c)])
                for (std::int64_t l = chain.plays_lo[static_cast<std::size_t>(c)]; l < levels; ++l) {
                    const double x = mass[chain.at(c, l)];
                    if (x == 0.0) continue;
                    const std::int64_t to = l + m.shift;
                    session::Exit exit = session::exit_after_result(Level{to, levels, 0, false});
                    if (exit == session::Exit::None) exit = stop_of(m.next, to);
                    if (exit == session::Exit::None) continue;  // plays on
                    if (at_cap && (exit == session::Exit::StopLossBeforeBet || exit == session::Exit::TableLimit))
                        exit = session::Exit::None;
                    into[slot(exit, to)] += m.p * x;
                }
    };
    const auto n = static_cast<std::size_t>(states);

    // The start: the first last result is drawn like any other.
    Vec start(n, 0.0);
    for (int last = 0; last <= 36; ++last) {
        const std::int32_t c = cls[static_cast<std::size_t>(plan.start[static_cast<std::size_t>(last) + 1])];
        const session::Exit exit = stop_of(c, l0);
        if (exit == session::Exit::None) start[chain.at(c, l0)] += 1.0 / 37.0;
        else absorbed[slot(exit, l0)] += 1.0 / 37.0;
    }
    Vec to_goal(n, 0.0);
    for (std::int32_t c = 0; c < classes; ++c)
        for (const Chain::Move& m : chain.moves[static_cast<std::size_t>(c)])
            for (std::int64_t l = std::max(chain.plays_lo[static_cast<std::size_t>(c)], levels - m.shift); l < levels; ++l)
                to_goal[chain.at(c, l)] += m.p;
    std::vector<double> staked(static_cast<std::size_t>(classes)), returned(static_cast<std::size_t>(classes));
    for (std::int32_t c = 0; c < classes; ++c) {
        const PlanEntry& e = *entry[static_cast<std::size_t>(c)];
        Cents back = 0;
        for (const PlanMove& m : e.moves) back += m.returned;
        staked[static_cast<std::size_t>(c)] = static_cast<double>(e.staked);
        returned[static_cast<std::size_t>(c)] = static_cast<double>(back) / 37.0;
    }
    const std::int64_t work = chain.work();
    // The states some session reaches from the start.
    std::vector<std::uint8_t> reached(n, 0);
    {
        std::vector<std::size_t> todo;
        for (std::size_t i = 0; i < n; ++i)
            if (start[i] != 0.0) reached[i] = 1, todo.push_back(i);
        while (!todo.empty()) {
            const std::size_t i = todo.back();
            todo.pop_back();
            const auto c = static_cast<std::int32_t>(i / static_cast<std::size_t>(levels));
            const std::int64_t l = static_cast<std::int64_t>(i % static_cast<std::size_t>(levels));
            for (const Chain::Move& m : chain.moves[static_cast<std::size_t>(c)]) {
                const std::int64_t to = l + m.shift;
                if (to < 0 || to >= levels || !chain.plays(m.next, to)) continue;
                const std::size_t j = chain.at(m.next, to);
                if (!reached[j]) reached[j] = 1, todo.push_back(j);
            }
        }
    }
    const auto per_class = [&](const Vec& x, const std::vector<double>& w) {
        double s = 0;
        for (std::int32_t c = 0; c < classes; ++c) {
            double sum = 0;
            for (std::int64_t l = 0; l < levels; ++l) sum += x[chain.at(c, l)];
            s += sum * w[static_cast<std::size_t>(c)];
        }
        return s;
    };
    const auto all_played = [&](const Vec& x) {
        double s = 0;
        for (double v : x) s += v;
        return s;
    };

    // The expected spins from every state: its largest turns residuals into error bounds, and it
    // bounds the chance of outliving any number of spins. A chain some sessions never leave (no
    // result moves their balance) has none.
    const std::int64_t max_iterations = 20000;
    // One workspace for every solve: a fresh vector costs its pages again.
    Vec t(n, 0.0), ones(n, 0.0);
    for (std::int32_t c = 0; c < classes; ++c)
        for (std::int64_t l = chain.plays_lo[static_cast<std::size_t>(c)]; l < levels; ++l) ones[chain.at(c, l)] = 1.0;
    bool ends = out.transient == 0;
    std::unique_ptr<Coarse> coarse = out.transient > 0 ? std::make_unique<Coarse>(chain) : nullptr;
    Krylov solver(chain, coarse.get(), n);
    std::string stage;
    solver.tick = [&](std::int64_t k, double residual) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%.1e", residual);
        say(stage + ": iteration " + std::to_string(k) + ", residual " + buf);
    };
    double longest = 0, beyond = 0;
    {
        Krylov& back_solver = solver;
        if (out.transient > 0) {
            stage = "exact: " + std::to_string(states) + " states: the expected lengths";
            say(stage);
            back_solver.solve(ones, t, 1e-4, max_iterations);
            out.iterations += back_solver.iterations;
            back_solver.apply(t, back_solver.s);
            double t_inf = 0, t_min = INFINITY, t_max = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (ones[i] == 0.0) continue;
                t_inf = std::max(t_inf, std::abs(1.0 - back_solver.s[i]));
                t_min = std::min(t_min, t[i]);
                t_max = std::max(t_max, t[i]);
            }
            ends = t_inf < 1.0 && t_min > 0.0 && std::isfinite(t_max);
            if (ends) {
                longest = t_max / (1.0 - t_inf);
                // No state survives a spin with more than lambda of its expected spins left, so no
                // session outlives n spins with more than (start . t / min t) lambda^n.
                chain.back(t, back_solver.s);
                double lambda = 0;
                for (std::size_t i = 0; i < n; ++i)
                    if (ones[i] != 0.0) lambda = std::max(lambda, back_solver.s[i] / t[i]);
                beyond = lambda < 1.0 ? std::min(1.0, dot(start, t) / t_min * std::pow(lambda, static_cast<double>(config.max_spins)))
                                      : 1.0;
            }
        }
    }
    if (out.transient > 0 && (!ends || beyond > kExactCapNegligible)) {
        // The cap binds: the sessions followed spin by spin up to it, exactly; what is left at the cap
        // is cut there with its balance.
        const double steps = static_cast<double>(config.max_spins);
        const double cost = steps * 2.0 * static_cast<double>(work);
        if (cost > options.max_cap_work)
            return "the spin cap of " + std::to_string(config.max_spins) + " spins can bind (" +
                   (ends ? "more than " + std::to_string(beyond) + " of the sessions reach it" : "some sessions never end before it") +
                   "), and following " + std::to_string(states) + " states spin by spin up to it is too long to solve; a Monte Carlo run plays it";
        say("exact: the spin cap binds: following the sessions spin by spin up to " + std::to_string(config.max_spins));
        Vec& mass = solver.r;
        Vec& next = solver.r0;
        Vec& before = solver.p;  // the sessions in every state summed over the spins before the last
        Vec& h = t;
        Vec& h_next = ones;
        mass = start;
        std::fill(before.begin(), before.end(), 0.0);
        std::fill(h.begin(), h.end(), 0.0);
        double spins = 0, staked_sum = 0, returned_sum = 0;
        const auto pass_started = std::chrono::steady_clock::now();
        const auto tell = [&](std::int64_t done, std::int64_t total, const char* what) {
            if (done % 1000 != 0 || done == 0) return;
            const double seconds = cpu_seconds_since(pass_started);
            const double left = seconds * static_cast<double>(2 * total - done) / static_cast<double>(done);
            if (done == 1000 && left > kExactTellSeconds)
                say("exact: following " + std::to_string(states) + " states spin by spin up to the cap of " +
                        std::to_string(total) + " spins takes about " + std::to_string(static_cast<long long>(left)) + " s more",
                    true);
            say("exact: " + std::string(what) + " spin " + std::to_string(done) + " of " + std::to_string(total) + ", " +
                std::to_string(static_cast<long long>(left)) + " s left");
        };
        std::int64_t k = 0;
        for (; k < config.max_spins; ++k) {
            tell(k, config.max_spins, "following the sessions:");
            if (k % 64 == 0 && all_played(mass) == 0.0) break;
            if (k + 1 == config.max_spins) {
                settle(mass, true, absorbed);
                spins += all_played(mass);
                staked_sum += per_class(mass, staked);
                returned_sum += per_class(mass, returned);
            } else {
                view(before) += view(mass);
            }
            chain.forward(mass, next);
            std::swap(mass, next);
        }
        settle(before, false, absorbed);
        spins += all_played(before);
        staked_sum += per_class(before, staked);
        returned_sum += per_class(before, returned);
        for (std::int32_t c = 0; c < classes; ++c)
            for (std::int64_t l = 0; l < levels; ++l)
                if (const double x = mass[chain.at(c, l)]; x != 0.0) absorbed[slot(session::Exit::None, l)] += x;
        // The goal curve of the capped session: the chance of the goal within the spins left, from each state.
        for (std::int64_t j = 0; j < config.max_spins; ++j) {
            tell(j + config.max_spins, config.max_spins, "the goal curve:");
            chain.back(h, h_next);
            view(h_next) += view(to_goal);
            std::swap(h, h_next);
            if (h == h_next) break;  // no state's chance changes any more
        }
        out.spins_mean = spins;
        out.staked_mean = staked_sum;
        out.returned_mean = returned_sum;
        out.iterations += k;
        // Sums of non-negative terms: each step's rounding is relative and tiny.
        out.unabsorbed = out.goal_bound = static_cast<double>(k + 1) * 64.0 * 2.2e-16;
        out.beyond_cap_exact = true;
        for (std::int64_t l = 0; l < levels; ++l) {
            double p = 0;
            for (int last = 0; last <= 36; ++last) {
                const std::int32_t c = cls[static_cast<std::size_t>(plan.start[static_cast<std::size_t>(last) + 1])];
                if (stop_of(c, l) == session::Exit::None) p += h[chain.at(c, l)] / 37.0;
            }
            out.goal_curve.emplace_back(balance_at(l), p);
        }
    } else if (out.transient > 0) {
        // The two solves left need about twice and a half the first one's iterations.
        const double first = cpu_seconds_since(started);
        if (first * 2.5 > kExactTellSeconds)
            say("exact: " + std::to_string(states) + " states: the expected lengths took " + std::to_string(static_cast<long long>(first)) +
                    " s; the visits and the goal curve take about " + std::to_string(static_cast<long long>(first * 2.5)) + " s more",
                true);
        // Expected visits of every state from the start: everything else follows from them.
        Vec& v = t;
        std::fill(v.begin(), v.end(), 0.0);
        {
            Krylov& forward_solver = solver;
            forward_solver.transpose = true;
            forward_solver.reached = &reached;
            forward_solver.iterations = 0;
            stage = "exact: " + std::to_string(states) + " states: the visits";
            forward_solver.solve(start, v, 1e-14, max_iterations);
            out.iterations += forward_solver.iterations;
            out.unabsorbed = longest * forward_solver.residual(start, v);
        }
        out.spins_mean = all_played(v);
        out.staked_mean = per_class(v, staked);
        out.returned_mean = per_class(v, returned);
        settle(v, false, absorbed);
        // The chance of reaching the goal from every balance, starting afresh there.
        Vec& h = ones;
        std::fill(h.begin(), h.end(), 0.0);
        {
            Krylov& back_solver = solver;
            back_solver.transpose = false;
            back_solver.reached = nullptr;
            back_solver.iterations = 0;
            stage = "exact: " + std::to_string(states) + " states: the goal curve";
            back_solver.solve(to_goal, h, 1e-13, max_iterations);
            out.iterations += back_solver.iterations;
            back_solver.residual(to_goal, h);
            out.goal_bound = longest * norm_inf(back_solver.r);
        }
        for (std::int64_t l = 0; l < levels; ++l) {
            double p = 0;
            for (int last = 0; last <= 36; ++last) {
                const std::int32_t c = cls[static_cast<std::size_t>(plan.start[static_cast<std::size_t>(last) + 1])];
                if (stop_of(c, l) == session::Exit::None) p += h[chain.at(c, l)] / 37.0;
            }
            out.goal_curve.emplace_back(balance_at(l), p);
        }
        // The cap does not bind: what outlives it is bounded, far below anything shown, and counted in
        // every probability's bound.
        out.outcomes[static_cast<std::size_t>(Category::SpinCap)] = beyond;
        out.unabsorbed += beyond;
        out.beyond_cap_exact = false;
    } else {
        // No session plays a spin: all of them stopped before their first bet.
        out.beyond_cap_exact = true;
        for (std::int64_t l = 0; l < levels; ++l) out.goal_curve.emplace_back(balance_at(l), 0.0);
    }

    for (std::size_t exit = 0; exit < kExitNames.size(); ++exit)
        for (std::size_t i = 0; i < span; ++i) {
            const double p = absorbed[exit * span + i];
            if (p == 0.0) continue;
            const Cents balance = opening + (static_cast<Cents>(i) + lowest + kmin) * unit;
            session::Result r;
            r.exit = static_cast<session::Exit>(exit);
            r.capped = r.exit == session::Exit::None;
            const Money money = balance == opening && plan.initial_balance.is_int()
                                    ? plan.initial_balance
                                    : Money::real(static_cast<double>(balance) / 100.0);
            r.outcome = session::outcome_of(money, plan.initial_balance, plan.goal, plan.max_loss);
            out.outcomes[static_cast<std::size_t>(category_of(r))] += p;
            out.exits[exit] += p;
            out.net[balance - opening] += p;
        }
    say("");
    return out;
}

}  // namespace zarn::backtest
