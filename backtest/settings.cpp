#include "backtest/settings.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "strategy/session/outlook.h"

namespace zarn::backtest {

using nlohmann::json;

namespace {

bool positive(Money m) { return m > Money::integer(0); }

}  // namespace

std::vector<Money> parse_progression(const std::string& text) {
    std::vector<std::string> steps{std::string()};
    for (char c : text) {
        if (c == ',' || c == ';') steps.emplace_back();
        else steps.back() += c;
    }
    std::vector<Money> out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string t = trim(steps[i]);
        const std::string where = "--progression: step " + std::to_string(i + 1) + " of '" + text + "'";
        if (t.empty()) throw BadInput(where + " is empty");
        const auto m = parse_amount(t);
        if (!m) throw BadInput(where + ", '" + t + "', is not a finite number");
        // A multiplier of 0 or less stakes nothing, or turns the stake negative; the session would
        // fall back to the base unit or bet nonsense, so it is no progression at all.
        if (!positive(*m)) throw BadInput(where + ", '" + t + "', is not above 0");
        // Stake multipliers are floats to the session, however they were written.
        out.push_back(Money::real(m->to_double()));
    }
    return out;
}

std::string refusal(const RunConfig& c) {
    if (!positive(c.base_unit))
        return "--base-unit: " + c.base_unit.str() + " stakes nothing; give the stake per number, above 0";
    if (!positive(c.balance)) return "--balance: " + c.balance.str() + " leaves the player nothing to play with; give an amount above 0";
    // A goal of 0 is reached before the first bet: every session would be "won" without a spin.
    if (!positive(c.goal))
        return "--goal: " + c.goal.str() + " ends every session as won before its first bet; give the profit to stop at, above 0";
    // A max loss of 0 refuses every bet: every session would end at once.
    if (!positive(c.max_loss))
        return "--max-loss: " + c.max_loss.str() + " allows no bet at all; give how far the balance may fall, above 0";
    for (Money m : c.params.progression)
        if (!positive(m)) return "--progression: every step must be above 0";
    return {};
}

std::vector<std::string> warnings(const RunConfig& c) {
    std::vector<std::string> out;
    if (c.max_loss > c.balance)
        out.push_back("--max-loss " + c.max_loss.str() + " is more than the balance " + c.balance.str() +
                      ": sessions may stake money the player does not have");
    return out;
}

namespace {

Money money_from(const json& v) { return v.is_number_integer() ? Money::integer(v.get<std::int64_t>()) : Money::real(v.get<double>()); }

}  // namespace

std::vector<Step> progression_steps(const json& config) {
    std::vector<Money> progression;
    for (const json& m : config.at("progression")) progression.push_back(Money::real(m.get<double>()));
    const Money base_unit = money_from(config.at("base_unit")), goal = money_from(config.at("goal")),
                max_loss = money_from(config.at("max_loss"));
    // The cheapest real bet per unit staked on a number, over every last result the mode can see.
    const session::Mode mode = session::mode_of(config.at("intersection").get<bool>());
    std::int64_t cheapest = std::numeric_limits<std::int64_t>::max();
    for (int n = -1; n <= 36; ++n) {
        const auto& o = session::outlook(mode, n < 0 ? std::nullopt : std::optional<wheel::Number>(n));
        if (!o.targets.centers.empty()) cheapest = std::min(cheapest, o.factor * o.times);
    }
    std::vector<Step> out;
    if (cheapest == std::numeric_limits<std::int64_t>::max()) return out;
    // The stakes as the session moves them: after each loss in a row the stake per number is
    // multiplied by the next step, rounded to 4 places, and bet rounded to cents.
    const Money base = Money::real(base_unit.to_double());
    auto planned = [&](Money current) {
        Money p = zarn::round(current, 2);
        return p <= Money::integer(0) ? base : p;
    };
    Money current = base;
    // A climb starts below the goal and only loses on its way up: a bet at a step is laid only when
    // everything lost since the climb began, that bet included, stays within goal + max loss.
    const double room = goal.to_double() + max_loss.to_double();
    double lost = planned(current).to_double() * static_cast<double>(cheapest);
    for (std::size_t i = 0; i < progression.size(); ++i) {
        const Money mult = progression[i];
        current = py_max(Money::real(0.0), zarn::round(current * mult, 4));
        Step s;
        s.index = static_cast<int>(i + 1);
        s.multiplier = mult.to_double();
        s.per_number = planned(current).to_double();
        s.cheapest_bet = s.per_number * static_cast<double>(cheapest);
        lost += s.cheapest_bet;
        s.lost_before = lost;
        s.reachable = lost < room && (out.empty() || out.back().reachable);
        out.push_back(s);
    }
    return out;
}

json progression_steps_json(const json& config) {
    json steps = json::array(), unreachable = json::array();
    for (const Step& s : progression_steps(config)) {
        steps.push_back({{"step", s.index},
                         {"multiplier", s.multiplier},
                         {"per_number", s.per_number},
                         {"cheapest_bet", s.cheapest_bet},
                         {"lost_by_then", s.lost_before},
                         {"reachable", s.reachable}});
        if (!s.reachable) unreachable.push_back(s.index);
    }
    return {{"steps", steps}, {"unreachable", unreachable}};
}

}  // namespace zarn::backtest
