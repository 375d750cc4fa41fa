#include "backtest/engine/settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>

#include "strategy/session/outlook.h"

namespace zarn::backtest {

using nlohmann::json;

namespace {

bool positive(Money m) { return m > Money::integer(0); }

// A text as a message shows it: printable ASCII as it is, every other byte as \xNN, as simhost shows it.
std::string shown_text(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f && c != '\\') out += ch;
        else out += std::string("\\x") + digits[c >> 4] + digits[c & 15];
    }
    return out;
}

}  // namespace

std::vector<std::string> split(const std::string& text, const std::string& seps) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (seps.find(c) != std::string::npos) {
            if (!trim(cur).empty()) out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!trim(cur).empty()) out.push_back(trim(cur));
    return out;
}

std::string control_characters(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C0 and DEL, and C1 as UTF-8 writes it (U+0080 to U+009F)
        const bool c1 = c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (c < 0x20 || c == 0x7f || c1) return "holds a line break or another control character";
    }
    return {};
}

std::string printable(const std::string& text, const char* option) {
    if (const std::string why = control_characters(text); !why.empty())
        throw BadInput(std::string(option) + ": '" + shown_text(text) + "' " + why);
    return text;
}

std::vector<std::string> items(const std::string& text, const std::string& seps, const char* option) {
    std::vector<std::string> out{std::string()};
    for (char c : text) {
        if (seps.find(c) != std::string::npos) out.emplace_back();
        else out.back() += c;
    }
    if (out.size() == 1 && trim(out[0]).empty()) throw BadInput(std::string(option) + ": '" + text + "' holds no value");
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = trim(out[i]);
        // "0,,2" is a typing slip, not a list of two: playing it would silently drop what was meant.
        if (out[i].empty())
            throw BadInput(std::string(option) + ": item " + std::to_string(i + 1) + " of '" + text + "' is empty");
    }
    return out;
}

Money amount(const std::string& text, const char* option) {
    const auto m = parse_amount(trim(text));
    if (!m) throw BadInput(std::string(option) + ": '" + text + "' is not a finite number");
    if (!to_cents(*m))
        throw BadInput(std::string(option) + ": '" + text + "' is beyond " + std::to_string(kMaxAmount) +
                       ", the most an amount may be");
    return *m;
}

std::vector<Money> amounts(const std::string& text, const char* option) {
    std::vector<Money> out;
    for (const std::string& t : items(text, ",;", option)) out.push_back(amount(t, option));
    return out;
}

std::int64_t whole(const std::string& text, const char* option) {
    const std::string t = trim(text);
    const std::size_t digits = t.find_first_not_of("0123456789", t.empty() || t[0] != '-' ? 0 : 1);
    if (!t.empty() && digits == std::string::npos && t.size() > 18 && t[0] != '-') {
        // A count this long is well formed; it only exceeds what a count can hold.
        const std::string most = std::to_string(std::numeric_limits<std::int64_t>::max());
        if (t.size() > most.size() || (t.size() == most.size() && t > most))
            throw BadInput(std::string(option) + ": '" + text + "' is too large; at most " + most);
    }
    const auto m = parse_amount(t);
    if (!m || !m->is_int()) throw BadInput(std::string(option) + ": '" + text + "' is not a whole number");
    if (m->int_value() < 0) throw BadInput(std::string(option) + ": '" + text + "' must not be negative");
    return m->int_value();
}

session::DummyKind dummy_type(const std::string& text) {
    // Read as the strategy reads the parameter, so that a session simhost played with "6 doubles" or
    // "Black Dummy" replays as it was played; words it would read as no dummy without meaning it are
    // refused as the typing mistake they are.
    std::string t = trim(text);
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const placement::DummyReading read = placement::read_dummy_words(t);
    if (!read.known)
        throw BadInput("--dummy-type: '" + text + "' is not black, six_ds or none (nor a spelling of them the strategy reads)");
    return read.kind;
}

std::uint64_t seed_of(const std::string& text) {
    const std::string t = trim(text);
    if (t.empty() || t.size() > 20 || t.find_first_not_of("0123456789") != std::string::npos)
        throw BadInput("--seed: '" + text + "' is not a whole number from 0 to 18446744073709551615");
    const unsigned long long v = std::strtoull(t.c_str(), nullptr, 10);
    if (t.size() == 20 && t > "18446744073709551615")
        throw BadInput("--seed: '" + text + "' is not a whole number from 0 to 18446744073709551615");
    return v;
}

void read_shared(const OptionTexts& texts, RunConfig& c) {
    c.table.chips = amounts(texts.chips, "--chips");
    const auto maxima = amounts(texts.max_bets, "--max-bets");
    if (maxima.size() != c.table.maxima.size())
        throw BadInput("--max-bets: needs 7 entries, one per bet kind, not " + std::to_string(maxima.size()));
    std::copy(maxima.begin(), maxima.end(), c.table.maxima.begin());
    c.seed = seed_of(texts.seed);
    c.table.straight_return = texts.straight_pays + 1;
    c.table.currency = printable(texts.currency, "--currency");
    if (!texts.results.empty()) {
        c.results = std::make_shared<const Results>(read_results(texts.results));
        c.results_path = texts.results;
    }
    if (!texts.history.empty()) {
        c.history = whole(texts.history, "--history");
        // Every session deals its history first; a host shows a few, not millions.
        if (*c.history > kMaxHistory)
            throw BadInput("--history: '" + texts.history + "' is more than " + std::to_string(kMaxHistory));
    }
    c.sessions = whole(texts.sessions, "--sessions");
    c.max_spins = whole(texts.max_spins, "--max-spins");
}

RunConfig run_config(const OptionTexts& texts) {
    RunConfig c;
    c.base_unit = amount(texts.base_unit, "--base-unit");
    c.balance = amount(texts.balance, "--balance");
    c.goal = amount(texts.goal, "--goal");
    c.max_loss = amount(texts.max_loss, "--max-loss");
    c.params.progression = parse_progression(texts.progression);
    c.params.wait_n = whole(texts.wait, "--wait");
    c.params.dummy_every = whole(texts.dummy_every, "--dummy-every");
    c.params.dummy_type = dummy_type(texts.dummy_type);
    c.params.allow_intersection = texts.intersection;
    c.table.name = printable(texts.table, "--table");
    read_shared(texts, c);
    return c;
}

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
    if (!positive(c.balance))
        return "--balance: " + c.balance.str() + " leaves the player nothing to play with; give an amount above 0";
    // A goal of 0 is reached before the first bet: every session would be "won" without a spin.
    if (!positive(c.goal))
        return "--goal: " + c.goal.str() + " ends every session as won before its first bet; give the profit to stop at, above 0";
    // A max loss of 0 refuses every bet: every session would end at once.
    if (!positive(c.max_loss))
        return "--max-loss: " + c.max_loss.str() + " allows no bet at all; give how far the balance may fall, above 0";
    for (Money m : c.params.progression)
        if (!positive(m)) return "--progression: every step must be above 0";
    // Nothing played reports nothing: every figure would be empty and every check vacuously passed.
    if (c.sessions == 0) return "--sessions: 0 plays nothing; give how many sessions to play, at least 1";
    if (!c.table.chips.empty()) {
        const Money smallest = *std::min_element(c.table.chips.begin(), c.table.chips.end());
        // No chip can stake less than itself: every bet would be empty and every session run to the cap.
        if (c.base_unit < smallest)
            return "--base-unit: " + c.base_unit.str() + " is below the smallest chip, " + smallest.str() +
                   " (--chips); no bet could be laid";
        if (std::all_of(c.table.maxima.begin(), c.table.maxima.end(), [&](Money m) { return m < smallest; })) {
            std::string list;
            for (Money m : c.table.maxima) list += (list.empty() ? "" : ",") + m.str();
            return "--max-bets: " + list + " allows no bet of even the smallest chip, " + smallest.str() + ", on any kind of bet";
        }
    }
    return {};
}

std::vector<std::string> warnings(const RunConfig& c) {
    std::vector<std::string> out;
    if (c.max_loss > c.balance)
        out.push_back("--max-loss " + c.max_loss.str() + " is more than the balance " + c.balance.str() +
                      ": sessions may stake money the player does not have");
    const auto& p = c.params;
    const bool asked = p.dummy_every > 0 || p.dummy_type != session::DummyKind::None;
    // Staying dummies are laid only in the waiting windows, every dummy_every-th of them, of a kind.
    if (asked && (p.wait_n <= 0 || p.dummy_every <= 0 || p.dummy_type == session::DummyKind::None)) {
        const std::string given = "--dummy-every " + std::to_string(p.dummy_every) + " --dummy-type " +
                                  std::string(placement::dummy_kind_name(p.dummy_type));
        const std::string why = p.wait_n <= 0        ? "--wait 0 has no waiting windows to lay them in"
                                : p.dummy_every <= 0 ? "--dummy-every 0 lays none"
                                                     : "--dummy-type none lays none";
        out.push_back(given + " lays no staying dummy: " + why);
    }
    return out;
}

namespace {

Money money_from(const json& v) {
    return v.is_number_integer() ? Money::integer(v.get<std::int64_t>()) : Money::real(v.get<double>());
}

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
    // A climb starts below the goal and only loses on its way up, each bet laid only while everything
    // lost since the climb began stays within goal + max loss. Step i's multiplier is read at the i-th
    // loss in a row: when the bets before it already cost that room, it is never read, so removing it
    // changes no session. A step that is read changes the next stake, or ends the climb where its
    // absence would have kept the last stake or gone back to waiting, so it is named reachable.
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
        s.lost_before = lost;
        s.reachable = lost < room && (out.empty() || out.back().reachable);
        lost += s.cheapest_bet;
        out.push_back(s);
    }
    return out;
}

json progression_steps_json(const json& config) {
    json steps = json::array(), unreachable = json::array();
    for (const Step& s : progression_steps(config)) {
        // In whole cents, as every amount of the results outside their config.
        auto cents = [](double v) { return static_cast<std::int64_t>(std::llround(v * 100)); };
        steps.push_back({{"step", s.index},
                         {"multiplier", s.multiplier},
                         {"per_number_cents", cents(s.per_number)},
                         {"cheapest_bet_cents", cents(s.cheapest_bet)},
                         {"lost_by_then_cents", cents(s.lost_before)},
                         {"reachable", s.reachable}});
        if (!s.reachable) unreachable.push_back(s.index);
    }
    return {{"steps", steps}, {"unreachable", unreachable}};
}

namespace {

using nlohmann::json;

SweepAxis money_axis(const char* name, const std::string& text, Money RunConfig::*field, const char* option) {
    SweepAxis a{name, {}};
    for (const std::string& t : items(text, ",", option)) {
        const Money m = amount(t, option);
        a.values.push_back([m, field](RunConfig& c) {
            c.*field = m;
            return money_json(m);
        });
    }
    return a;
}

// Progressions compared are compared with flat stakes too, so the progression's own effect shows.
SweepAxis progression_axis(const std::string& text) {
    SweepAxis a{"progression", {}};
    std::vector<std::vector<Money>> alternatives;
    for (const std::string& t : items(text, "/", "--progression")) alternatives.push_back(parse_progression(t));
    const std::vector<Money> flat{Money::real(1.0)};
    if (alternatives.size() > 1 && std::find(alternatives.begin(), alternatives.end(), flat) == alternatives.end())
        alternatives.insert(alternatives.begin(), flat);
    for (const std::vector<Money>& p : alternatives) {
        a.values.push_back([p](RunConfig& c) {
            c.params.progression = p;
            json j = json::array();
            for (Money m : p) j.push_back(m.to_double());
            return j;
        });
    }
    return a;
}

SweepAxis count_axis(const char* name, const std::string& text, std::int64_t session::Params::*field, const char* option) {
    SweepAxis a{name, {}};
    for (const std::string& t : items(text, ",", option)) {
        const std::int64_t v = whole(t, option);
        a.values.push_back([v, field](RunConfig& c) {
            c.params.*field = v;
            return json(v);
        });
    }
    if (a.values.empty()) throw BadInput(std::string(option) + ": '" + text + "' holds no value");
    return a;
}

SweepAxis dummy_type_axis(const std::string& text) {
    SweepAxis a{"dummy_type", {}};
    for (const std::string& t : items(text, ",", "--dummy-type")) {
        const session::DummyKind d = dummy_type(t);
        a.values.push_back([d](RunConfig& c) {
            c.params.dummy_type = d;
            return json(placement::dummy_kind_name(d));
        });
    }
    if (a.values.empty()) throw BadInput("--dummy-type: '" + text + "' holds no value");
    return a;
}

SweepAxis mode_axis(const OptionTexts& texts) {
    SweepAxis a{"mode", {}};
    std::vector<std::string> modes = texts.mode.empty() ? std::vector<std::string>{texts.intersection ? "old" : "new"}
                                                        : items(texts.mode, ",", "--mode");
    if (modes.size() == 1 && modes[0] == "both") modes = {"new", "old"};
    if (modes.empty()) throw BadInput("--mode: '" + texts.mode + "' holds no value");
    for (const std::string& m : modes) {
        if (m != "new" && m != "old") throw BadInput("--mode: '" + m + "' is not new, old or both");
        const bool old = m == "old";
        a.values.push_back([old, m](RunConfig& c) {
            c.params.allow_intersection = old;
            return json(m);
        });
    }
    return a;
}

SweepAxis table_axis(const std::string& text) {
    SweepAxis a{"table", {}};
    for (const std::string& t : items(printable(text, "--table"), ",", "--table"))
        a.values.push_back([t](RunConfig& c) {
            c.table.name = t;
            return json(t);
        });
    if (a.values.empty()) throw BadInput("--table: '" + text + "' holds no value");
    return a;
}

}  // namespace

std::int64_t series_length(const std::string& text) {
    const std::int64_t length = whole(text, "--series");
    if (length < 1 || length > 1000000) throw BadInput("--series: '" + text + "' is not from 1 to 1000000");
    return length;
}

std::vector<SweepAxis> sweep_axes(const OptionTexts& texts) {
    // One at a time, in this order, so that the first value refused is the one named.
    std::vector<SweepAxis> axes;
    axes.push_back(money_axis("base_unit", texts.base_unit, &RunConfig::base_unit, "--base-unit"));
    axes.push_back(money_axis("balance", texts.balance, &RunConfig::balance, "--balance"));
    axes.push_back(money_axis("goal", texts.goal, &RunConfig::goal, "--goal"));
    axes.push_back(money_axis("max_loss", texts.max_loss, &RunConfig::max_loss, "--max-loss"));
    axes.push_back(progression_axis(texts.progression));
    axes.push_back(count_axis("wait", texts.wait, &session::Params::wait_n, "--wait"));
    axes.push_back(count_axis("dummy_every", texts.dummy_every, &session::Params::dummy_every, "--dummy-every"));
    axes.push_back(dummy_type_axis(texts.dummy_type));
    axes.push_back(mode_axis(texts));
    axes.push_back(table_axis(texts.table));
    return axes;
}

}  // namespace zarn::backtest
