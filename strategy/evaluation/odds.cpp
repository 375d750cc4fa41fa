#include "strategy/evaluation/odds.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "strategy/evaluation/cents.h"
#include "strategy/evaluation/native.h"

namespace zarn::evaluation {

namespace {

// Thrown by a spin that must not happen: the session ended (or stayed) without one.
struct Spun {};

// Reached states as balance * 64 + losses: losses stay below kFactorCount < 64.
std::int64_t key_of(const State<WholeCents>& s) { return s.balance.cents * 64 + s.loses; }

}  // namespace

double spin_win_chance() {
    int wins = 0;
    for (int v = 0; v <= 36; ++v) wins += winning_number(v) ? 1 : 0;
    return wins / 37.0;
}

std::optional<SessionOdds> simulator_odds(Money base_unit, Money initial_balance, Money goal, Money max_loss) {
    const auto native = prepare(base_unit, initial_balance, goal, max_loss);
    if (!native) return std::nullopt;
    // A session that ends before its first spin (a zero base unit included) answers for itself.
    try {
        const auto out = play(*native, []() -> bool { throw Spun{}; });
        if (out.verdict != Verdict::handover) return SessionOdds{out.verdict == Verdict::yes ? 1.0 : 0.0, 0.0, 1};
        return std::nullopt;
    } catch (const Spun&) {}
    const auto session = in_cents(*native);
    if (!session) return std::nullopt;
    const Arguments<WholeCents>& a = session->arguments;
    const double p = spin_win_chance(), q = 1.0 - p;

    // Every spin moves on to states that lie further along (a won run of losses gains a base unit,
    // a lost spin raises the count), so the states form no cycle and each value follows from its two
    // successors: a depth-first walk with an explicit stack, as sessions can be long.
    struct Value {
        double goal = 0, spins = 0;
        bool done = false;
    };
    std::unordered_map<std::int64_t, Value> values;
    struct Frame {
        State<WholeCents> state;
        State<WholeCents> won, lost;
        bool expanded = false;
    };
    std::vector<Frame> stack{{session->start, session->start, session->start, false}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        const std::int64_t key = key_of(f.state);
        if (!f.expanded) {
            auto [it, fresh] = values.try_emplace(key);
            if (!fresh) {
                if (!it->second.done) return std::nullopt;  // a cycle: never for a positive base unit
                stack.pop_back();
                continue;
            }
            if (static_cast<std::int64_t>(values.size()) > kMaxOddsStates) return std::nullopt;
            if (!goes_on(a, f.state)) {
                it->second = {reached(a, f.state.balance) ? 1.0 : 0.0, 0.0, true};
                stack.pop_back();
                continue;
            }
            const Paid<WholeCents> paid = pay(a, f.state);
            f.won = settle(paid, f.state, true);
            f.lost = settle(paid, f.state, false);
            f.expanded = true;
            const State<WholeCents> won = f.won, lost = f.lost;
            stack.push_back({won, won, won, false});
            stack.push_back({lost, lost, lost, false});
            continue;
        }
        const Value& w = values.at(key_of(f.won));
        const Value& l = values.at(key_of(f.lost));
        if (!w.done || !l.done) return std::nullopt;
        values[key] = {p * w.goal + q * l.goal, 1.0 + p * w.spins + q * l.spins, true};
        stack.pop_back();
    }
    const Value& start = values.at(key_of(session->start));
    return SessionOdds{start.goal, start.spins, static_cast<std::int64_t>(values.size())};
}

std::vector<double> pick_chances(const std::vector<std::optional<double>>& goal_chances) {
    constexpr int n = kRepetition;
    // Each candidate's estimate as a count of sessions: its probabilities and cumulative ones.
    std::vector<std::vector<double>> pmf, cdf;
    for (const auto& c : goal_chances) {
        std::vector<double> f(n + 1, 0.0);
        const double p = c ? std::clamp(*c, 0.0, 1.0) : 0.0;
        if (!c || p <= 0.0) {
            f[0] = 1.0;
        } else if (p >= 1.0) {
            f[n] = 1.0;
        } else {
            const double lp = std::log(p), lq = std::log1p(-p), ln = std::lgamma(n + 1.0);
            for (int x = 0; x <= n; ++x)
                f[static_cast<std::size_t>(x)] = std::exp(ln - std::lgamma(x + 1.0) - std::lgamma(n - x + 1.0) + x * lp +
                                                          (n - x) * lq);
        }
        // lgamma's rounding leaves the sum a few 1e-12 off one.
        double total = 0;
        for (double v : f) total += v;
        for (double& v : f) v /= total;
        std::vector<double> F(n + 1);
        double s = 0;
        for (int x = 0; x <= n; ++x) F[static_cast<std::size_t>(x)] = std::min(1.0, s += f[static_cast<std::size_t>(x)]);
        pmf.push_back(std::move(f));
        cdf.push_back(std::move(F));
    }
    // Candidate i is picked at count x when every earlier one scores less and every later one no more.
    const std::size_t k = goal_chances.size();
    std::vector<double> out(k, 0.0);
    for (std::size_t i = 0; i < k; ++i)
        for (int x = 0; x <= n; ++x) {
            const auto ux = static_cast<std::size_t>(x);
            double p = pmf[i][ux];
            for (std::size_t j = 0; j < k && p > 0; ++j)
                if (j < i) p *= x > 0 ? cdf[j][ux - 1] : 0.0;
                else if (j > i) p *= cdf[j][ux];
            out[i] += p;
        }
    return out;
}

}  // namespace zarn::evaluation
