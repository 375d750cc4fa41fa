/*
 * Builds a run's result document in JSON from its settings and tally, and renders such documents
 * as a text summary, CSV, and HTML pages with inline SVG bar charts. run_document is the core;
 * series_document extends it, and sweep_document gathers one per combination. merge_documents
 * rebuilds those same documents from the tallies kept under "counts" in several result files with
 * equal settings, so every derived figure is recomputed from merged counts. The writers only read
 * a document: the text and HTML ones expect the keys run_document produces and throw json
 * exceptions through at() when one is absent. Money figures in the documents are cents, turned
 * into currency text only when written.
 */
#include "backtest/report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "backtest/settings.h"

namespace zarn::backtest {

using nlohmann::json;

namespace {

// Written into every run and sweep document; merge_documents refuses any input whose "format"
// differs from it.
constexpr int kFormat = 1;

// printf's %.*f into a 64-byte buffer, which snprintf truncates rather than overflows.
std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// A figure in cents as currency, or "-" when there is none.
std::string money_of(const json& cents) {
    // Integer cents go through cents_text; fractional figures such as means and quantiles are
    // divided by 100 and shown with two decimals, e.g. 1234.6 cents gives "12.35".
    if (cents.is_null()) return "-";
    if (cents.is_number_integer()) return cents_text(cents.get<std::int64_t>());
    return fixed(cents.get<double>() / 100.0, 2);
}

std::string number_of(const json& v, int digits = 1) {
    if (v.is_null()) return "-";
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    return fixed(v.get<double>(), digits);
}

// A share in [0, 1] shown as a percentage with one decimal: 0.4567 gives "45.7"; null gives "-".
std::string percent_of(const json& share) { return share.is_null() ? "-" : fixed(100.0 * share.get<double>(), 1); }

// Escapes the four characters that matter in HTML text and double-quoted attributes; every
// attribute written in this file is double-quoted, so apostrophes pass through.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Quotes a field only when it holds a comma, a quote or a newline, doubling inner quotes: a"b,c
// becomes "a""b,c".
std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Strings come out bare and everything else as compact JSON, so a sweep value reads mode=old
// rather than mode="old".
std::string value_text(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The "intersection" setting decides the label: true is the old mode, false the new.
std::string mode_of(const json& config) { return config.at("intersection").get<bool>() ? "old" : "new"; }

}  // namespace

// ---- the JSON document --------------------------------------------------------------------------------

json run_document(const json& config, const Tally& tally, const json& timing) {
    // The summary's top-level keys are copied flat beside program, format and config. The opening
    // balance for the money block is read back from the config's "balance", integer or float, and
    // is 0 when to_cents gives no value.
    json doc{{"program", "zarn-backtest"}, {"format", kFormat}, {"config", config}};
    const json summary = summary_json(tally);
    for (auto& [k, v] : summary.items()) doc[k] = v;
    const auto opening = to_cents(config.at("balance").is_number_integer() ? Money::integer(config.at("balance").get<std::int64_t>())
                                                                           : Money::real(config.at("balance").get<double>()));
    doc["money"] = money_json(tally, opening ? opening->cents : 0);
    doc["progression_steps"] = progression_steps_json(config);
    doc["counts"] = counts_json(tally);
    doc["timing"] = timing;
    return doc;
}

json series_document(const json& config, const Tally& sessions, const SeriesTally& series, const json& timing) {
    // The plain run document comes first, so the series figures start from the same opening cents
    // the money block reports.
    json doc = run_document(config, sessions, timing);
    doc["series"] = series_summary_json(series, sessions, config.at("series").get<std::int64_t>(),
                                        doc.at("money").at("opening_balance").get<Cents>());
    doc["series_counts"] = series_counts_json(series);
    // Sessions open with the balance the one before left, so one opening balance means nothing here.
    doc["money"].erase("final_balance");
    return doc;
}

json timing_json(const RunOutput& out) {
    const double spins = static_cast<double>(out.tally.spins);
    // A run with no measured seconds reports a rate of 0 instead of dividing by zero.
    const double rate = out.seconds > 0 ? spins / out.seconds : 0.0;
    return {{"seconds", out.seconds},
            {"threads", out.threads},
            {"spins_per_second", rate},
            {"spins_per_second_per_thread", rate / out.threads}};
}

json merge_documents(const std::vector<json>& docs) {
    // Every input must be an object marked zarn-backtest with this format, and the first
    // document's "rows" key decides whether this is a sweep merge or a single-run merge; any
    // mismatch throws runtime_error instead of merging part of the inputs.
    if (docs.empty()) throw std::runtime_error("nothing to merge");
    for (const json& d : docs) {
        if (!d.is_object() || d.value("program", "") != "zarn-backtest" || d.value("format", 0) != kFormat)
            throw std::runtime_error("not a zarn-backtest result of format " + std::to_string(kFormat));
    }
    const bool sweep = docs[0].contains("rows");
    json timings = json::array();
    // Each input's timing is kept, null when absent, under merged_from; the merged timing has no
    // "seconds", so write_summary leaves out its Time line.
    for (const json& d : docs) timings.push_back(d.value("timing", json(nullptr)));
    const json timing{{"merged_from", timings}};

    // The first part's config is the reference, and every part must have an equal config. Their
    // "counts" tallies are merged into one, and the returned config and tally feed run_document,
    // which recomputes shares, intervals and quantiles from the merged counts.
    auto merge_runs = [](const std::vector<const json*>& parts) {
        const json& config = parts[0]->at("config");
        Tally whole;
        for (const json* p : parts) {
            if (p->at("config") != config) throw std::runtime_error("the results come from runs with different settings");
            whole.merge(tally_from_json(p->at("counts")));
        }
        return std::make_pair(config, whole);
    };

    if (!sweep) {
        std::vector<const json*> parts;
        for (const json& d : docs) {
            if (d.contains("rows")) throw std::runtime_error("a sweep cannot be merged with a single run");
            parts.push_back(&d);
        }
        auto [config, whole] = merge_runs(parts);
        // Series runs also merge their series counts, which a plain run document lacks.
        if (!config.contains("series")) return run_document(config, whole, timing);
        SeriesTally series;
        for (const json* p : parts) series.merge(series_tally_from_json(p->at("series_counts")));
        return series_document(config, whole, series, timing);
    }
    std::vector<SweepRow> rows;
    const json& first = docs[0].at("rows");
    for (const json& d : docs) {
        // Sweeps are paired row by row by position. Only the row count and the axis list are
        // compared, and each merged row takes its combination from the first document.
        if (!d.contains("rows") || d.at("rows").size() != first.size() || d.at("sweep") != docs[0].at("sweep"))
            throw std::runtime_error("the results come from different sweeps");
    }
    for (std::size_t i = 0; i < first.size(); ++i) {
        std::vector<const json*> parts;
        for (const json& d : docs) parts.push_back(&d.at("rows")[i]);
        auto [config, whole] = merge_runs(parts);
        // Row documents get null timing; sweep_document drops timing from rows anyway and keeps
        // the merged one at the top.
        rows.push_back(SweepRow{first[i].at("combination"), run_document(config, whole, nullptr)});
    }
    return sweep_document(docs[0].at("sweep").get<std::vector<std::string>>(), rows, timing);
}

// ---- words -------------------------------------------------------------------------------------------

namespace {

// What each of the strategy's record labels means, in one line.
constexpr std::array<const char*, 5> kOutcomeMeaning = {
    "the goal was reached",
    "the balance fell to the max loss on a result",
    "the session ended where it began",
    "the table's maximum, or a stop before a bet that would break the stop-loss",
    "cut after --max-spins results (or where a replayed file ran out)"};

struct Term {
    std::string name, meaning;
};

// Every figure the summary and the pages show: one home for their explanations.
std::vector<Term> glossary() {
    // Both are printed with no decimals, so a false-alarm rate of 0.001 would read "1 run in
    // 1000".
    const std::string pace = fixed(kLiveSecondsPerSpin, 0), rate = fixed(1.0 / kPayoutFalseAlarmRate, 0);
    return {
        {"profit / loss / even", "the share of sessions whose final balance is above, below or at the opening balance"},
        {"final balance", "the table's account at the end of a session; median: half the sessions end at or below it"},
        {"mean result", "the net result (final less opening balance) per session, per 100 spins, per hour at a live "
                        "table's pace (" + pace + " s a spin, as the simulated host deals) and per unit staked"},
        {"interval", "[low, high]: the range that holds the true value with 95 % confidence (Wilson's for shares)"},
        {"record label", "how the strategy's own record names the session's end (Won, Lost, Tied, Table Limit, Spin Cap)"},
        {"exit", "which of the strategy's exits ended the session"},
        {"quantile", "q %: the smallest value that q % of the sessions reach or stay below"},
        {"drawdown", "the deepest fall of the balance from its highest point in a session; it can exceed the max loss, "
                     "which counts from the opening balance while the high can lie above it"},
        {"losing run", "the most results in a row that settled real bets as lost"},
        {"return per unit staked", "what the table paid back per unit that met a result; a fair wheel returns 36/37"},
        {"payout check", "the evidence that the table pays other than a fair wheel; its alarm sounds on a correct table "
                         "in at most 1 run in " + rate},
        {"series", "--series N: up to N sessions in a row on one bankroll, each from the balance the one before left; "
                   "ruined: the bankroll fell below the max loss, so it could not fund the next session"},
        {"unreachable step", "a progression step whose stake a session can never bet: the losses on the way there "
                             "would break the goal plus the max loss first"},
    };
}

// One line from the config's keys; each list is its values as JSON joined by commas without
// spaces. series, results (when not null) and test_straight_pays are appended only when present,
// while every other key is required.
std::string settings_text(const json& c) {
    auto list = [](const json& a) {
        std::string s;
        for (const json& v : a) s += (s.empty() ? "" : ",") + v.dump();
        return s;
    };
    std::string s = mode_of(c) + " mode, base unit " + c.at("base_unit").dump() + ", balance " + c.at("balance").dump() +
                    ", goal " + c.at("goal").dump() + ", max loss " + c.at("max_loss").dump() + ", progression " +
                    list(c.at("progression")) + ", wait " + c.at("wait").dump() + ", dummies " +
                    c.at("dummy_type").get<std::string>() + " every " + c.at("dummy_every").dump() + "; table " +
                    c.at("table").get<std::string>() + ", chips " + list(c.at("chips")) + ", max bets " +
                    list(c.at("max_bets")) + ", history " + c.at("history").dump() + "; seed " + c.at("seed").dump() +
                    ", sessions " + c.at("sessions").dump() + ", max spins " + c.at("max_spins").dump();
    if (c.contains("series")) s += ", series of " + c.at("series").dump() + " sessions (--sessions counts the series)";
    if (!c.at("results").is_null()) s += ", results " + c.at("results").get<std::string>();
    if (c.contains("test_straight_pays")) s += ", straight-ups pay " + c.at("test_straight_pays").dump() + ":1 (a test table)";
    return s;
}

std::string currency_of(const json& doc) {
    // Accepts either a whole document or a bare config; an empty string when there is no currency
    // key.
    const json& c = doc.contains("config") ? doc.at("config") : doc;
    return c.contains("currency") ? c.at("currency").get<std::string>() : std::string();
}

std::string signed_money(const json& cents) {
    // Adds "+" only for positive amounts, so zero and negatives get no extra sign.
    if (cents.is_null()) return "-";
    const double v = cents.get<double>();
    return (v > 0 ? "+" : "") + money_of(cents);
}

std::string share_line(const char* label, const json& s, const char* noun = "sessions") {
    // One aligned row: label padded to 30 characters, the share, its interval and the count with
    // its noun; snprintf cuts anything past 200 characters.
    char line[200];
    std::snprintf(line, sizeof line, "  %-30s %6s %%  [%s, %s]  %lld %s\n", label, percent_of(s.at("share")).c_str(),
                  percent_of(s.at("low")).c_str(), percent_of(s.at("high")).c_str(),
                  static_cast<long long>(s.at("count").get<std::int64_t>()), noun);
    return line;
}

std::string unreachable_text(const json& doc) {
    // Step indices joined by ", "; empty both when there is no progression block and when no step
    // is unreachable, which write_summary reads as "every step can be reached".
    if (!doc.contains("progression_steps")) return {};
    std::string never;
    for (const json& i : doc.at("progression_steps").at("unreachable")) never += (never.empty() ? "" : ", ") + i.dump();
    return never;
}

std::string payout_text(const json& doc) {
    // Empty when the document has no payout check. With no chips staked there is no evidence to
    // show; otherwise the false-alarm rate is inverted into "1 run in N", and the direction is
    // reported only on an alarm.
    if (!doc.contains("payout_check")) return {};
    const json& p = doc.at("payout_check");
    if (p.at("spins").get<std::int64_t>() == 0) return "Payout check: no chips met a result.";
    const std::string evidence = "evidence 10^" + fixed(p.at("log10_evidence").get<double>(), 1) + ", alarm at 10^" +
                                 fixed(p.at("alarm_at_log10").get<double>(), 0) + ", which a correct table reaches in at most 1 run in " +
                                 fixed(1.0 / p.at("false_alarm_rate").get<double>(), 0);
    if (p.at("suspect").get<bool>())
        return "Payout check: ALARM, the table " + p.at("direction").get<std::string>() + " than a fair wheel (" + evidence + ").";
    return "Payout check: no sign of a wrong payout (" + evidence + ").";
}

}  // namespace

std::string glossary_text() {
    std::string s = "What the figures mean:\n";
    for (const Term& t : glossary()) s += "  " + t.name + ": " + t.meaning + "\n";
    s += "Record labels:\n";
    // The labels loop over kCategoryNames and takes each meaning from kOutcomeMeaning by the same
    // index, so that array must keep the count and order of kCategoryNames.
    for (std::size_t i = 0; i < kCategoryNames.size(); ++i)
        s += std::string("  ") + kCategoryNames[i] + ": " + kOutcomeMeaning[i] + "\n";
    return s;
}

void write_json(std::ostream& out, const json& doc) {
    // The player's money first, then the rest by name; the keys are those of the document either way.
    static const char* const kLead[] = {"program", "format", "series", "money", "config", "sessions", "spins", "outcomes", "progression_steps"};
    // ordered_json keeps insertion order, so the lead keys come first when present; the rest
    // follow in the plain json object's own iteration order, which is sorted by key.
    nlohmann::ordered_json o;
    for (const char* k : kLead)
        if (doc.contains(k)) o[k] = doc.at(k);
    for (auto& [k, v] : doc.items())
        if (!o.contains(k)) o[k] = v;
    out << o.dump(2) << "\n";
}

// ---- text --------------------------------------------------------------------------------------------

void write_summary(std::ostream& out, const json& doc) {
    // Sections in a fixed order: header and settings, then the series block and the money block
    // only when present, outcomes, exits, progression, net, spins, drawdown, losing runs, staking,
    // payout and table checks, findings and time.
    const json& c = doc.at("config");
    const std::string cur = currency_of(doc);
    out << "zarn-backtest: " << doc.at("sessions") << " sessions, " << doc.at("spins") << " spins\n";
    out << "Settings: " << settings_text(c) << "\n";
    if (doc.contains("series")) {
        const json& sr = doc.at("series");
        out << "The bankroll over " << sr.at("length") << " sessions in a row (in " << cur << ", from "
            << money_of(sr.at("opening_balance")) << "; " << sr.at("series") << " series):\n";
        out << share_line("ruined within them", sr.at("ruined"), "series");
        out << share_line("ahead after them", sr.at("ahead"), "series");
        const json& b = sr.at("bankroll");
        out << "  bankroll after them: mean " << money_of(b.at("mean")) << "; quantiles";
        for (int q : kNetQuantiles) out << " " << q << "% " << money_of(b.at("quantiles").at(std::to_string(q)));
        out << "\n  sessions played per series: mean " << number_of(sr.at("sessions_played").at("mean"), 2)
            << "; mean result per session " << signed_money(sr.at("mean_per_session")) << "\n";
    }
    if (doc.contains("money")) {
        const json& m = doc.at("money");
        // In a series document the money figures are per session, and series_document erased
        // final_balance, so the median and mean line below is skipped.
        if (doc.contains("series")) out << "Per session (each from the balance the one before left):\n";
        else out << "The player's money (in " << cur << ", from an opening balance of " << money_of(m.at("opening_balance")) << "):\n";
        out << share_line("sessions ending with a profit", m.at("profit"));
        out << share_line("sessions ending with a loss", m.at("loss"));
        out << share_line("sessions ending even", m.at("even"));
        if (m.contains("final_balance"))
            out << "  final balance: median " << money_of(m.at("final_balance").at("median")) << ", mean "
                << money_of(m.at("final_balance").at("mean")) << "\n";
        const json& net = doc.at("net");
        out << "  mean result: " << signed_money(m.at("per_session")) << " per session [" << money_of(net.at("low")) << ", "
            << money_of(net.at("high")) << "], " << signed_money(m.at("per_100_spins")) << " per 100 spins, "
            << signed_money(m.at("per_hour")) << " per hour at a live table (" << number_of(m.at("seconds_per_spin"), 0)
            << " s a spin), ";
        const json& u = m.at("per_unit_staked");
        out << (u.is_null() ? std::string("-") : fixed(u.get<double>(), 4)) << " per unit staked\n";
    }
    out << "How the sessions ended, by the strategy's record (share, 95 % interval, mean result):\n";
    for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
        // mean_net is read with value(), so a category without it prints "-" instead of throwing.
        const json& o = doc.at("outcomes").at(kCategoryNames[i]);
        char line[320];
        std::snprintf(line, sizeof line, "  %-12s %9lld  %6s %%  [%s, %s]  %10s  %s\n", kCategoryNames[i],
                      static_cast<long long>(o.at("count").get<std::int64_t>()), percent_of(o.at("share")).c_str(),
                      percent_of(o.at("low")).c_str(), percent_of(o.at("high")).c_str(),
                      signed_money(o.value("mean_net", json(nullptr))).c_str(), kOutcomeMeaning[i]);
        out << line;
    }
    out << "Exits:";
    // Every name in kExitNames must be present under "exits"; at() throws otherwise.
    for (const char* name : kExitNames) out << " " << name << " " << doc.at("exits").at(name).get<std::int64_t>() << ";";
    out << "\n";
    if (doc.contains("progression_steps")) {
        std::string stakes;
        // Stakes per number are printed with two decimals in progression order.
        for (const json& s : doc.at("progression_steps").at("steps")) stakes += (stakes.empty() ? "" : ", ") + fixed(s.at("per_number").get<double>(), 2);
        const std::string never = unreachable_text(doc);
        out << "Progression: stake per number after 1, 2, ... losses in a row " << stakes << "; "
            << (never.empty() ? std::string("every step can be reached")
                              : "step(s) " + never + " can never be reached under the max loss of " + c.at("max_loss").dump() +
                                    " and the goal of " + c.at("goal").dump() + ": they change nothing")
            << "\n";
    }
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
    out << "Longest run of losing spins: mean " << number_of(lr.at("mean")) << ", longest " << number_of(lr.at("worst"))
        << "\n";
    const json& r = doc.at("return_per_unit");
    out << "Staked " << money_of(doc.at("staked")) << ", returned " << money_of(doc.at("returned"));
    // The realised return and its interval are printed only when one exists; with nothing staked
    // just the two totals remain.
    if (!r.at("realised").is_null()) {
        out << ": " << fixed(r.at("realised").get<double>(), 5) << " per unit staked [" << fixed(r.at("low").get<double>(), 5)
            << ", " << fixed(r.at("high").get<double>(), 5) << "], a fair wheel " << fixed(r.at("theory").get<double>(), 5);
    }
    out << "\n";
    const std::string payout = payout_text(doc);
    if (!payout.empty()) out << payout << "\n";
    const json& tc = doc.at("table_check");
    // Counts of sessions whose strategy balance and table account disagree, with the total
    // difference in cents.
    if (tc.at("sessions_differing").get<std::int64_t>() == 0) {
        out << "Table check: the table's own account and the strategy's balance agree in every session.\n";
    } else {
        out << "Table check: " << tc.at("sessions_differing") << " session(s) end with the strategy's balance differing "
            << "from the table's account, by " << money_of(tc.at("total_difference")) << " in all.\n";
    }
    std::string findings;
    // Only findings with a positive count are listed, as "name xN".
    for (auto& [k, v] : doc.at("table_findings").items())
        if (v.get<std::int64_t>() > 0) findings += (findings.empty() ? "" : ", ") + k + " x" + std::to_string(v.get<std::int64_t>());
    if (!findings.empty()) out << "Table findings: " << findings << "\n";
    const json& t = doc.at("timing");
    // Timing is null in sweep rows and has no seconds after a merge; in both cases the Time line
    // is left out.
    if (t.is_object() && t.contains("seconds")) {
        out << "Time: " << fixed(t.at("seconds").get<double>(), 2) << " s, "
            << fixed(t.at("spins_per_second").get<double>() / 1e6, 2) << " M spins/s on " << t.at("threads") << " thread(s)\n";
    }
}

void write_rows_csv(std::ostream& out, const std::vector<SessionRow>& rows) {
    out << "session,outcome,final_balance,spins,net,deepest_drawdown,longest_losing_run,staked,returned,"
           "table_balance,difference\n";
    for (const SessionRow& r : rows) {
        // category indexes kCategoryNames, and the difference column is final_balance minus
        // table_balance, both in cents, so 0 means the two accounts agree.
        out << r.session << ',' << kCategoryNames[static_cast<std::size_t>(r.category)] << ',' << cents_text(r.final_balance)
            << ',' << r.spins << ',' << cents_text(r.net) << ',' << cents_text(r.drawdown) << ',' << r.losing_run << ','
            << cents_text(r.staked) << ',' << cents_text(r.returned) << ',' << cents_text(r.table_balance) << ','
            << cents_text(r.final_balance - r.table_balance) << '\n';
    }
}

// ---- sweeps ------------------------------------------------------------------------------------------

json sweep_document(const std::vector<std::string>& axes, const std::vector<SweepRow>& rows, const json& timing) {
    // Each row keeps its combination and its run document minus program, format and timing, which
    // appear once at the top of the sweep.
    json list = json::array();
    for (const SweepRow& r : rows) {
        json row{{"combination", r.combination}};
        for (auto& [k, v] : r.doc.items())
            if (k != "program" && k != "format" && k != "timing") row[k] = v;
        list.push_back(row);
    }
    return {{"program", "zarn-backtest"}, {"format", kFormat}, {"sweep", axes}, {"rows", list}, {"timing", timing}};
}

namespace {

std::vector<std::string> axes_of(const json& sweep) { return sweep.at("sweep").get<std::vector<std::string>>(); }

// "base_unit=1 wait=2 mode=old", in the order of the sweep's axes.
std::string combination_text(const json& combination, const std::vector<std::string>& axes) {
    // Each axis as name=value, space-separated; with no axes there is a single combination.
    std::string s;
    for (const std::string& a : axes) s += (s.empty() ? "" : " ") + a + "=" + value_text(combination.at(a));
    return s.empty() ? "(one combination)" : s;
}

// "1 / 2 / old": the values alone, for a chart's axis.
std::string combination_label(const json& combination, const std::vector<std::string>& axes) {
    // Only the values, joined by " / ", for chart labels; "all" when there are no axes.
    std::string s;
    for (const std::string& a : axes) s += (s.empty() ? "" : " / ") + value_text(combination.at(a));
    return s.empty() ? "all" : s;
}

}  // namespace

void write_sweep_summary(std::ostream& out, const json& sweep) {
    out << "zarn-backtest sweep: " << sweep.at("rows").size() << " combinations\n";
    const auto axes = axes_of(sweep);
    for (const json& row : sweep.at("rows")) {
        // Each row shows the Won outcome, the net mean with its interval, mean spins and the 95 %
        // drawdown quantile.
        const json& won = row.at("outcomes").at("Won");
        const json& net = row.at("net");
        out << "  " << combination_text(row.at("combination"), axes) << ": won " << percent_of(won.at("share")) << " % ["
            << percent_of(won.at("low")) << ", " << percent_of(won.at("high")) << "], net mean " << money_of(net.at("mean"))
            << " [" << money_of(net.at("low")) << ", " << money_of(net.at("high")) << "], spins mean "
            << number_of(row.at("spins_per_session").at("mean")) << ", drawdown 95% "
            << money_of(row.at("drawdown").at("q95")) << "\n";
    }
}

void write_sweep_csv(std::ostream& out, const json& sweep) {
    const auto axes = sweep.at("sweep").get<std::vector<std::string>>();
    // Header: the axis names, sessions and spins, three columns per category with spaces turned
    // into underscores (a name "Table Limit" gives Table_Limit_share), then the summary columns.
    for (const std::string& a : axes) out << csv_field(a) << ',';
    out << "sessions,spins";
    for (const char* name : kCategoryNames) {
        std::string n = name;
        std::replace(n.begin(), n.end(), ' ', '_');
        out << ',' << n << "_share," << n << "_low," << n << "_high";
    }
    out << ",net_mean,net_low,net_high,spins_mean,drawdown_q95,drawdown_worst,realised_return,theory_return,"
           "table_differences\n";
    // Shares and other plain numbers leave an empty cell when null; money columns go through
    // money_of and show "-" instead.
    auto num = [](const json& v) { return v.is_null() ? std::string() : v.dump(); };
    for (const json& row : sweep.at("rows")) {
        for (const std::string& a : axes) out << csv_field(value_text(row.at("combination").at(a))) << ',';
        out << row.at("sessions") << ',' << row.at("spins");
        for (const char* name : kCategoryNames) {
            const json& o = row.at("outcomes").at(name);
            out << ',' << num(o.at("share")) << ',' << num(o.at("low")) << ',' << num(o.at("high"));
        }
        const json& net = row.at("net");
        out << ',' << money_of(net.at("mean")) << ',' << money_of(net.at("low")) << ',' << money_of(net.at("high")) << ','
            << num(row.at("spins_per_session").at("mean")) << ',' << money_of(row.at("drawdown").at("q95")) << ','
            << money_of(row.at("drawdown").at("worst")) << ',' << num(row.at("return_per_unit").at("realised")) << ','
            << num(row.at("return_per_unit").at("theory")) << ',' << row.at("table_check").at("sessions_differing") << '\n';
    }
}

// ---- HTML and SVG ------------------------------------------------------------------------------------

namespace {

// Chart geometry in SVG units: the plot area runs from x 90 to 880 and y 40 to 250; the tall
// bottom margin holds the rotated labels.
constexpr double kW = 900, kH = 360, kLeft = 90, kRight = 20, kTop = 40, kBottom = 110;

struct Bar {
    std::string label;
    double value = 0, low = 0, high = 0;
    bool interval = false;
};

std::string nice(double v) {
    const double a = std::fabs(v);
    // Fewer decimals for larger magnitudes: 1234.2 gives "1234", 12.34 gives "12.3", 3.456 gives
    // "3.46".
    return fixed(v, a >= 100 ? 0 : a >= 10 ? 1 : 2);
}

// Bars from zero, each with its 95 % interval as a whisker when it has one.
std::string bar_chart(const std::string& title, const std::string& unit, const std::vector<Bar>& bars,
                      const char* colour, const char* negative_colour) {
    // The range starts at 0, so zero is always on the axis, and it includes whisker ends so
    // intervals are never clipped.
    double lo = 0, hi = 0;
    for (const Bar& b : bars) {
        lo = std::min({lo, b.value, b.interval ? b.low : b.value});
        hi = std::max({hi, b.value, b.interval ? b.high : b.value});
    }
    // Empty or all-zero bars give a 0 to 1 axis, so y never divides by zero.
    if (hi == lo) hi = lo + 1;
    // 5 % headroom above, and below only when there are negatives, so positive-only bars stand on
    // the bottom edge: values 0 to 40 give a 0 to 42 axis.
    const double pad = (hi - lo) * 0.05;
    hi += pad;
    if (lo < 0) lo -= pad;
    const double plot_w = kW - kLeft - kRight, plot_h = kH - kTop - kBottom;
    // hi maps to the top of the plot and lo to its bottom; with 0 to 42, 42 lands at y 40, 0 at
    // 250 and 21 at 145.
    auto y = [&](double v) { return kTop + (hi - v) / (hi - lo) * plot_h; };
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fixed(kW, 0) + "\" height=\"" + fixed(kH, 0) +
                    "\" viewBox=\"0 0 " + fixed(kW, 0) + " " + fixed(kH, 0) + "\" role=\"img\">\n";
    s += "<title>" + escape(title) + "</title>\n";
    s += "<rect x=\"0\" y=\"0\" width=\"" + fixed(kW, 0) + "\" height=\"" + fixed(kH, 0) + "\" fill=\"#ffffff\"/>\n";
    s += "<text x=\"" + fixed(kLeft, 0) + "\" y=\"24\" font-family=\"sans-serif\" font-size=\"16\">" + escape(title) + "</text>\n";
    // Five gridlines with labels at the quarters of the padded range.
    for (int i = 0; i <= 4; ++i) {
        const double v = lo + (hi - lo) * i / 4.0;
        s += "<line x1=\"" + fixed(kLeft, 1) + "\" x2=\"" + fixed(kW - kRight, 1) + "\" y1=\"" + fixed(y(v), 1) + "\" y2=\"" +
             fixed(y(v), 1) + "\" stroke=\"#dddddd\"/>\n";
        s += "<text x=\"" + fixed(kLeft - 6, 1) + "\" y=\"" + fixed(y(v) + 4, 1) +
             "\" font-family=\"sans-serif\" font-size=\"11\" text-anchor=\"end\">" + escape(nice(v)) + "</text>\n";
    }
    s += "<text x=\"14\" y=\"" + fixed(kTop + plot_h / 2, 1) + "\" font-family=\"sans-serif\" font-size=\"12\" transform=\"rotate(-90 14 " +
         fixed(kTop + plot_h / 2, 1) + ")\" text-anchor=\"middle\">" + escape(unit) + "</text>\n";
    // Each bar gets an equal slot and fills 70 % of it, at least 1 unit: 5 bars give slots of 158
    // and bars 110.6 wide, the first at x 113.7.
    const double slot = plot_w / static_cast<double>(std::max<std::size_t>(1, bars.size()));
    const double width = std::max(1.0, slot * 0.7);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const Bar& b = bars[i];
        const double x = kLeft + slot * static_cast<double>(i) + (slot - width) / 2;
        // A bar spans from zero to its value in either direction; its height is at least 0.5 so a
        // zero value still shows as a hairline.
        const double top = y(std::max(0.0, b.value)), bottom = y(std::min(0.0, b.value));
        s += "<rect x=\"" + fixed(x, 1) + "\" y=\"" + fixed(top, 1) + "\" width=\"" + fixed(width, 1) + "\" height=\"" +
             fixed(std::max(0.5, bottom - top), 1) + "\" fill=\"" + (b.value < 0 ? negative_colour : colour) + "\"><title>" +
             escape(b.label + ": " + nice(b.value)) + "</title></rect>\n";
        // Whisker from low to high, with caps half the bar's width.
        if (b.interval) {
            const double cx = x + width / 2;
            s += "<path d=\"M" + fixed(cx, 1) + " " + fixed(y(b.low), 1) + " V" + fixed(y(b.high), 1) + " M" +
                 fixed(cx - width / 4, 1) + " " + fixed(y(b.low), 1) + " H" + fixed(cx + width / 4, 1) + " M" +
                 fixed(cx - width / 4, 1) + " " + fixed(y(b.high), 1) + " H" + fixed(cx + width / 4, 1) +
                 "\" stroke=\"#111111\" stroke-width=\"2\" fill=\"none\"/>\n";
        }
        // Labels are drawn for up to 40 bars; histogram_bars never makes more.
        if (bars.size() <= 40) {
            const double lx = x + width / 2, ly = kTop + plot_h + 14;
            s += "<text x=\"" + fixed(lx, 1) + "\" y=\"" + fixed(ly, 1) + "\" font-family=\"sans-serif\" font-size=\"10\" " +
                 "text-anchor=\"end\" transform=\"rotate(-35 " + fixed(lx, 1) + " " + fixed(ly, 1) + ")\">" + escape(b.label) +
                 "</text>\n";
        }
    }
    // The zero line is drawn last so it lies over the bars.
    s += "<line x1=\"" + fixed(kLeft, 1) + "\" x2=\"" + fixed(kW - kRight, 1) + "\" y1=\"" + fixed(y(0), 1) + "\" y2=\"" +
         fixed(y(0), 1) + "\" stroke=\"#333333\"/>\n";
    return s + "</svg>\n";
}

// At most 40 bins of equal width over the values seen, in currency units when the values are cents.
std::vector<Bar> histogram_bars(const json& pairs, double scale) {
    std::vector<Bar> bars;
    if (pairs.empty()) return bars;
    // Pairs are [value, count], and the first and last pairs are taken as the lowest and highest
    // values. The bin width is floor(span / 40) + 1, which keeps the count at 40 or fewer: values
    // from -500 to 1500 give width 51 and 40 bins, labelled -5.00, -4.49 and so on, and 0 falls in
    // bin 9.
    const std::int64_t lo = pairs.front().at(0).get<std::int64_t>(), hi = pairs.back().at(0).get<std::int64_t>();
    const std::int64_t width = std::max<std::int64_t>(1, (hi - lo) / 40 + 1);
    const std::size_t count = static_cast<std::size_t>((hi - lo) / width + 1);
    bars.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double from = static_cast<double>(lo + width * static_cast<std::int64_t>(i)) / scale;
        bars[i].label = nice(from);
    }
    for (const json& p : pairs)
        bars[static_cast<std::size_t>((p.at(0).get<std::int64_t>() - lo) / width)].value +=
            static_cast<double>(p.at(1).get<std::int64_t>());
    return bars;
}

// The two %s are replaced as plain text by page_head, not by printf.
const char* kPageHead =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>%s</title>\n<style>\n"
    "body{font-family:sans-serif;margin:24px;color:#222;background:#fafafa}\n"
    "figure{margin:0 0 24px 0;background:#fff;border:1px solid #ddd;display:inline-block}\n"
    "pre{white-space:pre-wrap}\n"
    "table{border-collapse:collapse;margin-bottom:24px}td,th{border:1px solid #ccc;padding:3px 8px;font-size:13px}\n"
    "</style>\n</head>\n<body>\n<h1>%s</h1>\n";

std::string page_head(const std::string& title) {
    std::string t = escape(title);
    std::string head = kPageHead;
    // Each pass replaces the first %s left, filling the title element and then the heading with
    // the escaped title.
    for (int i = 0; i < 2; ++i) head.replace(head.find("%s"), 2, t);
    return head;
}

// One bar per category with a share, in percent with its interval; categories with a null share
// are left out.
std::vector<Bar> outcome_bars(const json& doc) {
    std::vector<Bar> bars;
    for (const char* name : kCategoryNames) {
        const json& o = doc.at("outcomes").at(name);
        if (o.at("share").is_null()) continue;
        bars.push_back(Bar{name, 100 * o.at("share").get<double>(), 100 * o.at("low").get<double>(),
                           100 * o.at("high").get<double>(), true});
    }
    return bars;
}

}  // namespace

void write_run_html(std::ostream& out, const json& doc) {
    // The whole text summary goes in escaped inside pre, followed by the outcome chart and
    // histograms of net results and drawdowns, scaled from cents to currency units.
    out << page_head("zarn-backtest: " + std::to_string(doc.at("sessions").get<std::int64_t>()) + " sessions");
    std::ostringstream summary;
    write_summary(summary, doc);
    out << "<pre>" << escape(summary.str()) << "</pre>\n";
    out << "<figure>" << bar_chart("Share of sessions per outcome, with 95 % intervals", "% of sessions", outcome_bars(doc),
                                   "#2e7d32", "#c62828")
        << "</figure><br>\n";
    out << "<figure>" << bar_chart("Net result per session", "sessions", histogram_bars(doc.at("counts").at("net"), 100.0),
                                   "#1565c0", "#1565c0")
        << "</figure><br>\n";
    out << "<figure>" << bar_chart("Deepest drawdown per session", "sessions",
                                   histogram_bars(doc.at("counts").at("drawdown"), 100.0), "#ef6c00", "#ef6c00")
        << "</figure>\n</body>\n</html>\n";
}

void write_sweep_html(std::ostream& out, const json& sweep) {
    // A table row for every combination, plus charts of the Won share and the net mean in currency
    // units. A combination whose share or mean is null keeps its table row but has no bar, and net
    // bars get whiskers only when an interval exists.
    out << page_head("zarn-backtest sweep: " + std::to_string(sweep.at("rows").size()) + " combinations");
    std::vector<Bar> won, net;
    const auto axes = axes_of(sweep);
    std::string along;
    // Axis names joined for the chart titles, in the order of the sweep's axes.
    for (const std::string& a : axes) along += (along.empty() ? "" : " / ") + a;
    out << "<table>\n<tr><th>combination</th><th>won %</th><th>95 % interval</th><th>mean net</th><th>95 % interval</th></tr>\n";
    for (const json& row : sweep.at("rows")) {
        const std::string label = combination_label(row.at("combination"), axes);
        const json& w = row.at("outcomes").at("Won");
        const json& n = row.at("net");
        if (!w.at("share").is_null())
            won.push_back(Bar{label, 100 * w.at("share").get<double>(), 100 * w.at("low").get<double>(),
                              100 * w.at("high").get<double>(), true});
        if (!n.at("mean").is_null()) {
            const bool has = !n.at("low").is_null();
            const double mean = n.at("mean").get<double>() / 100;
            net.push_back(Bar{label, mean, has ? n.at("low").get<double>() / 100 : mean,
                              has ? n.at("high").get<double>() / 100 : mean, has});
        }
        out << "<tr><td>" << escape(combination_text(row.at("combination"), axes)) << "</td><td>" << percent_of(w.at("share")) << "</td><td>" << percent_of(w.at("low"))
            << " – " << percent_of(w.at("high")) << "</td><td>" << money_of(n.at("mean")) << "</td><td>"
            << money_of(n.at("low")) << " – " << money_of(n.at("high")) << "</td></tr>\n";
    }
    out << "</table>\n";
    out << "<figure>" << bar_chart("Share of sessions won, with 95 % intervals (" + along + ")", "% won", won, "#2e7d32", "#c62828")
        << "</figure><br>\n";
    out << "<figure>" << bar_chart("Mean net result per session, with 95 % intervals (" + along + ")", "currency", net, "#1565c0", "#c62828")
        << "</figure>\n</body>\n</html>\n";
}

}  // namespace zarn::backtest
