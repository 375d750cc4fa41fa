// The exact solve's document and summary; its page is drawn with the others' (report.cpp).

#include <cmath>
#include <cstdio>

#include "backtest/analyses/exact.h"
#include "backtest/documents/report.h"
#include "backtest/engine/progress.h"

namespace zarn::backtest {

using nlohmann::json;

namespace {

// Scales a probability by 100 before formatting and appends the unit, so 0.5 is shown as 50 with "
// %".
std::string percent(double p) { return fixed(100.0 * p, 4) + " %"; }
// Cents are divided by 100: 12345 cents gives 123.45.
std::string money(double cents) { return fixed(cents / 100.0, 2); }

// The smallest net value with at least that share of the probability at or below it, as a run's quantiles.
Cents quantile(const std::map<Cents, double>& net, double share) {
    // Walks the map in ascending net order and accumulates probability. The 1e-12 slack lets a
    // share that is reached only up to rounding still count. For example, with probabilities 0.3,
    // 0.2 and 0.5 and a share of 0.5, the second value is returned even if the running sum reads
    // 0.49999999999999.
    double seen = 0;
    for (const auto& [v, p] : net) {
        seen += p;
        if (seen >= share - 1e-12) return v;
    }
    // If rounding leaves the total short of the share, the largest value is returned; an empty map
    // gives 0.
    return net.empty() ? 0 : net.rbegin()->first;
}

}  // namespace

std::function<void(const std::string&, bool)> exact_progress(bool quiet) {
    // An empty function means no progress at all, so output that is quiet or redirected gets no
    // rewritten lines.
    if (quiet || !stderr_is_terminal()) return {};
    return [](const std::string& stage, bool lasting) {
        // The line is rewritten in place; an estimate stays; an empty stage (solved) clears it.
        const std::size_t width = 100;
        // A stage is cut to 100 characters and padded with spaces to 100, so a short stage fully
        // covers a longer earlier one. A 30-character stage gets 70 spaces. Only non-lasting lines
        // end in a carriage return, so the next stage overwrites them.
        const std::string line = stage.substr(0, width);
        draw_status_line(line + std::string(width - line.size(), ' ') + (lasting ? "" : "\r"), lasting);
    };
}

json exact_document(const json& config, const ExactResult& r, const json& timing) {
    json outcomes = json::object(), exits = json::object();
    // Every category gets a probability. The Spin Cap entry also records whether its figure is
    // exact or only a bound.
    for (std::size_t i = 0; i < kCategoryNames.size(); ++i) outcomes[kCategoryNames[i]] = {{"probability", r.outcomes[i]}};
    outcomes["Spin Cap"]["exact"] = r.beyond_cap_exact;
    // Each exit carries the reports' words for it, so a page shows them without a second copy.
    for (std::size_t i = 0; i < kExitNames.size(); ++i)
        exits[kExitNames[i]] = {{"probability", r.exits[i]}, {"words", exit_words(i)}};
    // One pass over the distribution sums the mean and splits probability by sign. For example,
    // net {-500: 0.6, 0: 0.1, 1000: 0.3} gives mean 0, loss 0.6, even 0.1 and profit 0.3.
    double mean = 0, profit = 0, loss = 0, even = 0;
    json distribution = json::array();
    for (const auto& [v, p] : r.net) {
        mean += static_cast<double>(v) * p;
        (v > 0 ? profit : v < 0 ? loss : even) += p;
        distribution.push_back(json::array({v, p}));
    }
    json quantiles = json::object();
    // Quantiles are keyed by their percent as text. The summary reads the "50" entry as the
    // median.
    for (int q : kNetQuantiles) quantiles[std::to_string(q)] = quantile(r.net, q / 100.0);
    json curve = json::array();
    for (const auto& [b, p] : r.goal_curve) curve.push_back(json::array({b, p}));
    json doc = document_head("exact");
    doc.update(
        json{{"config", config},
             {"money", {{"profit", profit}, {"loss", loss}, {"even", even}}},
             {"outcomes", outcomes},
             {"exits", exits},
             {"net",
              {{"mean", mean},
               {"quantiles", quantiles},
               {"worst", r.net.empty() ? json(nullptr) : json(r.net.begin()->first)},
               {"best", r.net.empty() ? json(nullptr) : json(r.net.rbegin()->first)},
               {"distribution", distribution}}},
             {"spins",
              {{"mean", r.spins_mean},
               {"beyond_cap",
                {{"max_spins", config.value("max_spins", 0)}, {"probability", r.outcomes[4]}, {"exact", r.beyond_cap_exact}}}}},
             {"staked", {{"mean", r.staked_mean}}},
             {"returned", {{"mean", r.returned_mean}}},
             {"return_per_unit",
              {{"expected", r.staked_mean > 0 ? r.returned_mean / r.staked_mean : 0.0}, {"wheel", 36.0 / 37.0}}},
             {"goal_curve", curve},
             {"solve",
              {{"states", r.states},
               {"transient", r.transient},
               {"merged_phases", r.merged},
               {"balance_step", r.unit},
               {"iterations", r.iterations},
               {"unabsorbed", r.unabsorbed},
               {"goal_curve_bound", r.goal_bound}}},
             {"timing", timing}});
    return doc;
}

void write_exact_summary(std::ostream& out, const json& doc) {
    const json& c = doc.at("config");
    // Settings are printed as their JSON dumps, so texts keep their quotes and lists keep their
    // brackets.
    out << "zarn-backtest exact: one session on a fair single-zero wheel, solved as a Markov chain; "
        << (c.at("intersection").get<bool>() ? "old" : "new") << " mode, base unit " << c.at("base_unit").dump() << ", balance "
        << c.at("balance").dump() << ", goal " << c.at("goal").dump() << ", max loss " << c.at("max_loss").dump()
        << ", progression " << c.at("progression").dump() << ", wait " << c.at("wait") << ", dummies "
        << c.at("dummy_type").get<std::string>() << " every " << c.at("dummy_every") << ", at "
        << c.at("table").get<std::string>() << "\n";
    const json& m = doc.at("money");
    const json& net = doc.at("net");
    out << "Money: ends with a profit " << percent(m.at("profit").get<double>()) << ", with a loss "
        << percent(m.at("loss").get<double>()) << ", even " << percent(m.at("even").get<double>()) << "; mean result per session "
        << money(net.at("mean").get<double>()) << ", median "
        << money(static_cast<double>(net.at("quantiles").at("50").get<Cents>())) << "\n";
    // The spin cap is an outcome of its own only where the solve followed the sessions up to it.
    const bool capped = doc.at("spins").at("beyond_cap").at("exact").get<bool>();
    out << "How a session ends, by the strategy's record (probability, what it means):\n";
    for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
        const std::string name = kCategoryNames[i];
        if (name == "Spin Cap" && !capped) continue;
        // Names are padded to 12 columns so the percentages line up.
        out << "  " << name << std::string(12 - name.size(), ' ')
            << percent(doc.at("outcomes").at(name).at("probability").get<double>()) << "  " << outcome_words(i) << "\n";
    }
    out << "Exits (the rule that ends a session):";
    for (std::size_t i = 0; i < kExitNames.size(); ++i)
        if (std::string(kExitNames[i]) != "spin cap" || capped)
            out << " " << exit_words(i) << " " << percent(doc.at("exits").at(kExitNames[i]).at("probability").get<double>())
                << ";";
    out << "\n";
    const json& spins = doc.at("spins");
    const json& beyond = spins.at("beyond_cap");
    out << "Spins per session: mean " << fixed(spins.at("mean").get<double>(), 3) << "; lasting more than "
        << beyond.at("max_spins") << " spins: " << (beyond.at("exact").get<bool>() ? "" : "at most ")
        << beyond.at("probability").get<double>() << "\n";
    const json& rpu = doc.at("return_per_unit");
    out << "Per session: staked " << money(doc.at("staked").at("mean").get<double>()) << ", returned "
        << money(doc.at("returned").at("mean").get<double>()) << " on average: " << fixed(rpu.at("expected").get<double>(), 6)
        << " per unit staked (the wheel returns " << fixed(rpu.at("wheel").get<double>(), 6) << ")\n";
    const json& s = doc.at("solve");
    // balance_step is in cents and is shown as money. unabsorbed and goal_curve_bound are printed
    // as the error bounds the solve reports.
    out << "Solve: " << s.at("states") << " states (" << s.at("transient") << " that play on, balances in steps of "
        << money(static_cast<double>(s.at("balance_step").get<Cents>())) << ", " << s.at("merged_phases") << " phases merged), "
        << s.at("iterations") << " solver iterations; every probability within " << s.at("unabsorbed").get<double>()
        << " of the truth, the goal curve within " << s.at("goal_curve_bound").get<double>() << "\n";
    const json& t = doc.at("timing");
    // The time line appears only when timing is an object holding seconds; any other value leaves
    // it out.
    if (t.is_object() && t.contains("seconds")) out << "Time: " << fixed(t.at("seconds").get<double>(), 3) << " s\n";
}

}  // namespace zarn::backtest
