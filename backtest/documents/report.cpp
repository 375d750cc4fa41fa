/*
 * Builds the results documents and renders them as JSON, text, CSV and HTML. run_document,
 * series_document and sweep_document assemble JSON from tallies under a common head that gives
 * program, format and units. Every renderer except the per-session CSV rows reads only those JSON
 * documents, so a merged or reloaded document renders exactly as a fresh one does. Money is kept
 * in cents and divided by 100 for display, and a null figure shows as "-". The glossary, the
 * meanings of the record labels and the exit words are defined once here and shared by the text
 * and HTML pages.
 */
#include "backtest/documents/report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "backtest/analyses/exact.h"
#include "backtest/analyses/exact_series.h"
#include "backtest/documents/charts.h"
#include "backtest/engine/settings.h"

namespace zarn::backtest {

using charts::escape;
using nlohmann::json;

// printf-style rounding to a fixed number of decimals, e.g. fixed(2.345, 1) gives "2.3" and
// fixed(7, 0) gives "7".
std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

namespace {

// A figure in cents as currency, or "-" when there is none.
std::string money_of(const json& cents) {
    if (cents.is_null()) return "-";
    // Whole cents are formatted exactly by cents_text.
    if (cents.is_number_integer()) return cents_text(cents.get<std::int64_t>());
    // A fractional figure, such as a mean, is shown to the cent: 12345.6 cents reads "123.46".
    return fixed(cents.get<double>() / 100.0, 2);
}

// Integers print whole; other numbers print with the given decimals, e.g. a mean of 41.37 reads
// "41.4".
std::string number_of(const json& v, int digits = 1) {
    if (v.is_null()) return "-";
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    return fixed(v.get<double>(), digits);
}

std::string percent_of(const json& share) { return share.is_null() ? "-" : fixed(100.0 * share.get<double>(), 1); }

// CSV quoting: only a field holding a comma, a quote or a newline is wrapped in quotes.
std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string out = "\"";
    // An inner quote is doubled, so a"b becomes "a""b".
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A string is shown without its JSON quotes; any other value is shown as its JSON text, e.g. 2.5,
// true or null.
std::string value_text(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The config's "intersection" flag chooses the mode: true reads "old", false reads "new".
std::string mode_of(const json& config) { return config.at("intersection").get<bool>() ? "old" : "new"; }

}  // namespace

// ---- the JSON document --------------------------------------------------------------------------------

namespace {

// One unit for every document's money, said in it, the same in each: the settings keep the strategy's
// arguments as the options typed them (an int or a float, to the fraction of a cent), which whole cents
// could not hold.
json units_json() {
    // This goes into every document's head, so a reader of any file can tell which figures are in
    // cents and which are in typed currency units.
    return {{"amounts", "cents"},
            {"config", "currency units, as the options take them (base_unit, balance, goal, max_loss, chips, max_bets)"},
            {"settings",
             "an advice's settings and its rows' and candidates' base_unit, goal and max_loss: currency "
             "units, as the options take them"}};
}

}  // namespace

// kResultsFormat identifies the document layout. An empty kind leaves the "kind" key out
// altogether.
json document_head(const std::string& kind) {
    json head{{"program", "zarn-backtest"}, {"format", kResultsFormat}, {"units", units_json()}};
    // The head is built first and every other key is added after it.
    if (!kind.empty()) head["kind"] = kind;
    return head;
}

// The summary's keys are copied onto the top level. The keys assigned after it (money,
// progression_steps, counts, timing) replace any summary key of the same name.
json run_document(const json& config, const Tally& tally, const json& timing) {
    json doc = document_head();
    doc["config"] = config;
    const json summary = summary_json(tally);
    for (auto& [k, v] : summary.items()) doc[k] = v;
    // The balance stays an int or a float, exactly as the option was typed. to_cents converts it,
    // and if it yields nothing the money figures count from an opening balance of 0.
    const auto opening = to_cents(config.at("balance").is_number_integer()
                                      ? Money::integer(config.at("balance").get<std::int64_t>())
                                      : Money::real(config.at("balance").get<double>()));
    doc["money"] = money_figures_json(tally, opening ? opening->cents : 0);
    doc["progression_steps"] = progression_steps_json(config);
    doc["counts"] = counts_json(tally);
    doc["timing"] = timing;
    return doc;
}

// A planned run records how long planning took and how many sessions still fell back to the
// general engine; a general run records why it was general.
json engine_json(const RunOutput& out) {
    json e{{"name", out.planned ? "plan" : "general"}};
    if (out.planned) {
        e["plan_seconds"] = out.plan_seconds;
        e["sessions_on_general"] = out.sessions_on_general;
    } else {
        e["reason"] = out.general_reason;
    }
    return e;
}

// Builds the ordinary run document first, then adds the series figures. They use the opening
// balance read back from money, in cents, so both parts start from the same number.
json series_document(const json& config, const Tally& sessions, const SeriesTally& series, const json& timing) {
    json doc = run_document(config, sessions, timing);
    doc["series"] = series_summary_json(series, sessions, config.at("series").get<std::int64_t>(),
                                        doc.at("money").at("opening_balance").get<Cents>());
    doc["series_counts"] = series_counts_json(series);
    // Sessions open with the balance the one before left, so one opening balance means nothing here.
    doc["money"].erase("final_balance");
    return doc;
}

// The rate is 0 when no time was measured, so a zero-length run does not divide by zero. The
// per-thread rate is that rate divided evenly over the threads.
json timing_json(const RunOutput& out) {
    const double spins = static_cast<double>(out.tally.spins);
    const double rate = out.seconds > 0 ? spins / out.seconds : 0.0;
    json timing{{"seconds", out.seconds},
                {"threads", out.threads},
                {"spins_per_second", rate},
                {"spins_per_second_per_thread", rate / out.threads},
                {"engine", engine_json(out)}};
    return timing;
}

// ---- words -------------------------------------------------------------------------------------------

namespace {

// What each of the strategy's record labels means, in one line.
// (The record says "Won" at the goal, "Lost" only below the max loss, which the stop-loss rarely
// lets happen, "Tied" at exactly the opening balance and "Table Limit" for every other end.)
constexpr std::array<const char*, 5> kOutcomeMeaning = {
    "the balance reached the goal", "the balance ended beyond the max loss (the stop-loss rarely lets it)",
    "the balance ended exactly where it began",
    "the table's maximum, or a stop before a bet that would break the stop-loss: any other end",
    "cut after --max-spins results (or where a replayed file ran out)"};

// Each exit in words of its own, by kExitNames: the record's labels group them otherwise (its "Table
// Limit" holds the stops before a bet), so they never share a name.
constexpr std::array<const char*, session::kExitCount> kExitWords = [] {
    // The table is filled through exit_index, so each word lands at the index kExitNames gives its
    // exit, whatever the order of the enum.
    std::array<const char*, session::kExitCount> w{};
    w[session::exit_index(session::Exit::None)] = "cut by the spin cap";
    w[session::exit_index(session::Exit::StopLossBeforeBet)] = "stopped before a bet the stop-loss forbids";
    w[session::exit_index(session::Exit::GoalBeforeBet)] = "goal reached before a bet";
    w[session::exit_index(session::Exit::TableLimit)] = "a bet above the table's maximum";
    w[session::exit_index(session::Exit::MaxLoss)] = "fell to the max loss";
    w[session::exit_index(session::Exit::Goal)] = "goal reached";
    return w;
}();

// One entry of the glossary: the figure's name and its meaning, both shown as they are.
struct Term {
    std::string name, meaning;
};

// Every figure the summary and the pages show: one home for their explanations.
std::vector<Term> glossary() {
    // Both values are shown as whole numbers. The rate is the reciprocal of the false-alarm rate,
    // so it reads "1 run in N".
    const std::string pace = fixed(kLiveSecondsPerSpin, 0), rate = fixed(1.0 / kPayoutFalseAlarmRate, 0);
    return {
        {"profit / loss / even", "the share of sessions whose final balance is above, below or at the opening balance"},
        {"final balance", "the table's account at the end of a session; median: half the sessions end at or below it"},
        {"mean result",
         "the net result (final less opening balance) per session, per 100 spins, per hour at a live "
         "table's pace (" +
             pace + " s a spin, as the simulated host deals) and per unit staked"},
        {"net result", "the table's account at the end of a session less the opening balance"},
        {"interval", "[low, high]: the range that holds the true value with 95 % confidence (Wilson's for shares)"},
        {"spins played",
         "the strategy's own count of its spins, what every per-spin figure counts; a replay names "
         "beside it the results its table dealt (simhost's \"Spins dealt\") and the rows a trace "
         "holds, one per result after which the strategy showed its balance"},
        {"record label", "how the strategy's own record names the session's end (Won, Lost, Tied, Table Limit, Spin Cap)"},
        {"exit",
         "which of the strategy's rules ended the session: stopped before a bet the stop-loss forbids (the record "
         "calls it Table Limit), goal reached before a bet, a bet above the table's maximum (Table Limit too), fell "
         "to the max loss, goal reached, or cut by the spin cap"},
        {"spin cap",
         "the share of sessions cut after --max-spins results before any exit; above 1 % every figure "
         "describes cut sessions, and the report warns so"},
        {"quantile", "q %: the smallest value that q % of the sessions reach or stay below"},
        {"drawdown",
         "the deepest fall of the balance from its highest point in a session; it can exceed the max loss, "
         "which counts from the opening balance while the high can lie above it"},
        {"losing run", "the most results in a row that settled real bets as lost"},
        {"staked / returned", "the chips that met a result and what the table paid back for them, over all sessions"},
        {"return per unit staked", "what the table paid back per unit that met a result; a fair wheel returns 36/37"},
        {"table check",
         "whether the table's own account and the strategy's balance agree at the end of every session; "
         "short of funds: sessions in which the table refused a bet for lack of money"},
        {"payout check",
         "the evidence that the table pays other than a fair wheel; its alarm sounds on a correct table "
         "in at most 1 run in " +
             rate},
        {"series",
         "--series N: up to N sessions in a row on one bankroll, each from the balance the one before left; "
         "ruined: the bankroll fell below the max loss, so it could not fund the next session"},
        {"progression step",
         "step i's multiplier is applied at the i-th loss in a row; its stake per number is the "
         "base unit times the multipliers so far; least lost by then: the cheapest bets of those "
         "i losses added up"},
        {"unreachable step",
         "a step never read: the least lost by then is more than the goal plus the max loss, so no "
         "climb loses that often in a row and removing the step changes no session"},
    };
}

// A replay deals the file's results: the run's seed plays no part, the seed its host dealt them from
// (where the file names one) tells which session it was.
std::string replay_text(const json& c) {
    // The "results" key is the replayed file's name. results_seed is a string in the config, and
    // it is added only when the file named one.
    std::string s = "results replayed from " + c.at("results").get<std::string>();
    if (c.contains("results_seed")) s += " (its host dealt them from seed " + c.at("results_seed").get<std::string>() + ")";
    return s;
}

// Every key used here is read with at(), so a config lacking any of them throws nlohmann's
// out_of_range instead of printing a partial line.
std::string settings_text(const json& c) {
    auto list = [](const json& a) {
        std::string s;
        // Array elements are joined by commas with no spaces, as JSON text; a progression [1,2,4]
        // reads "1,2,4".
        for (const json& v : a) s += (s.empty() ? "" : ",") + v.dump();
        return s;
    };
    std::string s = mode_of(c) + " mode, base unit " + c.at("base_unit").dump() + ", balance " + c.at("balance").dump() +
                    ", goal " + c.at("goal").dump() + ", max loss " + c.at("max_loss").dump() + ", progression " +
                    list(c.at("progression")) + ", wait " + c.at("wait").dump() + ", dummies " +
                    c.at("dummy_type").get<std::string>() + " every " + c.at("dummy_every").dump() + "; table " +
                    c.at("table").get<std::string>() + ", chips " + list(c.at("chips")) + ", max bets " + list(c.at("max_bets")) +
                    ", history " + c.at("history").dump() + "; " +
                    (c.at("results").is_null() ? "seed " + c.at("seed").dump() : replay_text(c)) + ", sessions " +
                    c.at("sessions").dump() + ", max spins " + c.at("max_spins").dump();
    // The series length and the test payout appear only for runs that set them.
    if (c.contains("series")) s += ", series of " + c.at("series").dump() + " sessions (--sessions counts the series)";
    if (c.contains("test_straight_pays")) s += ", straight-ups pay " + c.at("test_straight_pays").dump() + ":1 (a test table)";
    return s;
}

// One setting of a run's "config" in words: {label, value}; an empty label for one not worth showing.
std::pair<std::string, std::string> setting_words(const std::string& key, const json& v) {
    auto list = [](const json& a) {
        std::string s;
        for (const json& x : a) s += (s.empty() ? "" : ",") + x.dump();
        return s;
    };
    static const std::pair<const char*, const char*> kLabels[] = {{"base_unit", "base unit"},
                                                                  {"balance", "balance"},
                                                                  {"goal", "goal"},
                                                                  {"max_loss", "max loss"},
                                                                  {"progression", "progression"},
                                                                  {"wait", "wait"},
                                                                  {"dummy_every", "dummies every"},
                                                                  {"dummy_type", "dummy type"},
                                                                  {"table", "table"},
                                                                  {"currency", "currency"},
                                                                  {"chips", "chips"},
                                                                  {"max_bets", "max bets"},
                                                                  {"seed", "seed"},
                                                                  {"results", "results file"},
                                                                  {"history", "history"},
                                                                  {"sessions", "sessions"},
                                                                  {"max_spins", "max spins"},
                                                                  {"series", "sessions in a row (series)"},
                                                                  {"test_straight_pays", "straight-ups pay (a test table)"},
                                                                  {"results_seed", "seed the results file was dealt from"}};
    // The mode is handled before the table because its JSON value is a bool, not the text the page
    // shows.
    if (key == "intersection") return {"mode", v.get<bool>() ? "old" : "new"};
    // An empty label tells every caller to skip the setting: a run that deals its own results has
    // no file to name.
    if (key == "results" && v.is_null()) return {};
    for (const auto& [k, label] : kLabels)
        if (key == k) return {label, v.is_array() ? list(v) : value_text(v)};
    // Keys missing from the label table are still shown, under their JSON name, so a new setting
    // never goes unseen.
    return {key, v.is_array() ? list(v) : value_text(v)};
}

// The settings every row of a sweep shares, in words.
std::string shared_settings_text(const json& rows) {
    // Walks the first row's config keys. A setting counts as shared only when every row has the
    // key with an equal value. With rows of wait 1 and wait 2, for example, wait is left out and
    // the rest of the settings are listed.
    std::string common;
    if (rows.empty()) return common;
    for (auto& [k, v] : rows[0].at("config").items()) {
        bool same = true;
        // A key missing from any row counts as not shared, just like a different value.
        for (const json& row : rows) same = same && row.at("config").contains(k) && row.at("config").at(k) == v;
        // Labelled through setting_words, so the sweep note and the settings table read alike.
        const auto [label, text] = setting_words(k, v);
        if (same && !label.empty()) common += (common.empty() ? "" : "; ") + label + " " + text;
    }
    return common;
}

// The share of sessions the spin cap cut; above 1 % the figures describe cut sessions and say so.
constexpr double kCutWarnShare = 0.01;

// Returns an empty string when no warning is due; callers print the warning only when it is
// non-empty.
std::string cut_warning(const json& doc) {
    const json& cap = doc.at("outcomes").at("Spin Cap");
    // A null share, or exactly 1 %, gives no warning. A share of 0.012 does, reading "1.2 % of the
    // sessions were cut ...".
    if (cap.at("share").is_null() || cap.at("share").get<double>() <= kCutWarnShare) return {};
    return percent_of(cap.at("share")) + " % of the sessions were cut by the spin cap (--max-spins " +
           doc.at("config").at("max_spins").dump() + ") before they ended: these figures describe cut sessions";
}

// Takes either a whole document or a sweep row that carries "config", or a bare config. It returns
// an empty string when no currency is set.
std::string currency_of(const json& doc) {
    // The fallback lets the function accept a bare config object as well as a whole document.
    const json& c = doc.contains("config") ? doc.at("config") : doc;
    return c.contains("currency") ? c.at("currency").get<std::string>() : std::string();
}

// Only a positive figure gets an explicit "+"; a negative one already carries its minus sign from
// money_of, and zero gets none.
std::string signed_money(const json& cents) {
    if (cents.is_null()) return "-";
    const double v = cents.get<double>();
    // A mean of 150.0 cents reads "+1.50".
    return (v > 0 ? "+" : "") + money_of(cents);
}

// One fixed-width line per share: the label padded to 30 columns, the percentage, its interval and
// the count. Each line ends in a newline so the caller can stream it as is.
std::string share_line(const char* label, const json& s, const char* noun = "sessions") {
    char line[200];
    std::snprintf(line, sizeof line, "  %-30s %6s %%  [%s, %s]  %lld %s\n", label, percent_of(s.at("share")).c_str(),
                  percent_of(s.at("low")).c_str(), percent_of(s.at("high")).c_str(),
                  static_cast<long long>(s.at("count").get<std::int64_t>()), noun);
    return line;
}

// Joins the unreachable step numbers, e.g. [4, 5] becomes "4, 5". It is empty when the document
// has no progression_steps or every step can be read.
std::string unreachable_text(const json& doc) {
    if (!doc.contains("progression_steps")) return {};
    std::string never;
    for (const json& i : doc.at("progression_steps").at("unreachable")) never += (never.empty() ? "" : ", ") + i.dump();
    return never;
}

// Which step each count of losses in a row reads, and the stake it leads to; the steps named never
// read are those progression_steps proves no session reaches.
std::string progression_text(const json& doc) {
    // The base unit comes from the config in currency units, while each step's stake comes from
    // the steps in cents; both end up shown with two decimals.
    const json& c = doc.at("config");
    const json& steps = doc.at("progression_steps").at("steps");
    // Zero losses reads the base unit itself; each step line then says how many losses in a row
    // lead to it.
    std::string s = "Progression (stake per number by losses in a row): 0 losses " + fixed(c.at("base_unit").get<double>(), 2) +
                    " (the base unit)";
    for (const json& st : steps) {
        const auto i = st.at("step").get<std::int64_t>();
        s += "; " + std::to_string(i) + (i == 1 ? " loss " : " losses ") + money_of(st.at("per_number_cents")) + " (step " +
             std::to_string(i) + ", x" + number_of(st.at("multiplier"), 2) + ")";
    }
    // With a wait greater than 0, a loss after the last step returns the strategy to waiting;
    // otherwise the last stake is kept.
    s += c.at("wait").get<std::int64_t>() > 0 ? "; after the last step a loss goes back to waiting"
                                              : "; after the last step the stake stays";
    // Any unreachable steps are named along with the goal and max loss that rule them out.
    const std::string never = unreachable_text(doc);
    if (never.empty()) {
        s += ". Every step can be read.\n";
    } else {
        s += ". Step(s) " + never + " are never read: the losses in a row before them cost more than the goal of " +
             c.at("goal").dump() + " plus the max loss of " + c.at("max_loss").dump() + ", so removing them changes nothing.\n";
    }
    return s;
}

// Empty when the document has no payout check, so callers can skip the line.
std::string payout_text(const json& doc) {
    if (!doc.contains("payout_check")) return {};
    const json& p = doc.at("payout_check");
    // With no chips staked there is no evidence to weigh, so only this note is shown.
    if (p.at("spins").get<std::int64_t>() == 0) return "Payout check: no chips met a result.";
    // The evidence and the alarm threshold are both powers of ten. A false-alarm rate of 0.001
    // would read "1 run in 1000".
    const std::string evidence = "evidence 10^" + fixed(p.at("log10_evidence").get<double>(), 1) + ", alarm at 10^" +
                                 fixed(p.at("alarm_at_log10").get<double>(), 0) +
                                 ", which a correct table reaches in at most 1 run in " +
                                 fixed(1.0 / p.at("false_alarm_rate").get<double>(), 0);
    if (p.at("suspect").get<bool>())
        return "Payout check: ALARM, the table " + p.at("direction").get<std::string>() + " than a fair wheel (" + evidence +
               ").";
    return "Payout check: no sign of a wrong payout (" + evidence + ").";
}

}  // namespace

// std::array::at throws out_of_range for an index past the table instead of reading beyond it.
const char* exit_words(std::size_t exit) { return kExitWords.at(exit); }
const char* outcome_words(std::size_t category) { return kOutcomeMeaning.at(category); }

// Lists the glossary terms, then each record label with its meaning.
std::string glossary_text() {
    std::string s = "What the figures mean:\n";
    for (const Term& t : glossary()) s += "  " + t.name + ": " + t.meaning + "\n";
    s += "Record labels:\n";
    // The label at index i is paired with kOutcomeMeaning[i], so the two tables must list the
    // labels in the same order.
    for (std::size_t i = 0; i < kCategoryNames.size(); ++i)
        s += std::string("  ") + kCategoryNames[i] + ": " + kOutcomeMeaning[i] + "\n";
    return s;
}

// The keys a reader looks for first come in this fixed order when present. The rest follow in the
// document's own order, which is alphabetical because nlohmann::json keeps its objects in a
// std::map.
std::vector<std::string> json_key_order(const json& doc) {
    static const char* const kLead[] = {"program", "format",   "units", "series",   "money",
                                        "config",  "sessions", "spins", "outcomes", "progression_steps"};
    std::vector<std::string> keys;
    for (const char* k : kLead)
        if (doc.contains(k)) keys.emplace_back(k);
    // The lead keys are skipped here, so each key is listed once.
    for (const auto& [k, v] : doc.items())
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    return keys;
}

// Copies the document into an ordered_json in json_key_order's order. ordered_json keeps insertion
// order, so the file follows that order with an indent of 2.
void write_json(std::ostream& out, const json& doc) {
    // Only the top level is reordered; nested objects keep the alphabetical order of the map.
    nlohmann::ordered_json o;
    for (const std::string& k : json_key_order(doc)) o[k] = doc.at(k);
    out << o.dump(2) << "\n";
}

// ---- text --------------------------------------------------------------------------------------------

namespace {

// The series block: ruin and being ahead counted over series, then the bankroll's mean and
// quantiles, the sessions played per series, and the mean result per session.
void write_series_lines(std::ostream& out, const json& doc, const std::string& cur) {
    const json& sr = doc.at("series");
    out << "The bankroll over " << sr.at("length") << " sessions in a row (in " << cur << ", from "
        << money_of(sr.at("opening_balance")) << "; " << sr.at("series") << " series):\n";
    out << share_line("ruined within them", sr.at("ruined"), "series");
    out << share_line("ahead after them", sr.at("ahead"), "series");
    const json& b = sr.at("bankroll");
    out << "  bankroll after them: mean " << money_of(b.at("mean")) << "; quantiles";
    // The quantiles are stored under their percentages as string keys, e.g. "50", so each value of
    // kNetQuantiles is turned into text before the lookup.
    for (int q : kNetQuantiles) out << " " << q << "% " << money_of(b.at("quantiles").at(std::to_string(q)));
    out << "\n  sessions played per series: mean " << number_of(sr.at("sessions_played").at("mean"), 2)
        << "; mean result per session " << signed_money(sr.at("mean_per_session")) << "\n";
}

// In a series document each session opens from where the one before left off, so the heading names
// no single opening balance.
void write_money_lines(std::ostream& out, const json& doc, const std::string& cur) {
    const json& m = doc.at("money");
    if (doc.contains("series")) out << "Per session (each from the balance the one before left):\n";
    else
        out << "The player's money (in " << cur << ", from an opening balance of " << money_of(m.at("opening_balance")) << "):\n";
    out << share_line("sessions ending with a profit", m.at("profit"));
    out << share_line("sessions ending with a loss", m.at("loss"));
    out << share_line("sessions ending even", m.at("even"));
    // series_document erases final_balance, so this line shows only for plain runs.
    if (m.contains("final_balance"))
        out << "  final balance: median " << money_of(m.at("final_balance").at("median")) << ", mean "
            << money_of(m.at("final_balance").at("mean")) << "\n";
    // The interval after the mean per session is that of the net result, from the top-level "net".
    const json& net = doc.at("net");
    out << "  mean result: " << signed_money(m.at("per_session")) << " per session [" << money_of(net.at("low")) << ", "
        << money_of(net.at("high")) << "], " << signed_money(m.at("per_100_spins")) << " per 100 spins, "
        << signed_money(m.at("per_hour")) << " per hour at a live table (" << number_of(m.at("seconds_per_spin"), 0)
        << " s a spin), ";
    const json& u = m.at("per_unit_staked");
    // A run that staked nothing has a null ratio and prints "-".
    out << (u.is_null() ? std::string("-") : fixed(u.get<double>(), 4)) << " per unit staked\n";
}

// The record's labels and the exits, each in its own words.
void write_ends_lines(std::ostream& out, const json& doc) {
    // Each record label gets its count, share, interval, mean result and meaning, followed by the
    // short-of-funds note and the exit counts.
    out << "How the sessions ended, by the strategy's record (share, 95 % interval, mean result):\n";
    for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
        const json& o = doc.at("outcomes").at(kCategoryNames[i]);
        char line[320];
        // Both the label and the meaning come from fixed tables. The 320-byte line holds the
        // widths used here together with the longest meaning.
        std::snprintf(line, sizeof line, "  %-12s %9lld  %6s %%  [%s, %s]  %10s  %s\n", kCategoryNames[i],
                      static_cast<long long>(o.at("count").get<std::int64_t>()), percent_of(o.at("share")).c_str(),
                      percent_of(o.at("low")).c_str(), percent_of(o.at("high")).c_str(),
                      signed_money(o.value("mean_net", json(nullptr))).c_str(), kOutcomeMeaning[i]);
        out << line;
    }
    // A missing short_of_funds counts as 0, so documents without it print no note.
    if (const std::int64_t s = doc.at("table_check").value("short_of_funds", std::int64_t{0}); s > 0)
        out << "  of these, " << s << " session(s) could not fund a bet the strategy placed: the table refused it, "
            << "so their record is not what the table paid\n";
    out << "Exits (the rule that ended each session):";
    // kExitWords is indexed like kExitNames, so each count is named in the words of its own exit.
    for (std::size_t i = 0; i < kExitNames.size(); ++i)
        out << " " << kExitWords[i] << " " << doc.at("exits").at(kExitNames[i]).get<std::int64_t>() << ";";
    out << "\n";
}

// Each distribution gets a mean and quantiles, the drawdown gets its tail, the losing run its
// longest, and the stakes their ratio to what a fair wheel returns.
void write_session_figures(std::ostream& out, const json& doc) {
    const json& net = doc.at("net");
    out << "Net result per session: mean " << money_of(net.at("mean")) << " [" << money_of(net.at("low")) << ", "
        << money_of(net.at("high")) << "]; quantiles";
    for (int q : kNetQuantiles) out << " " << q << "% " << money_of(net.at("quantiles").at(std::to_string(q)));
    out << "\n";
    const json& sp = doc.at("spins_per_session");
    out << "Spins per session: mean " << number_of(sp.at("mean")) << "; quantiles";
    for (int q : kNetQuantiles) out << " " << q << "% " << number_of(sp.at("quantiles").at(std::to_string(q)));
    out << "\n";
    const json& dd = doc.at("drawdown");
    out << "Deepest drawdown per session (from the session's high): mean " << money_of(dd.at("mean")) << ", 95% "
        << money_of(dd.at("q95")) << ", 99% " << money_of(dd.at("q99")) << ", worst " << money_of(dd.at("worst")) << "\n";
    const json& lr = doc.at("longest_losing_run");
    out << "Longest run of losing spins: mean " << number_of(lr.at("mean")) << ", longest " << number_of(lr.at("worst")) << "\n";
    const json& r = doc.at("return_per_unit");
    out << "Staked " << money_of(doc.at("staked")) << ", returned " << money_of(doc.at("returned"));
    // The ratio and its interval appear only when something was staked; otherwise the line stops
    // after the two totals.
    if (!r.at("realised").is_null()) {
        out << ": " << fixed(r.at("realised").get<double>(), 5) << " per unit staked [" << fixed(r.at("low").get<double>(), 5)
            << ", " << fixed(r.at("high").get<double>(), 5) << "], a fair wheel " << fixed(r.at("theory").get<double>(), 5);
    }
    out << "\n";
}

// The payout check comes first, then the table check, the table's findings, the funding note, the
// engine and the timing.
void write_table_lines(std::ostream& out, const json& doc) {
    const std::string payout = payout_text(doc);
    if (!payout.empty()) out << payout << "\n";
    const json& tc = doc.at("table_check");
    // Zero differing sessions is stated outright, so a check that passed is still reported.
    if (tc.at("sessions_differing").get<std::int64_t>() == 0) {
        out << "Table check: the table's own account and the strategy's balance agree in every session.\n";
    } else {
        out << "Table check: " << tc.at("sessions_differing") << " session(s) end with the strategy's balance differing "
            << "from the table's account, by " << money_of(tc.at("total_difference")) << " in all.\n";
    }
    std::string findings;
    // Only findings with a positive count are listed, as "name xN" and joined by commas, so a
    // clean table prints no line.
    for (auto& [k, v] : doc.at("table_findings").items())
        if (v.get<std::int64_t>() > 0)
            findings += (findings.empty() ? "" : ", ") + k + " x" + std::to_string(v.get<std::int64_t>());
    if (!findings.empty()) out << "Table findings: " << findings << "\n";
    // This repeats the funding note of the record section, so the table section names it too.
    if (const std::int64_t s = tc.value("short_of_funds", std::int64_t{0}); s > 0)
        out << "Short of funds: " << s << " session(s) could not fund a bet the strategy placed\n";
    const json& t = doc.at("timing");
    // Timing may be something other than an object, and a merged document's timing may lack engine
    // or seconds, so each key is checked before use.
    if (t.is_object() && t.contains("engine")) write_engine_line(out, t.at("engine"));
    if (t.is_object() && t.contains("seconds")) {
        out << "Time: " << fixed(t.at("seconds").get<double>(), 2) << " s, "
            << fixed(t.at("spins_per_second").get<double>() / 1e6, 2) << " M spins/s on " << t.at("threads") << " thread(s)\n";
    }
}

}  // namespace

// The lines follow a fixed order: header, settings, the cut warning, series, money, record and
// exits, progression, per-session figures, then the table.
void write_summary(std::ostream& out, const json& doc) {
    const std::string cur = currency_of(doc);
    // Spins played: the results the sessions read and settled, which is what every per-spin figure counts.
    out << "zarn-backtest: " << doc.at("sessions") << " sessions, " << doc.at("spins") << " spins played\n";
    out << "Settings: " << settings_text(doc.at("config")) << "\n";
    if (const std::string w = cut_warning(doc); !w.empty()) out << "Warning: " << w << "\n";
    if (doc.contains("series")) write_series_lines(out, doc, cur);
    if (doc.contains("money")) write_money_lines(out, doc, cur);
    write_ends_lines(out, doc);
    if (doc.contains("progression_steps")) out << progression_text(doc);
    write_session_figures(out, doc);
    write_table_lines(out, doc);
}

// Three forms are printed. "mixed" is used when a sweep planned some rows, "plan" names any
// sessions that fell back, and anything else, including a missing name, counts as general.
void write_engine_line(std::ostream& out, const json& engine) {
    const std::string name = engine.value("name", "");
    if (name == "mixed") {
        out << "Engine: compiled plan for " << engine.value("planned_rows", std::int64_t{0})
            << " combination(s), the general engine for the others (" << engine.value("reason", std::string()) << ")\n";
    } else if (name == "plan") {
        out << "Engine: compiled plan";
        // A missing key reads as 0, so a planned engine without the count prints no note.
        const std::int64_t general = engine.value("sessions_on_general", std::int64_t{0});
        if (general > 0)
            out << " (" << general
                << " session(s) on the general engine: the table would have refused a click for lack of funds)";
        out << "\n";
    } else {
        out << "Engine: general (" << engine.value("reason", std::string("asked for")) << ")\n";
    }
}

// The column order must match the fields write_row_csv writes for each row.
void write_rows_csv_header(std::ostream& out) {
    out << "session,outcome,final_balance,spins,net,deepest_drawdown,longest_losing_run,staked,returned,"
           "table_balance,difference\n";
}

// The outcome is the category's name. The last column is the final balance less the table's
// account, which is zero when the two agree.
void write_row_csv(std::ostream& out, const SessionRow& r) {
    out << r.session << ',' << kCategoryNames[static_cast<std::size_t>(r.category)] << ',' << cents_text(r.final_balance) << ','
        << r.spins << ',' << cents_text(r.net) << ',' << cents_text(r.drawdown) << ',' << r.losing_run << ','
        << cents_text(r.staked) << ',' << cents_text(r.returned) << ',' << cents_text(r.table_balance) << ','
        << cents_text(r.final_balance - r.table_balance) << '\n';
}

void write_rows_csv(std::ostream& out, const std::vector<SessionRow>& rows) {
    write_rows_csv_header(out);
    for (const SessionRow& r : rows) write_row_csv(out, r);
}

// ---- sweeps ------------------------------------------------------------------------------------------

json paired_json(const Paired& p) {
    // The paired differences to the first row, kept as a session count, a sum and a sum of
    // squares. Counts of 0 give no mean or interval at all.
    json out{{"sessions", p.sessions}};
    if (p.sessions > 0) {
        // The mean of the differences is their sum divided by the number of sessions.
        const double n = static_cast<double>(p.sessions), mean = p.sum.to_double() / n;
        // The sample variance is (Σx² − n·mean²)/(n−1), held at 0 or above so rounding cannot make
        // it negative. A single session has variance 0. Example: n 4, sum 8, squares 20 gives mean
        // 2 and variance (20 − 16)/3 ≈ 1.33.
        const double var = p.sessions > 1 ? std::max(0.0, (p.squares.to_double() - n * mean * mean) / (n - 1)) : 0.0;
        // The interval's half-width is kZ95 times the standard error, sqrt(var/n); with the
        // example's figures that is kZ95 × 0.577.
        const double half = kZ95 * std::sqrt(var / n);
        out["mean"] = mean;
        out["low"] = mean - half;
        out["high"] = mean + half;
    }
    // The sum and the squares are stored as text, so paired_from_json reads back the same Wide
    // values and shards can be combined from them.
    out["counts"] = {{"sessions", p.sessions}, {"sum", p.sum.str()}, {"squares", p.squares.str()}};
    return out;
}

// The inverse of paired_json's counts: it reads only "counts", since the mean and interval can be
// derived from them again.
Paired paired_from_json(const json& j) {
    const json& c = j.at("counts");
    Paired p;
    p.sessions = c.at("sessions").get<std::int64_t>();
    const auto sum = Wide::parse(c.at("sum").get<std::string>()), squares = Wide::parse(c.at("squares").get<std::string>());
    // A negative count, or a sum that does not parse, is refused with an error message.
    if (p.sessions < 0 || !sum || !squares) throw std::runtime_error("a difference to the first row that is no count");
    p.sum = *sum;
    p.squares = *squares;
    return p;
}

// Each row's document is moved into the list, minus program, format and timing, which the sweep
// holds only once at its top level.
json sweep_document(const std::vector<std::string>& axes, std::vector<SweepRow> rows, const json& timing) {
    json list = json::array();
    for (SweepRow& r : rows) {
        json row{{"combination", std::move(r.combination)}};
        for (auto& [k, v] : r.doc.items())
            if (k != "program" && k != "format" && k != "timing") row[k] = std::move(v);
        // Resets the row's document once it has been moved, so the source rows and the list are
        // not both held in full.
        r.doc = json();
        // Only rows that carry a paired difference get difference_to_first.
        if (r.paired) row["difference_to_first"] = paired_json(*r.paired);
        list.push_back(row);
    }
    json doc = document_head();
    doc["sweep"] = axes;
    doc["rows"] = list;
    doc["timing"] = timing;
    return doc;
}

namespace {

// The sweep's axes, the config keys that vary, in the order given.
std::vector<std::string> axes_of(const json& sweep) { return sweep.at("sweep").get<std::vector<std::string>>(); }

// "base unit 1, wait 2, mode old", in the order of the sweep's axes.
std::string combination_text(const json& combination, const std::vector<std::string>& axes) {
    // With axes base_unit, wait and intersection this reads "base unit 1, wait 2, mode old". With
    // no axes it reads "(one combination)".
    std::string s;
    for (const std::string& a : axes) {
        const auto [label, text] = setting_words(a, combination.at(a));
        s += (s.empty() ? "" : ", ") + label + " " + text;
    }
    return s.empty() ? "(one combination)" : s;
}

// "1 / 2 / old": the values alone, for a chart's axis.
std::string combination_label(const json& combination, const std::vector<std::string>& axes) {
    // The values joined by " / ", or "all" when there are no axes.
    std::string s;
    for (const std::string& a : axes) s += (s.empty() ? "" : " / ") + value_text(combination.at(a));
    return s.empty() ? "all" : s;
}

}  // namespace

namespace {

// Whether two rows' counts are equal but for the sessions they cover: then they played the very same
// sessions. Compared in place, as a copy of every row's counts would hold as much again as the rows.
bool same_counts(const json& a, const json& b) {
    const json &x = a.at("counts"), &y = b.at("counts");
    if (x.is_string() || y.is_string()) return x == y;  // compact rows (sweep_rows.h): the text of those counts
    // The key counts are compared without "ranges", so one document having a ranges key and the
    // other not does not make them differ.
    if (x.size() - x.count("ranges") != y.size() - y.count("ranges")) return false;
    for (const auto& [k, v] : x.items()) {
        if (k == "ranges") continue;
        // Each key of x other than ranges must appear in y with an equal value.
        const auto at = y.find(k);
        if (at == y.end() || *at != v) return false;
    }
    return true;
}

}  // namespace

// One line per row. The session count is taken from the first row, as every row of a sweep runs
// the same number.
void write_sweep_summary(std::ostream& out, const json& sweep) {
    const json& rows = sweep.at("rows");
    out << "zarn-backtest sweep: " << rows.size() << " combinations";
    // The session count and the shared settings are taken from the first row, so they are printed
    // only when a row exists.
    if (!rows.empty()) out << " of " << rows[0].at("sessions") << " sessions each";
    out << "\n";
    if (!rows.empty()) out << "Settings all rows share: " << shared_settings_text(rows) << "\n";
    const auto axes = axes_of(sweep);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const json& row = rows[i];
        const json& won = row.at("outcomes").at("Won");
        const json& net = row.at("net");
        out << "  " << combination_text(row.at("combination"), axes);
        // Rows with money show profit, loss and the result per session; rows without money fall
        // back to the record's Won share and the net mean.
        if (row.contains("money")) {
            const json& m = row.at("money");
            out << ": profit " << percent_of(m.at("profit").at("share")) << " %, loss " << percent_of(m.at("loss").at("share"))
                << " %, mean result " << signed_money(m.at("per_session")) << " per session [" << money_of(net.at("low")) << ", "
                << money_of(net.at("high")) << "], " << signed_money(m.at("per_hour")) << " per hour; record: won "
                << percent_of(won.at("share")) << " %";
        } else {
            out << ": won " << percent_of(won.at("share")) << " % [" << percent_of(won.at("low")) << ", "
                << percent_of(won.at("high")) << "], net mean " << money_of(net.at("mean")) << " [" << money_of(net.at("low"))
                << ", " << money_of(net.at("high")) << "]";
        }
        out << ", spins mean " << number_of(row.at("spins_per_session").at("mean")) << ", drawdown 95% "
            << money_of(row.at("drawdown").at("q95")) << ", spin cap "
            << percent_of(row.at("outcomes").at("Spin Cap").at("share")) << " %";
        if (const std::string w = cut_warning(row); !w.empty()) out << "; WARNING: " << w;
        const std::string never = unreachable_text(row);
        if (!never.empty()) out << "; step(s) " << never << " never read";
        // The first earlier row with the same counts is named. Each row is compared with all the
        // rows before it.
        for (std::size_t j = 0; j < i; ++j)
            if (same_counts(rows[j], rows[i])) {
                out << "; the same sessions as the row of " << combination_text(rows[j].at("combination"), axes);
                break;
            }
        // difference_to_first carries a mean only when it covers at least one session.
        if (row.contains("difference_to_first") && row.at("difference_to_first").contains("mean")) {
            const json& d = row.at("difference_to_first");
            out << "; net vs the first row " << money_of(d.at("mean")) << " [" << money_of(d.at("low")) << ", "
                << money_of(d.at("high")) << "] on the same sessions";
        }
        out << "\n";
    }
    const json& t = sweep.at("timing");
    if (t.is_object() && t.contains("engine")) write_engine_line(out, t.at("engine"));
}

// One header line, then one line per row: the axis values, sessions and spins, three columns per
// record label, then the net, spin, drawdown, return and table figures.
void write_sweep_csv(std::ostream& out, const json& sweep) {
    const auto axes = sweep.at("sweep").get<std::vector<std::string>>();
    for (const std::string& a : axes) out << csv_field(a) << ',';
    out << "sessions,spins";
    for (const char* name : kCategoryNames) {
        std::string n = name;
        // Spaces are replaced, so "Spin Cap" becomes the columns Spin_Cap_share, Spin_Cap_low and
        // Spin_Cap_high.
        std::replace(n.begin(), n.end(), ' ', '_');
        out << ',' << n << "_share," << n << "_low," << n << "_high";
    }
    out << ",net_mean,net_low,net_high,spins_mean,drawdown_q95,drawdown_worst,realised_return,theory_return,"
           "table_differences\n";
    // A null figure becomes an empty CSV field; any other value is written as its JSON text.
    auto num = [](const json& v) { return v.is_null() ? std::string() : v.dump(); };
    for (const json& row : sweep.at("rows")) {
        for (const std::string& a : axes) out << csv_field(value_text(row.at("combination").at(a))) << ',';
        out << row.at("sessions") << ',' << row.at("spins");
        for (const char* name : kCategoryNames) {
            const json& o = row.at("outcomes").at(name);
            out << ',' << num(o.at("share")) << ',' << num(o.at("low")) << ',' << num(o.at("high"));
        }
        const json& net = row.at("net");
        // Money columns are in currency units through money_of, while shares and ratios are
        // written as raw fractions.
        out << ',' << money_of(net.at("mean")) << ',' << money_of(net.at("low")) << ',' << money_of(net.at("high")) << ','
            << num(row.at("spins_per_session").at("mean")) << ',' << money_of(row.at("drawdown").at("q95")) << ','
            << money_of(row.at("drawdown").at("worst")) << ',' << num(row.at("return_per_unit").at("realised")) << ','
            << num(row.at("return_per_unit").at("theory")) << ',' << row.at("table_check").at("sessions_differing") << '\n';
    }
}

// ---- HTML and SVG ------------------------------------------------------------------------------------

namespace {

// Green for profit, red for loss, grey for even, blue for money distributions and orange for
// drawdowns, used throughout the charts.
constexpr const char* kProfit = "#2e7d32";
constexpr const char* kLoss = "#c62828";
constexpr const char* kEven = "#757575";
constexpr const char* kMoney = "#1565c0";
constexpr const char* kDrawdown = "#ef6c00";

// A positive value is green, a negative one red, and exactly 0 is grey.
const char* colour_of(double v) { return v > 0 ? kProfit : v < 0 ? kLoss : kEven; }

// Inline CSS, so each page is a single file. The .loss and .profit classes are the ones cell()
// adds to figures.
const char* kStyle =
    "body{font-family:sans-serif;margin:24px;color:#222;background:#fafafa;max-width:1100px}\n"
    "figure{margin:0 8px 12px 0;background:#fff;border:1px solid #ddd;display:inline-block;vertical-align:top}\n"
    "table{border-collapse:collapse;margin-bottom:24px}td,th{border:1px solid #ccc;padding:3px 8px;font-size:13px;"
    "text-align:left}\n.num{text-align:right;white-space:nowrap}.loss{color:#c62828}.profit{color:#2e7d32}\n"
    ".headline td{font-size:18px}.headline th{font-size:14px;font-weight:normal}\n"
    "dt{font-weight:bold;margin-top:6px}footer{margin-top:32px;color:#666;font-size:12px}\n"
    ".note{color:#555;font-size:13px}pre{white-space:pre-wrap}.partial{background:#fff3e0;border:1px solid #ef6c00;"
    "padding:6px 10px}\n";

// The title is escaped for both the <title> and the <h1>.
std::string page_head(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + escape(title) +
           "</title>\n<style>\n" + kStyle + "</style>\n</head>\n<body>\n<h1>" + escape(title) + "</h1>\n";
}

// A partial result (a run stopped early, a merge of some shards) says so before any figure, as its
// summary and JSON do: the sessions it covers of those the run was asked for.
bool is_partial(const json& doc) { return doc.contains("partial") && doc.at("partial") == true; }

// doc decides whether the page is partial. counted gives the sessions covered and the config's
// requested total; a sweep passes its first row here.
std::string partial_note(const json& doc, const json& counted) {
    if (!is_partial(doc)) return {};
    return "<p class=\"partial\"><strong>Partial result:</strong> it covers " +
           std::to_string(counted.at("sessions").get<std::int64_t>()) + " of the " +
           std::to_string(counted.at("config").at("sessions").get<std::int64_t>()) +
           " sessions of the run (it was stopped early, or some shards were not merged); every figure on this page "
           "is of those sessions alone.</p>\n";
}

// Added to the page title, so a partial page says so in its heading as well.
std::string partial_title(const json& doc) { return is_partial(doc) ? " (partial)" : ""; }

// A figure cell that carries its JSON value, so what the page shows can be checked against the JSON.
std::string cell(const std::string& key, const json& value, const std::string& text, const char* cls = "num") {
    // The class starts as "num" and may gain a colour.
    std::string c = cls;
    // Keys naming a per-figure or a mean_net are coloured by sign: for example money.per_session
    // of -120 gets "num loss".
    if (value.is_number() && (key.find("per_") != std::string::npos || key.find("mean_net") != std::string::npos))
        c += value.get<double>() < 0 ? " loss" : value.get<double>() > 0 ? " profit" : "";
    // The share of losing sessions or ruined series is red whatever its size.
    if (key.find(".loss.") != std::string::npos || key.find(".ruined.") != std::string::npos) c += " loss";
    // data-key and data-value carry the JSON path and the exact JSON value, both escaped, next to
    // the rounded text that is shown.
    return "<td class=\"" + c + "\" data-key=\"" + escape(key) + "\" data-value=\"" + escape(value.dump()) + "\">" +
           escape(text) + "</td>";
}

// Two cells: the share carrying its JSON value, and then its interval, e.g. "12.3 – 14.1 %".
std::string share_cells(const std::string& key, const json& s) {
    return cell(key + ".share", s.at("share"), percent_of(s.at("share")) + " %") + "<td class=\"num\">" +
           percent_of(s.at("low")) + " – " + percent_of(s.at("high")) + " %</td>";
}

// Built from the same glossary() as the text summary, so both explain the figures in the same
// words.
std::string glossary_html() {
    std::string s = "<h2>What the figures mean</h2>\n<dl>\n";
    for (const Term& t : glossary()) s += "<dt>" + escape(t.name) + "</dt><dd>" + escape(t.meaning) + "</dd>\n";
    s += "</dl>\n";
    return s;
}

// Timing with seconds but no spin rate is an exact solve, timing with a rate is a simulation, and
// merged timing gives only the number of parts. Any other timing leaves the footer empty.
std::string footer_html(const json& timing) {
    std::string s = "<footer>";
    // The exact solve's timing has no spin rate, so its footer says "Solved".
    if (timing.is_object() && timing.contains("seconds") && !timing.contains("spins_per_second")) {
        s += "Solved in " + fixed(timing.at("seconds").get<double>(), 2) + " s.";
    } else if (timing.is_object() && timing.contains("seconds")) {
        s += "Played in " + fixed(timing.at("seconds").get<double>(), 2) + " s, " +
             fixed(timing.at("spins_per_second").get<double>() / 1e6, 2) + " M spins/s on " + timing.at("threads").dump() +
             " thread(s) of a machine with " + std::to_string(std::max(1u, std::thread::hardware_concurrency())) +
             " core(s). The figures above do not depend on the machine.";
    } else if (timing.is_object() && timing.contains("merged_from")) {
        s += "Merged from " + std::to_string(timing.at("merged_from").size()) + " results; their timings are in the JSON.";
    }
    return s + "</footer>\n";
}

// One table row per setting that setting_words labels, in the config's key order; keys in skip are
// left out.
std::string settings_table(const json& config, const std::vector<std::string>& skip = {}) {
    std::string s = "<table class=\"settings\">\n";
    for (auto& [k, v] : config.items()) {
        if (std::find(skip.begin(), skip.end(), k) != skip.end()) continue;
        const auto [label, text] = setting_words(k, v);
        if (!label.empty()) s += "<tr><th>" + escape(label) + "</th><td>" + escape(text) + "</td></tr>\n";
    }
    return s + "</table>\n";
}

// Bins on round edges over a histogram of cents, in currency units.
std::vector<charts::Bin> money_bins(const json& pairs, const char* colour) {
    // Assumes the pairs are [value in cents, count] sorted by value, since the first and last
    // pairs give the range.
    std::vector<charts::Bin> bins;
    // No pairs means no bins at all, rather than one empty bin.
    if (pairs.empty()) return bins;
    const double lo = pairs.front().at(0).get<double>() / 100, hi = pairs.back().at(0).get<double>() / 100;
    // The width is at least 0.01, one cent, so a histogram of a single value still gets a width.
    const double w = std::max(0.01, charts::bin_width(lo, hi, 30));
    // The bins start on a round multiple of the width. For a range of -50 to 120 and a width of
    // 10, the first bin starts at -50 and there are floor(170/10)+1 = 18 bins.
    const double first = std::floor(lo / w) * w;
    // The 1e-9 keeps a value lying exactly on an edge from rounding down into the bin before it.
    const std::size_t count = static_cast<std::size_t>(std::floor((hi - first) / w + 1e-9)) + 1;
    for (std::size_t i = 0; i < count; ++i) {
        const double from = first + w * static_cast<double>(i);
        bins.push_back(charts::Bin{from, from + w, 0, colour});
    }
    for (const json& p : pairs) {
        const double v = p.at(0).get<double>() / 100;
        // Each value goes into its bin. The clamp keeps the highest value inside the last bin.
        const auto i = std::min(count - 1, static_cast<std::size_t>(std::floor((v - first) / w + 1e-9)));
        bins[i].count += p.at(1).get<double>();
    }
    return bins;
}

// Bins below the pivot in the losing colour, above it in the winning one: money lost reads as lost.
std::vector<charts::Bin> by_side(std::vector<charts::Bin> bins, double pivot) {
    // A bin lying wholly at or below the pivot is red and one wholly at or above it is green. A
    // bin that straddles the pivot is grey.
    for (charts::Bin& b : bins) b.colour = b.to <= pivot ? kLoss : b.from >= pivot ? kProfit : kEven;
    return bins;
}

// Draws the balance bands at 5/95 and 25/75 %, a few sample paths, the median, and a line at the
// opening balance. A null sample draws nothing.
std::string fan_chart(const json& sample, const std::string& cur) {
    // A document with no balance sample gives no chart at all.
    if (sample.is_null()) return {};
    std::vector<double> x;
    for (const json& s : sample.at("spins")) x.push_back(s.get<double>());
    auto series = [&](const json& a) {
        std::vector<double> v;
        for (const json& c : a) v.push_back(c.get<double>() / 100);
        return v;
    };
    const json& b = sample.at("bands");
    // The y range covers the outer bands and every path. The inner bands lie within the outer
    // ones, so they are not scanned.
    double lo = 1e300, hi = -1e300;
    for (const char* q : {"5", "95"})
        for (double v : series(b.at(q))) lo = std::min(lo, v), hi = std::max(hi, v);
    std::vector<charts::Line> paths;
    for (const json& p : sample.at("paths")) {
        const auto v = series(p);
        for (double y : v) lo = std::min(lo, y), hi = std::max(hi, y);
        // Only the first path carries a legend label, so the sample paths appear once in the
        // legend.
        paths.push_back(charts::Line{x, v, "#555555", 0.8, false, paths.empty() ? "a few of the sessions" : ""});
    }
    // Opaque fills of two clearly different tints: the legend's swatch is the colour the band shows.
    std::vector<charts::Band> bands{{x, series(b.at("5")), series(b.at("95")), "#bbdefb", 1.0, "5 % to 95 % of the sessions"},
                                    {x, series(b.at("25")), series(b.at("75")), "#64b5f6", 1.0, "25 % to 75 %"}};
    // The median is drawn last and heaviest, above the bands and the paths.
    paths.push_back(charts::Line{x, series(b.at("50")), "#0d47a1", 2.5, false, "median"});
    const std::int64_t n = sample.at("sessions").get<std::int64_t>();
    // The title says "all" only when the sample covers every session, and otherwise "the first N".
    const bool all = sample.value("all_sessions", false);
    charts::Frame f{"Balance spin by spin, " + (all ? "all " + std::to_string(n) : "the first " + std::to_string(n)) +
                        " sessions",
                    "spin (an ended session keeps its final balance)", "balance (" + cur + ")"};
    // The opening balance marked, so that a glance tells ahead from behind: every session starts there.
    if (!x.empty()) {
        // The opening balance is taken as the median's first point.
        const double opening = series(b.at("50")).front();
        paths.push_back(charts::Line{{x.front(), x.back()}, {opening, opening}, kEven, 1, false, "the opening balance"});
    }
    // The x axis runs from spin 0 to the last sampled spin; an empty sample gets a range of 0 to
    // 1.
    std::string svg = charts::lines(f, bands, paths, 0, x.empty() ? 1 : x.back(), lo, hi);
    return "<figure class=\"fan\">" + svg + "</figure>\n";
}

// The cumulative share of sessions at or below each net result, built from the sorted [cents,
// count] pairs. Nothing is drawn without pairs or sessions.
std::string cdf_chart(const json& net_pairs, std::int64_t sessions, const std::string& cur) {
    if (net_pairs.empty() || sessions <= 0) return {};
    std::vector<double> x, y;
    double seen = 0;
    for (const json& p : net_pairs) {
        const double v = p.at(0).get<double>() / 100;
        // A first point at 0 % is added at the lowest value, so the curve climbs from the bottom.
        if (x.empty()) {
            x.push_back(v);
            y.push_back(0);
        }
        seen += p.at(1).get<double>();
        x.push_back(v);
        // Example: pairs (-500, 3) and (0, 1) with 4 sessions give the points (-5, 0), (-5, 75)
        // and (0, 100).
        y.push_back(100.0 * seen / static_cast<double>(sessions));
    }
    charts::Frame f{"Sessions ending at or below each result", "net result per session (" + cur + ")", "% of sessions"};
    return "<figure>" + charts::lines(f, {}, {charts::Line{x, y, kMoney, 2, true, ""}}, x.front(), x.back(), 0, 100) +
           "</figure>\n";
}

// The headline table for the series, then a histogram of the bankroll, split in colour at the
// opening bankroll and marked there.
void series_html(std::ostream& out, const json& doc, const std::string& cur) {
    const json& s = doc.at("series");
    // The cell keys follow the JSON paths, e.g. "series.ruined.share", so cell() can colour ruin
    // red.
    out << "<h2>The bankroll over " << s.at("length") << " sessions in a row</h2>\n<table class=\"headline\">\n"
        << "<tr><th>ruined within them</th>" << share_cells("series.ruined", s.at("ruined")) << "</tr>\n"
        << "<tr><th>ahead after them</th>" << share_cells("series.ahead", s.at("ahead")) << "</tr>\n"
        << "<tr><th>median bankroll after them (" << escape(cur) << ")</th>"
        << cell("series.bankroll.quantiles.50", s.at("bankroll").at("quantiles").at("50"),
                money_of(s.at("bankroll").at("quantiles").at("50")))
        << "<td></td></tr>\n<tr><th>mean bankroll after them</th>"
        << cell("series.bankroll.mean", s.at("bankroll").at("mean"), money_of(s.at("bankroll").at("mean"))) << "<td></td></tr>\n"
        << "</table>\n<figure>"
        << charts::histogram({"Bankroll after " + s.at("length").dump() + " sessions in a row", "bankroll (" + cur + ")",
                              "series"},
                             by_side(money_bins(doc.at("series_counts").at("bankroll"), kMoney),
                                     s.at("opening_balance").get<double>() / 100),
                             {{s.at("opening_balance").get<double>() / 100, "opening bankroll"}})
        << "</figure>\n";
}

// The same figures as write_money_lines, as a table of cells that carry their JSON values.
void money_html(std::ostream& out, const json& doc, const std::string& cur) {
    const json& m = doc.at("money");
    out << (doc.contains("series") ? "<h2>Per session</h2>\n" : "<h2>The player's money</h2>\n") << "<table class=\"headline\">\n"
        << "<tr><th>sessions ending with a profit</th>" << share_cells("money.profit", m.at("profit")) << "</tr>\n"
        << "<tr><th>sessions ending with a loss</th>" << share_cells("money.loss", m.at("loss")) << "</tr>\n"
        << "<tr><th>sessions ending even</th>" << share_cells("money.even", m.at("even")) << "</tr>\n";
    // Series documents have no final_balance, so these rows appear only for plain runs.
    if (m.contains("final_balance"))
        out << "<tr><th>median final balance (" << escape(cur) << ", from " << money_of(m.at("opening_balance")) << ")</th>"
            << cell("money.final_balance.median", m.at("final_balance").at("median"),
                    money_of(m.at("final_balance").at("median")))
            << "<td></td></tr>\n<tr><th>mean final balance</th>"
            << cell("money.final_balance.mean", m.at("final_balance").at("mean"), money_of(m.at("final_balance").at("mean")))
            << "<td></td></tr>\n";
    out << "<tr><th>mean result per session</th>"
        << cell("money.per_session", m.at("per_session"), signed_money(m.at("per_session"))) << "<td class=\"num\">"
        << money_of(doc.at("net").at("low")) << " – " << money_of(doc.at("net").at("high")) << "</td></tr>\n"
        << "<tr><th>per 100 spins</th>" << cell("money.per_100_spins", m.at("per_100_spins"), signed_money(m.at("per_100_spins")))
        << "<td></td></tr>\n<tr><th>per hour at a live table (" << number_of(m.at("seconds_per_spin"), 0) << " s a spin)</th>"
        << cell("money.per_hour", m.at("per_hour"), signed_money(m.at("per_hour"))) << "<td></td></tr>\n"
        << "<tr><th>per unit staked</th>"
        << cell("money.per_unit_staked", m.at("per_unit_staked"),
                m.at("per_unit_staked").is_null() ? "-" : fixed(m.at("per_unit_staked").get<double>(), 4))
        << "<td></td></tr>\n</table>\n";
}

// The record's labels as a chart and a table, with the drawdown's chart between.
void record_html(std::ostream& out, const json& doc, const std::string& cur) {
    // The table is built in a separate stream so that the charts, made in the same loop, are
    // written ahead of it.
    std::ostringstream table;
    table << "<h2>How the sessions ended, by the strategy's record</h2>\n<table>\n<tr><th>label</th><th>sessions</th>"
             "<th>share</th><th>95 % interval</th><th>mean result</th><th>what it means</th></tr>\n";
    std::vector<charts::Bar> labels;
    for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
        const std::string name = kCategoryNames[i];
        const json& o = doc.at("outcomes").at(name);
        // A label with no sessions may lack mean_net, so this reads null and shows "-".
        const json mean = o.value("mean_net", json(nullptr));
        table << "<tr><th>" << escape(name) << "</th><td class=\"num\">" << o.at("count") << "</td>"
              << share_cells("outcomes." + name, o) << cell("outcomes." + name + ".mean_net", mean, signed_money(mean)) << "<td>"
              << escape(kOutcomeMeaning[i]) << "</td></tr>\n";
        // A label with a null share gets no bar, though its table row is still shown.
        if (!o.at("share").is_null())
            labels.push_back(charts::Bar{name, 100 * o.at("share").get<double>(), 100 * o.at("low").get<double>(),
                                         100 * o.at("high").get<double>(), true,
                                         mean.is_null() ? kEven : colour_of(mean.get<double>()), kOutcomeMeaning[i]});
    }
    table << "</table>\n";
    // A bar's colour is that of its label's mean result, so a red bar is a label that loses on
    // average.
    out << "<figure>"
        << charts::bars({"Sessions per record label (red: losing on average)", "record label", "% of sessions"}, labels)
        << "</figure>\n";
    out << "<figure>"
        << charts::histogram({"Deepest drawdown per session", "fall from the session's high (" + cur + ")", "sessions"},
                             money_bins(doc.at("counts").at("drawdown"), kDrawdown))
        << "</figure>\n";
    out << table.str();
}

// Row 0 is the base unit, read before any loss. Each step then gives its multiplier, stake,
// cheapest bet, least loss by then, and whether it can be read.
void progression_html(std::ostream& out, const json& doc) {
    const json& c = doc.at("config");
    out << "<h2>The progression</h2>\n<table>\n<tr><th>losses in a row</th><th>step read</th><th>multiplier</th>"
           "<th>stake per number</th><th>cheapest bet</th><th>least lost by then</th><th>read?</th></tr>\n"
        << "<tr><td>0</td><td>none: the base unit</td><td></td><td class=\"num\">" << fixed(c.at("base_unit").get<double>(), 2)
        << "</td><td></td><td></td><td>always</td></tr>\n";
    for (const json& s : doc.at("progression_steps").at("steps"))
        out << "<tr><td>" << s.at("step") << "</td><td>step " << s.at("step") << "</td><td class=\"num\">x"
            << number_of(s.at("multiplier"), 2) << "</td><td class=\"num\">" << money_of(s.at("per_number_cents"))
            << "</td><td class=\"num\">" << money_of(s.at("cheapest_bet_cents")) << "</td><td class=\"num\">"
            << money_of(s.at("lost_by_then_cents")) << "</td><td"
            << (s.at("reachable").get<bool>() ? ">can be" : " class=\"loss\">never, beyond the goal plus the max loss")
            << "</td></tr>\n";
    out << "</table>\n";
}

// One paragraph: the realised return against a fair wheel, the payout check, and the table check.
void table_html(std::ostream& out, const json& doc) {
    const json& r = doc.at("return_per_unit");
    out << "<h2>The table</h2>\n<p>";
    // The return line appears only when something was staked.
    if (!r.at("realised").is_null())
        out << "Returned " << fixed(r.at("realised").get<double>(), 5)
            << " per unit staked (95 %: " << fixed(r.at("low").get<double>(), 5) << " – " << fixed(r.at("high").get<double>(), 5)
            << "); a fair wheel " << fixed(r.at("theory").get<double>(), 5) << ".<br>";
    // The payout text is escaped; it is empty when the document has no payout check.
    out << escape(payout_text(doc)) << "<br>";
    const json& tc = doc.at("table_check");
    out << (tc.at("sessions_differing").get<std::int64_t>() == 0
                ? std::string("The table's own account and the strategy's balance agree in every session.")
                : tc.at("sessions_differing").dump() +
                      " session(s) end with the strategy's balance differing from the table's account.")
        << "</p>\n";
}

}  // namespace

// The page follows a fixed order: title, partial note, settings, cut warning, series, money, the
// charts, the record, progression, table, every setting, glossary and footer.
void write_run_html(std::ostream& out, const json& doc) {
    const json& c = doc.at("config");
    const std::string cur = currency_of(doc);
    // A series page is titled by its series and length, and a plain run by its sessions; either
    // gains " (partial)" when partial.
    out << page_head((doc.contains("series")
                          ? "zarn-backtest: " + doc.at("series").at("series").dump() + " series of " +
                                doc.at("series").at("length").dump() + " sessions"
                          : "zarn-backtest: " + std::to_string(doc.at("sessions").get<std::int64_t>()) + " sessions") +
                     partial_title(doc));
    // A run document is both the page's source and its own count of sessions.
    out << partial_note(doc, doc);
    out << "<p class=\"note\">" << escape(settings_text(c)) << "</p>\n";
    if (const std::string w = cut_warning(doc); !w.empty()) out << "<p class=\"loss\"><b>Warning:</b> " << escape(w) << "</p>\n";
    if (doc.contains("series")) series_html(out, doc, cur);
    money_html(out, doc, cur);
    if (doc.contains("balance_sample")) out << fan_chart(doc.at("balance_sample"), cur);
    // The cumulative chart and the histogram both read the net pairs in counts.net.
    out << cdf_chart(doc.at("counts").at("net"), doc.at("sessions").get<std::int64_t>(), cur);
    // The histogram splits at a net result of 0, so losing sessions show red and winning ones
    // green.
    out << "<figure>"
        << charts::histogram({"Net result per session", "net result (" + cur + ")", "sessions"},
                             by_side(money_bins(doc.at("counts").at("net"), kMoney), 0), {{0, "even"}})
        << "</figure>\n";
    record_html(out, doc, cur);
    if (doc.contains("progression_steps")) progression_html(out, doc);
    table_html(out, doc);
    // Every setting is listed here, beyond the one-line summary at the top of the page.
    out << "<h2>Every setting</h2>\n" << settings_table(c) << glossary_html() << html_page_foot(doc.at("timing"));
}

namespace {

// What a sweep row's note says: the earlier row it shares its sessions with, the steps it never read,
// the spin cap's warning.
std::string sweep_row_note(const json& rows, std::size_t i) {
    // The note lists the first earlier row with the same sessions, any unreachable steps, and the
    // spin cap's warning, each part joined by "; ".
    std::string note;
    // Rows are numbered from 1 in the note, matching the table.
    for (std::size_t j = 0; j < i; ++j)
        if (same_counts(rows[j], rows[i])) {
            note = "the same sessions as row " + std::to_string(j + 1);
            break;
        }
    const std::string never = unreachable_text(rows[i]);
    if (!never.empty()) note += (note.empty() ? "" : "; ") + std::string("step(s) ") + never + " never read";
    // Whenever the note names an earlier row with the same sessions, this explanation is added to
    // it.
    if (!note.empty() && note.find("same") != std::string::npos) note += ": later steps of the progression change nothing";
    // The spin-cap warning goes last, joined with "; " when the note already holds something.
    if (const std::string w = cut_warning(rows[i]); !w.empty()) note += (note.empty() ? "" : "; ") + std::string("warning: ") + w;
    return note;
}

// Row i's point of the risk and return chart; rows of the same sessions share one point, named by all of them.
void add_scatter_point(std::vector<charts::Point>& points, const json& rows, std::size_t i) {
    // Points are labelled by row number from 1. The x value is the profit share in %, with its
    // interval; y is the mean net in currency units.
    const json& row = rows[i];
    const json& p = row.at("money").at("profit");
    const json& n = row.at("net");
    const double mean = n.at("mean").get<double>() / 100;
    // Without an interval on the net, low and high collapse onto the mean.
    const bool has = !n.at("low").is_null();
    // If an earlier row played the same sessions and already has a point, this row's number is
    // added to that point's label, e.g. "1" becomes "1, 3". An earlier row without a point leads
    // to a new point instead.
    for (std::size_t j = 0; j < i; ++j)
        if (same_counts(rows[j], rows[i]))
            for (auto& q : points)
                if (q.label == std::to_string(j + 1) || q.label.rfind(std::to_string(j + 1) + ",", 0) == 0) {
                    // A point whose label already starts with "1," matches row 1, but one starting
                    // "11" does not, so row numbers are never confused.
                    q.label += ", " + std::to_string(i + 1);
                    return;
                }
    // The point is coloured by the sign of its mean result.
    points.push_back(charts::Point{std::to_string(i + 1), 100 * p.at("share").get<double>(), 100 * p.at("low").get<double>(),
                                   100 * p.at("high").get<double>(), mean, has ? n.at("low").get<double>() / 100 : mean,
                                   has ? n.at("high").get<double>() / 100 : mean, colour_of(mean)});
}

}  // namespace

// Draws the row table, a scatter of profit share against the mean result, and bars of profit and
// loss shares per row, then the glossary and footer.
void write_sweep_html(std::ostream& out, const json& sweep) {
    const auto axes = axes_of(sweep);
    const json& rows = sweep.at("rows");
    out << page_head("zarn-backtest sweep: " + std::to_string(rows.size()) + " combinations" + partial_title(sweep));
    // The partial note counts from the first row's sessions and requested total.
    if (!rows.empty()) out << partial_note(sweep, rows[0]);
    // With no rows there is no currency to name, so the chart's unit is left empty.
    const std::string cur = rows.empty() ? std::string() : currency_of(rows[0]);
    if (!rows.empty())
        out << "<p class=\"note\"><b>" << rows[0].at("sessions") << " sessions each. Settings all rows share:</b> "
            << escape(shared_settings_text(rows)) << "</p>\n";
    out << "<h2>The rows</h2>\n<table>\n<tr><th>row</th><th>combination</th><th>profit</th><th>loss</th>"
           "<th>mean result per session</th><th>95 % interval</th><th>per hour</th><th>drawdown 95 %</th><th>spin cap</th>"
           "<th>note</th></tr>\n";
    std::vector<charts::Point> points;
    std::vector<charts::Bar> losses;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const json& row = rows[i];
        const std::string label = std::to_string(i + 1) + ": " + combination_label(row.at("combination"), axes);
        const json& m = row.at("money");
        const json& n = row.at("net");
        const std::string note = sweep_row_note(rows, i);
        out << "<tr><td>" << i + 1 << "</td><td>" << escape(combination_text(row.at("combination"), axes)) << "</td>"
            << cell("rows." + std::to_string(i) + ".money.profit.share", m.at("profit").at("share"),
                    percent_of(m.at("profit").at("share")) + " %")
            << cell("rows." + std::to_string(i) + ".money.loss.share", m.at("loss").at("share"),
                    percent_of(m.at("loss").at("share")) + " %")
            << cell("rows." + std::to_string(i) + ".money.per_session", m.at("per_session"), signed_money(m.at("per_session")))
            << "<td class=\"num\">" << money_of(n.at("low")) << " – " << money_of(n.at("high")) << "</td>"
            << cell("rows." + std::to_string(i) + ".money.per_hour", m.at("per_hour"), signed_money(m.at("per_hour")))
            << "<td class=\"num\">" << money_of(row.at("drawdown").at("q95")) << "</td>"
            << cell("rows." + std::to_string(i) + ".outcomes.Spin Cap.share", row.at("outcomes").at("Spin Cap").at("share"),
                    percent_of(row.at("outcomes").at("Spin Cap").at("share")) + " %",
                    cut_warning(row).empty() ? "num" : "num loss")
            << "<td>" << escape(note) << "</td></tr>\n";
        // A row with no profit share or no mean gets no scatter point and no loss bar, though it
        // keeps its table row.
        if (!m.at("profit").at("share").is_null() && !n.at("mean").is_null()) {
            add_scatter_point(points, rows, i);
            const json& l = m.at("loss");
            losses.push_back(charts::Bar{std::to_string(i + 1), 100 * l.at("share").get<double>(),
                                         100 * l.at("low").get<double>(), 100 * l.at("high").get<double>(), true, kLoss, label});
        }
    }
    out << "</table>\n<p class=\"note\">Rows are numbered as in the table; a row marked \"the same sessions\" played "
           "exactly the sessions of an earlier one.</p>\n";
    out << "<figure>"
        << charts::scatter({"Risk and return per row", "% of sessions ending with a profit",
                            "mean result per session (" + cur + ")"},
                           points)
        << "</figure>\n";
    // Profit bars are checked separately, needing only a profit share, so a row with no mean can
    // still get one.
    std::vector<charts::Bar> wins;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const json& p = rows[i].at("money").at("profit");
        if (!p.at("share").is_null())
            wins.push_back(charts::Bar{std::to_string(i + 1), 100 * p.at("share").get<double>(), 100 * p.at("low").get<double>(),
                                       100 * p.at("high").get<double>(), true, kProfit, ""});
    }
    out << "<figure>" << charts::bars({"Sessions ending with a profit, per row", "row", "% of sessions"}, wins)
        << "</figure><br>\n<figure>" << charts::bars({"Sessions ending with a loss, per row", "row", "% of sessions"}, losses)
        << "</figure>\n"
        << glossary_html() << html_page_foot(sweep.at("timing"));
}

// Two charts for an exact solve: the probability of each net result, and the chance of reaching
// the goal from each starting balance.
std::string exact_figures(const json& doc) {
    // One chart to a row: the titles are long and the distribution has many values.
    constexpr double kWide = 900, kWideHeight = 320;
    const json& c = doc.at("config");
    const std::string cur = currency_of(doc);
    std::ostringstream out;
    const json& dist = doc.at("net").at("distribution");
    // The distribution's pairs are [cents, probability]. money_bins sums probabilities as it would
    // counts, and they are scaled to percent below.
    if (!dist.empty()) {
        auto bins = by_side(money_bins(dist, kMoney), 0);
        // A probability of 0.25 becomes a bar of height 25.
        for (charts::Bin& b : bins) b.count *= 100;
        out << "<figure>"
            << charts::histogram({"Probability of each final result", "net result per session (" + cur + ")", "probability (%)",
                                  kWide, kWideHeight},
                                 bins, {{0, "even"}})
            << "</figure>\n";
    }
    const json& curve = doc.at("goal_curve");
    // The curve needs at least two points to draw a line.
    if (curve.size() > 1) {
        std::vector<double> x, y;
        for (const json& e : curve) {
            x.push_back(e.at(0).get<double>() / 100);
            y.push_back(100 * e.at(1).get<double>());
        }
        std::vector<charts::Line> lines{charts::Line{x, y, kMoney, 2, false, "probability of reaching the goal"}};
        // The opening balance marked, where a session starts.
        const double opening = c.at("balance").get<double>();
        lines.push_back(charts::Line{{opening, opening}, {0, 100}, kEven, 1, false, "the opening balance"});
        // The x range is widened where needed to include the opening balance, so its vertical line
        // is always on the chart.
        out << "<figure>"
            << charts::lines({"Probability of reaching the goal, starting afresh at each balance",
                              "balance at the start (" + cur + ")", "probability (%)", kWide, kWideHeight},
                             {}, lines, std::min(x.front(), opening), std::max(x.back(), opening), 0, 100)
            << "</figure>\n";
    }
    return out.str();
}

// The exact page: headline probabilities and results, the charts, the record labels, the exits,
// then stakes, solve size, settings and glossary.
void write_exact_html(std::ostream& out, const json& doc) {
    const json& c = doc.at("config");
    const std::string cur = currency_of(doc);
    const json& m = doc.at("money");
    const json& net = doc.at("net");
    // Probabilities are shown with two decimals in %, and any key naming a loss is red.
    auto share = [](const std::string& key, const json& p) {
        return cell(key, p, fixed(100 * p.get<double>(), 2) + " %", key.find("loss") != std::string::npos ? "num loss" : "num");
    };
    out << page_head("zarn-backtest exact: the odds of one session") << "<p class=\"note\">A fair single-zero wheel, solved "
        << "exactly as a Markov chain; " << escape(settings_text(c)) << "</p>\n";
    out << "<h2>The player's money</h2>\n<table class=\"headline\">\n"
        << "<tr><th>a session ends with a profit</th>" << share("money.profit", m.at("profit")) << "</tr>\n"
        << "<tr><th>a session ends with a loss</th>" << share("money.loss", m.at("loss")) << "</tr>\n"
        << "<tr><th>a session ends even</th>" << share("money.even", m.at("even")) << "</tr>\n"
        << "<tr><th>mean result per session (" << escape(cur) << ")</th>"
        << cell("net.mean", net.at("mean"), signed_money(net.at("mean")),
                net.at("mean").get<double>() < 0   ? "num loss"
                : net.at("mean").get<double>() > 0 ? "num profit"
                                                   : "num")
        << "</tr>\n<tr><th>median result</th>"
        << cell("net.quantiles.50", net.at("quantiles").at("50"), signed_money(net.at("quantiles").at("50"))) << "</tr>\n"
        << "<tr><th>worst and best result</th><td class=\"num\">" << signed_money(net.at("worst")) << " / "
        << signed_money(net.at("best")) << "</td></tr>\n</table>\n";
    out << exact_figures(doc);
    out << "<h2>How a session ends, by the strategy's record</h2>\n<table>\n<tr><th>label</th><th>probability</th>"
           "<th>what it means</th></tr>\n";
    for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
        const std::string name = kCategoryNames[i];
        const json& o = doc.at("outcomes").at(name);
        const json& p = o.at("probability");
        // The cap's share is a bound where the solve could not follow every session to its end.
        const std::string bound = o.value("exact", true) ? "" : "at most ";
        out << "<tr><th>" << escape(name) << "</th>"
            << cell("outcomes." + name + ".probability", p, bound + fixed(100 * p.get<double>(), 2) + " %") << "<td>"
            << escape(kOutcomeMeaning[i]) << "</td></tr>\n";
    }
    out << "</table>\n<h2>Which rule ends it</h2>\n<table>\n<tr><th>exit</th><th>probability</th></tr>\n";
    for (std::size_t i = 0; i < kExitNames.size(); ++i) {
        const json& p = doc.at("exits").at(kExitNames[i]).at("probability");
        out << "<tr><th>" << escape(kExitWords[i]) << "</th>"
            << cell(std::string("exits.") + kExitNames[i] + ".probability", p, fixed(100 * p.get<double>(), 2) + " %")
            << "</tr>\n";
    }
    const json& spins = doc.at("spins");
    const json& rpu = doc.at("return_per_unit");
    const json& solve = doc.at("solve");
    // The mean stake and return per session, the expected return per unit, and the wheel's own,
    // each to six decimals.
    out << "</table>\n<h2>Spins and stakes</h2>\n<p>" << fixed(spins.at("mean").get<double>(), 2)
        << " spins per session on average; staked " << money_of(doc.at("staked").at("mean")) << ", returned "
        << money_of(doc.at("returned").at("mean")) << " per session: " << fixed(rpu.at("expected").get<double>(), 6)
        << " per unit staked (the wheel returns " << fixed(rpu.at("wheel").get<double>(), 6) << ").</p>\n"
        << "<p class=\"note\">Solved over " << solve.at("states") << " states; every probability within "
        << solve.at("unabsorbed").get<double>() << " of the truth.</p>\n<h2>Every setting</h2>\n"
        << settings_table(c) << glossary_html() << html_page_foot(doc.at("timing"));
}

// The exact series page shows the text summary as preformatted text, then the ruin curve and the
// bankroll distribution.
void write_exact_series_html(std::ostream& out, const json& doc) {
    constexpr double kWide = 900, kWideHeight = 320;
    const std::string cur = currency_of(doc);
    std::ostringstream summary;
    // The summary is written by the same function as the text output, so the page and the text
    // summary match.
    write_exact_series_summary(summary, doc);
    const json& s = doc.at("series");
    out << page_head("zarn-backtest exact: " + s.at("length").dump() + " sessions in a row") << "<pre>" << escape(summary.str())
        << "</pre>\n";
    const json& curve = s.at("ruin_curve");
    if (!curve.empty()) {
        // The curve starts at (0, 0): no ruin before the first session.
        std::vector<double> x{0}, y{0};
        for (const json& e : curve) {
            x.push_back(e.at(0).get<double>());
            y.push_back(100 * e.at(1).get<double>());
        }
        // The y axis reaches at least 1 %, so a curve with only tiny probabilities still has a
        // scale.
        out << "<figure>"
            << charts::lines({"Probability of ruin within k sessions", "sessions k", "probability (%)", kWide, kWideHeight}, {},
                             {charts::Line{x, y, kLoss, 2, true, ""}}, 0, x.back(), 0,
                             std::max(1.0, *std::max_element(y.begin(), y.end())))
            << "</figure>\n";
    }
    const json& bankroll = s.at("bankroll").at("distribution");
    if (!bankroll.empty()) {
        auto bins = money_bins(bankroll, kMoney);
        for (charts::Bin& b : bins) b.count *= 100;
        out << "<figure>"
            << charts::histogram({"Probability of each bankroll after the series", "bankroll (" + cur + ")", "probability (%)",
                                  kWide, kWideHeight},
                                 bins)
            << "</figure>\n";
    }
    out << html_page_foot(doc.at("timing"));
}

// The public wrappers let other pages share this head and footer, and with them the same style and
// timing line.
std::string html_page_head(const std::string& title) { return page_head(title); }
std::string html_page_foot(const json& timing) { return footer_html(timing) + "</body>\n</html>\n"; }

}  // namespace zarn::backtest
