/*
 * Answers bankroll-series questions and inverse questions exactly, from per-session solves.
 * SeriesSolver compiles the plan once and groups opening balances by the plan's balance tests less
 * the opening. It solves one session per group with solve_exact, and solve then carries a
 * probability map of bankrolls through the series, moving each fundable bankroll by its group's
 * net-result distribution. smallest_bankroll searches the balance lattice through repeated
 * SeriesSolver::solve calls, while largest_base_unit calls solve_exact directly for each base
 * unit. The JSON builder and the text writers turn an ExactSeries and an optional target into the
 * document and its summary.
 */
#include "backtest/analyses/exact_series.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "backtest/analyses/exact.h"
#include "backtest/analyses/series.h"
#include "backtest/engine/plan.h"

namespace zarn::backtest {

using nlohmann::json;

namespace {

// Absolute value of an amount, so the gcd below works on non-negative moves only.
Cents magnitude(Cents c) { return c < 0 ? -c : c; }

}  // namespace

// A plan that cannot be compiled leaves refused_ set instead of throwing, and solve returns that
// reason before anything uses plan_.
SeriesSolver::SeriesSolver(const RunConfig& config, const ExactOptions& options) : config_(config), options_(options) {
    auto compiled = compile_plan(config_);
    if (auto* reason = std::get_if<std::string>(&compiled)) {
        refused_ = "exact odds need the compiled plan, and this run cannot have one: " + *reason +
                   "; a Monte Carlo series plays it";
        return;
    }
    plan_ = std::make_shared<RunPlan>(std::move(std::get<RunPlan>(compiled)));
    // Every net result is a sum of the moves' money, so a multiple of their greatest common divisor.
    for (const PlanEntry& e : plan_->entries)
        for (const PlanMove& m : e.moves) step_ = std::gcd(step_, magnitude(m.table));
    // std::gcd(0, 0) is 0, so a zero step means every move's table money is zero; moves of 500 and
    // 1500, for example, give a step of 500.
    if (step_ == 0) refused_ = std::string("no pass moves the balance, so a session ends only at the spin cap");
}

// Prepares a copy of the config at this opening, rebases the shared plan to it and builds the key
// from its tests, caching the answer in key_of_. The pointer returned is to the key stored inside
// solved_, whose address std::map keeps for the node's life, so openings of one set compare equal
// by pointer.
std::variant<const std::vector<Cents>*, std::string> SeriesSolver::key_at(Cents opening) {
    if (auto known = key_of_.find(opening); known != key_of_.end()) return known->second;
    RunConfig c = config_;
    c.balance = opening_money(opening);
    if (std::string problem = c.prepare(); !problem.empty())
        return "at an opening balance of " + cents_text(opening) + ": " + problem;
    if (auto problem = rebase_plan(*plan_, c)) return "at an opening balance of " + cents_text(opening) + ": " + *problem;
    // The plan's tests on the balance, less its opening: equal keys, the same chain moved.
    std::vector<Cents> key{plan_->goal_at - opening, plan_->loss_below - opening};
    for (const PlanEntry& e : plan_->entries)
        if (e.real) key.push_back(e.stop_below - opening);
    // try_emplace leaves an existing Solved untouched, so an opening that joins a known set keeps
    // that set's solve.
    const auto at = solved_.try_emplace(std::move(key)).first;
    return key_of_.emplace(opening, &at->first).first->second;
}

std::variant<const SeriesSolver::Solved*, std::string> SeriesSolver::session_at(Cents opening) {
    auto key = key_at(opening);
    if (auto* reason = std::get_if<std::string>(&key)) return *reason;
    const std::vector<Cents>* mine = std::get<const std::vector<Cents>*>(key);
    Solved& s = solved_.at(*mine);
    // A set already solved at or below this opening is reused with no new solve.
    if (!s.net.empty() && opening >= s.lowest_verified) return &s;
    // What the table can fund grows with the balance, and nothing else of the chain depends on it: a
    // solve holds at every opening of its set above one where it held. So the set is solved at the
    // least opening of it a series can fund (looked for a bounded way down), else where it is met.
    const Cents max_loss = to_cents(config_.max_loss)->cents;
    Cents lowest = opening;
    // Walks down one lattice step at a time, at most 4096 steps, while the series could still fund
    // the balance. An opening with a different key is passed over, and one whose key cannot be
    // built ends the walk. With step 500 and opening 3000 it tries 2500, 2000 and so on, keeping
    // the lowest with this key.
    for (Cents b = opening - step_, tried = 0; can_fund(b, max_loss) && tried < 4096; b -= step_, ++tried) {
        auto other = key_at(b);
        if (std::holds_alternative<std::string>(other)) break;
        if (std::get<const std::vector<Cents>*>(other) == mine) lowest = b;
    }
    // Solves one session at `at`. Only the set's first successful solve fills net and unaccounted;
    // later ones only lower lowest_verified.
    const auto solve_at = [&](Cents at) -> std::optional<std::string> {
        RunConfig c = config_;
        c.balance = opening_money(at);
        if (std::string problem = c.prepare(); !problem.empty())
            return "at an opening balance of " + cents_text(at) + ": " + problem;
        auto r = solve_exact(c, options_);
        if (auto* reason = std::get_if<std::string>(&r)) return "at an opening balance of " + cents_text(at) + ": " + *reason;
        const ExactResult& e = std::get<ExactResult>(r);
        if (s.net.empty()) {
            s.net.assign(e.net.begin(), e.net.end());
            // What the solve leaves unaccounted of a session's probability, read from the net result alone.
            double total = 0;
            for (const auto& [net, p] : e.net) total += p;
            s.unaccounted = std::max(0.0, 1.0 - total);
        }
        s.lowest_verified = at;
        return std::nullopt;
    };
    // If the lowest opening differs and its solve succeeds, that solve stands for this opening
    // too. If that solve fails, or the lowest is this opening, the session is solved at this
    // opening itself and its failure is returned.
    if (lowest == opening || solve_at(lowest))
        if (auto problem = solve_at(opening)) return *problem;
    return &s;
}

// Each pass stops the bankrolls that can_fund rejects, adding their mass to ruin and leaving them
// at that bankroll. Every other bankroll moves by its set's net-result distribution.
std::variant<ExactSeries, std::string> SeriesSolver::solve(Cents opening, std::int64_t length) {
    if (refused_) return *refused_;
    const Cents max_loss = to_cents(config_.max_loss)->cents;
    ExactSeries out;
    out.length = length;
    out.opening = opening;
    // The bankrolls still playing, before the next session.
    std::map<Cents, double> alive{{opening, 1.0}};
    // Cumulative over the passes, so ruin never falls from one session to the next.
    double ruined = 0;
    std::map<Cents, double> seen;
    std::vector<const Solved*> used;
    // Example: an opening of 1000 that can be funded, a session that wins 100 or loses 1000 with
    // 0.5 each, and 0 unfundable. Pass one gives {0: 0.5, 1100: 0.5} and ruin[0] = 0; pass two
    // ruins the 0.5 at 0, so ruin[1] = 0.5.
    for (std::int64_t k = 0; k < length; ++k) {
        std::map<Cents, double> next;
        for (const auto& [b, p] : alive) {
            if (!can_fund(b, max_loss)) {
                ruined += p;
                out.bankroll[b] += p;
                continue;
            }
            out.played_mean += p;
            // Only the keys are used: seen counts the distinct funded openings.
            seen[b] = 0;
            auto session = session_at(b);
            if (auto* reason = std::get_if<std::string>(&session)) return *reason;
            const Solved* s = std::get<const Solved*>(session);
            if (std::find(used.begin(), used.end(), s) == used.end()) used.push_back(s);
            for (const auto& [net, q] : s->net) next[b + net] += p * q;
        }
        // ruin[k] holds the mass found unfundable before one of sessions 1..k+1; a bankroll that
        // falls too low after the last session is not counted as ruined.
        out.ruin.push_back(ruined);
        alive = std::move(next);
    }
    // Bankrolls still alive after the last pass join the ruined ones in the final distribution.
    for (const auto& [b, p] : alive) out.bankroll[b] += p;
    // Each session of a series can lose at most its solve's unaccounted share.
    for (const Solved* s : used) out.unaccounted = std::max(out.unaccounted, s->unaccounted * static_cast<double>(length));
    out.openings = static_cast<std::int64_t>(seen.size());
    out.solves = static_cast<std::int64_t>(used.size());
    return out;
}

// One pass over the final distribution gives the unnormalized sum of b*p, the total mass and the
// mass above the opening. The total can fall short of 1 by the solves' unaccounted share, so the
// mean is divided by it.
json exact_series_json(const ExactSeries& s, Cents max_loss) {
    double mean = 0, ahead = 0, total = 0;
    json distribution = json::array();
    for (const auto& [b, p] : s.bankroll) {
        mean += static_cast<double>(b) * p;
        total += p;
        if (b > s.opening) ahead += p;
        distribution.push_back(json::array({b, p}));
    }
    json quantiles = json::object();
    // Each quantile is the first bankroll, in ascending order, at which the running mass reaches q
    // percent less 1e-12 for rounding; if the mass never gets there the quantile is null.
    for (int q : kNetQuantiles) {
        double seen = 0;
        json v = nullptr;
        for (const auto& [b, p] : s.bankroll) {
            seen += p;
            if (seen >= q / 100.0 - 1e-12) {
                v = b;
                break;
            }
        }
        quantiles[std::to_string(q)] = v;
    }
    json curve = json::array();
    // Entry k of ruin becomes the point (k + 1, share), numbering sessions from 1.
    for (std::size_t k = 0; k < s.ruin.size(); ++k) curve.push_back(json::array({k + 1, s.ruin[k]}));
    // mean_per_session is the expected change of the bankroll (the sum of b*p, less the opening
    // times the total mass) divided by the expected number of sessions played.
    return {{"length", s.length},
            {"opening_balance", s.opening},
            {"max_loss", max_loss},
            {"ruined", s.ruin.empty() ? 0.0 : s.ruin.back()},
            {"ruin_curve", curve},
            {"ahead", ahead},
            {"bankroll",
             {{"mean", total > 0 ? mean / total : 0.0},
              {"quantiles", quantiles},
              {"worst", s.bankroll.empty() ? json(nullptr) : json(s.bankroll.begin()->first)},
              {"best", s.bankroll.empty() ? json(nullptr) : json(s.bankroll.rbegin()->first)},
              {"distribution", distribution}}},
            {"sessions_played", {{"mean", s.played_mean}}},
            {"mean_per_session",
             s.played_mean > 0 ? json((mean - static_cast<double>(s.opening) * total) / s.played_mean) : json(nullptr)},
            {"solve", {{"opening_balances", s.openings}, {"sessions_solved", s.solves}, {"unaccounted", s.unaccounted}}}};
}

}  // namespace zarn::backtest

namespace zarn::backtest {

namespace {

// Formats v with `digits` decimals, using the %.*f precision argument.
std::string fixed_text(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}
// Four decimals of a share in percent: 0.012345 becomes "1.2345 %".
std::string percent_text(double p) { return fixed_text(100.0 * p, 4) + " %"; }
// Money in the JSON is whole cents and prints in units of 100, so 12345 prints as 123.45; a null
// prints as a dash.
std::string money_text(const json& cents) {
    if (cents.is_null()) return "-";
    return fixed_text(cents.get<double>() / 100.0, 2);
}

}  // namespace

// A ruin target prints the smallest bankroll and the one a step below it; a goal target prints the
// largest base unit and the one a step above it, each with the value the search found there.
void write_target_line(std::ostream& out, const json& t, std::int64_t length) {
    const std::string asked = fixed_text(t.at("asked").get<double>(), 4) + " %";
    if (t.at("kind") == "ruin")
        out << "Target: ruin within " << length << " sessions at most " << asked << ": the smallest bankroll is "
            << money_text(t.at("at")) << " (ruin " << percent_text(t.at("value").get<double>()) << "); one step of "
            << money_text(t.at("step")) << " less, " << money_text(t.at("beside")) << ", has ruin "
            << percent_text(t.at("value_beside").get<double>()) << "\n";
    else
        out << "Target: the goal reached with at least " << asked << ": the largest base unit is " << money_text(t.at("at"))
            << " (goal " << percent_text(t.at("value").get<double>()) << "); one step of " << money_text(t.at("step"))
            << " more, " << money_text(t.at("beside")) << ", reaches it with " << percent_text(t.at("value_beside").get<double>())
            << "\n";
}

void write_exact_series_summary(std::ostream& out, const json& doc) {
    const json& c = doc.at("config");
    const json& s = doc.at("series");
    out << "zarn-backtest exact --series: " << s.at("length") << " sessions in a row on one bankroll, each on a fair "
        << "single-zero wheel and solved as a Markov chain; " << (c.at("intersection").get<bool>() ? "old" : "new")
        << " mode, base unit " << c.at("base_unit").dump() << ", balance " << c.at("balance").dump() << ", goal "
        << c.at("goal").dump() << ", max loss " << c.at("max_loss").dump() << ", at " << c.at("table").get<std::string>() << "\n";
    out << "The bankroll from " << money_text(s.at("opening_balance")) << ": ruined within " << s.at("length") << " sessions "
        << percent_text(s.at("ruined").get<double>()) << " (a bankroll below the max loss of " << money_text(s.at("max_loss"))
        << " cannot fund a session); ahead after them " << percent_text(s.at("ahead").get<double>()) << "\n";
    out << "Ruined within k sessions:";
    const json& curve = s.at("ruin_curve");
    // The whole curve is in the JSON; the summary shows about ten points of it.
    const std::size_t every = std::max<std::size_t>(1, curve.size() / 10);
    for (std::size_t i = 0; i < curve.size(); ++i)
        if ((i + 1) % every == 0 || i + 1 == curve.size() || i == 0)
            out << " " << curve[i].at(0) << ": " << fixed_text(100.0 * curve[i].at(1).get<double>(), 2) << " %;";
    out << "\n";
    const json& b = s.at("bankroll");
    out << "Bankroll after them: mean " << money_text(b.at("mean")) << "; quantiles";
    for (int q : kNetQuantiles) out << " " << q << "% " << money_text(b.at("quantiles").at(std::to_string(q)));
    out << "\nSessions played per series: mean " << fixed_text(s.at("sessions_played").at("mean").get<double>(), 3)
        << "; mean result per session " << money_text(s.at("mean_per_session")) << "\n";
    if (doc.contains("target")) write_target_line(out, doc.at("target"), s.at("length").get<std::int64_t>());
    const json& v = s.at("solve");
    out << "Solve: " << v.at("opening_balances") << " opening balances, " << v.at("sessions_solved")
        << " session(s) solved (balances whose plans are shifts of one another share a solve); at most "
        << v.at("unaccounted").get<double>() << " of the probability unaccounted\n";
    const json& t = doc.at("timing");
    // Timing may be absent or not an object, and then no time line is printed.
    if (t.is_object() && t.contains("seconds")) out << "Time: " << fixed_text(t.at("seconds").get<double>(), 3) << " s\n";
}

}  // namespace zarn::backtest

namespace zarn::backtest {

// Searches j, the whole steps of the opening above the max loss. hi doubles from 0 until the ruin
// is low enough, then bisection narrows (lo, hi] to one step. Each probe is a full series solve
// that reuses the solver's kept session solves.
std::variant<Target, std::string> smallest_bankroll(SeriesSolver& solver, std::int64_t length, double at_most, Cents max_loss) {
    const Cents step = solver.step();
    if (step <= 0) return std::string("the session moves no money");
    // Ruin within the series depends on how far the opening lies above the max loss in whole steps of
    // the balance lattice (every net result is a multiple of the step): the answer is one of these.
    const auto balance = [&](std::int64_t j) { return max_loss + j * step; };
    const auto ruin = [&](std::int64_t j) -> std::variant<double, std::string> {
        auto s = solver.solve(balance(j), length);
        if (auto* reason = std::get_if<std::string>(&s)) return *reason;
        return std::get<ExactSeries>(s).ruin.back();
    };
    std::int64_t lo = -1, hi = 0;  // ruin(lo) > at_most (lo = -1: unfunded), ruin(hi) <= at_most
    // Example: ruin 0.9, 0.5 and 0.3 at j = 0, 1 and 2 with at_most 0.4. hi goes 0, 1, 2 and stops
    // there with lo = 1, so no bisection follows and the answer is max_loss + 2 * step.
    for (;;) {
        auto r = ruin(hi);
        if (auto* reason = std::get_if<std::string>(&r)) return *reason;
        if (std::get<double>(r) <= at_most) break;
        lo = hi;
        hi = hi == 0 ? 1 : 2 * hi;
        // The doubling gives up once hi whole steps would pass 2^40 cents above the max loss.
        if (hi > (Cents{1} << 40) / step) return std::string("no bankroll within reach keeps the ruin that low");
    }
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        auto r = ruin(mid);
        if (auto* reason = std::get_if<std::string>(&r)) return *reason;
        (std::get<double>(r) <= at_most ? hi : lo) = mid;
    }
    Target t;
    t.step = step;
    // ruin(hi) is solved again here, and ruin(lo) too unless lo is -1; at -1 the balance a step
    // below is reported with ruin 1.
    t.value = std::get<double>(ruin(hi));
    t.at = balance(hi);
    t.beside = balance(hi) - step;
    t.value_beside = lo < 0 ? 1.0 : std::get<double>(ruin(lo));
    return t;
}

}  // namespace zarn::backtest

namespace zarn::backtest {

// Each probe's won probability comes from solve_exact on a copy of the config and is memoized in
// `known`. Doubling and the chip-rounded midpoint keep every base unit tried on multiples of the
// chip.
std::variant<Target, std::string> largest_base_unit(const RunConfig& config, double at_least, const ExactOptions& options) {
    const auto unit = to_cents(config.base_unit);
    if (!unit || !unit->exact || unit->cents <= 0) return std::string("--base-unit is no whole number of cents");
    // Base units on the smallest chip's steps: the table lays no stake between them.
    const Cents chip = config.table.by_value.empty() ? 1 : config.table.by_value.back().first;
    if (unit->cents % chip != 0)
        return "--base-unit " + cents_text(unit->cents) + " is no whole number of the smallest chip, " + cents_text(chip);
    std::map<Cents, double> known;
    const auto goal = [&](Cents b) -> std::variant<double, std::string> {
        if (auto at = known.find(b); at != known.end()) return at->second;
        RunConfig c = config;
        c.base_unit = opening_money(b);
        if (std::string problem = c.prepare(); !problem.empty()) return "at a base unit of " + cents_text(b) + ": " + problem;
        auto r = solve_exact(c, options);
        if (auto* reason = std::get_if<std::string>(&r)) return "at a base unit of " + cents_text(b) + ": " + *reason;
        return known[b] = std::get<ExactResult>(r).outcomes[static_cast<std::size_t>(Category::Won)];
    };
    // From --base-unit up, doubling: first to a base unit that reaches the goal that often, then to one
    // that does not; a base unit so large that no bet fits under the max loss never reaches the goal.
    const Cents top = 2 * std::max<Cents>(config.table.opening, 1) + unit->cents;
    Cents lo = unit->cents, hi = 0;
    // Failures before the first success are passed over; the first failure after a success ends
    // the scan, with hi at it and lo back at the previous, passing value. Example: unit 100, goal
    // met at 200 and 400 but not at 800, gives hi = 800 and lo = 400.
    for (bool found = false;; lo *= 2) {
        if (lo > top)
            return found ? std::string("every base unit up to twice the balance reaches the goal that often")
                         : "no base unit from " + cents_text(unit->cents) + " up reaches the goal that often";
        auto r = goal(lo);
        if (auto* reason = std::get_if<std::string>(&r)) return *reason;
        if (std::get<double>(r) >= at_least) {
            found = true;
        } else if (found) {
            hi = lo;
            lo /= 2;
            break;
        }
    }
    // lo stays passing and hi failing, and the loop ends when they are one chip apart. mid is
    // rounded down to whole chips: with chip 100, lo 400 and hi 800 give mid 600.
    while (hi - lo > chip) {
        const Cents mid = lo + (hi - lo) / chip / 2 * chip;
        auto r = goal(mid);
        if (auto* reason = std::get_if<std::string>(&r)) return *reason;
        (std::get<double>(r) >= at_least ? lo : hi) = mid;
    }
    Target t;
    t.step = chip;
    t.at = lo;
    // Both lo and hi were probed, so known holds both.
    t.value = known.at(lo);
    t.beside = hi;
    t.value_beside = known.at(hi);
    return t;
}

}  // namespace zarn::backtest
