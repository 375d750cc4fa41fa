#include "backtest/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace zarn::backtest {

using nlohmann::json;

namespace {

constexpr int kFormat = kResultsFormat;

std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// A figure in cents as currency, or "-" when there is none.
std::string money_of(const json& cents) {
    if (cents.is_null()) return "-";
    if (cents.is_number_integer()) return cents_text(cents.get<std::int64_t>());
    return fixed(cents.get<double>() / 100.0, 2);
}

std::string number_of(const json& v, int digits = 1) {
    if (v.is_null()) return "-";
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    return fixed(v.get<double>(), digits);
}

std::string percent_of(const json& share) { return share.is_null() ? "-" : fixed(100.0 * share.get<double>(), 1); }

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

std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string value_text(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

std::string mode_of(const json& config) { return config.at("intersection").get<bool>() ? "old" : "new"; }

}  // namespace

// ---- the JSON document --------------------------------------------------------------------------------

json run_document(const json& config, const Tally& tally, const json& timing) {
    json doc{{"program", "zarn-backtest"}, {"format", kFormat}, {"config", config}};
    const json summary = summary_json(tally);
    for (auto& [k, v] : summary.items()) doc[k] = v;
    doc["counts"] = counts_json(tally);
    doc["timing"] = timing;
    return doc;
}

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

// ---- text --------------------------------------------------------------------------------------------

void write_summary(std::ostream& out, const json& doc) {
    const json& c = doc.at("config");
    out << "zarn-backtest: " << doc.at("sessions") << " sessions, " << doc.at("spins") << " spins; " << mode_of(c)
        << " mode, base unit " << c.at("base_unit") << ", balance " << c.at("balance") << ", goal " << c.at("goal")
        << ", max loss " << c.at("max_loss") << ", wait " << c.at("wait") << ", dummies " << c.at("dummy_type").get<std::string>()
        << " every " << c.at("dummy_every") << ", at " << c.at("table").get<std::string>() << "\n";
    out << "Outcomes (share, 95 % interval):\n";
    for (const char* name : kCategoryNames) {
        const json& o = doc.at("outcomes").at(name);
        char line[160];
        std::snprintf(line, sizeof line, "  %-12s %9lld  %6s %%  [%s, %s]\n", name,
                      static_cast<long long>(o.at("count").get<std::int64_t>()), percent_of(o.at("share")).c_str(),
                      percent_of(o.at("low")).c_str(), percent_of(o.at("high")).c_str());
        out << line;
    }
    out << "Exits:";
    for (const char* name : kExitNames) out << " " << name << " " << doc.at("exits").at(name).get<std::int64_t>() << ";";
    out << "\n";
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
    out << "Deepest drawdown per session: mean " << money_of(dd.at("mean")) << ", 95% " << money_of(dd.at("q95"))
        << ", 99% " << money_of(dd.at("q99")) << ", worst " << money_of(dd.at("worst")) << "\n";
    const json& lr = doc.at("longest_losing_run");
    out << "Longest run of losing spins: mean " << number_of(lr.at("mean")) << ", longest " << number_of(lr.at("worst"))
        << "\n";
    const json& r = doc.at("return_per_unit");
    out << "Staked " << money_of(doc.at("staked")) << ", returned " << money_of(doc.at("returned"));
    if (!r.at("realised").is_null()) {
        out << ": " << fixed(r.at("realised").get<double>(), 5) << " per unit staked [" << fixed(r.at("low").get<double>(), 5)
            << ", " << fixed(r.at("high").get<double>(), 5) << "], theory " << fixed(r.at("theory").get<double>(), 5)
            << (r.at("within").get<bool>() ? " (inside the interval)" : " (OUTSIDE the interval: the table's payouts are suspect)");
    }
    out << "\n";
    const json& tc = doc.at("table_check");
    if (tc.at("sessions_differing").get<std::int64_t>() == 0) {
        out << "Table check: the table's own account and the strategy's balance agree in every session.\n";
    } else {
        out << "Table check: " << tc.at("sessions_differing") << " session(s) end with the strategy's balance differing "
            << "from the table's account, by " << money_of(tc.at("total_difference")) << " in all.\n";
    }
    std::string findings;
    for (auto& [k, v] : doc.at("table_findings").items())
        if (v.get<std::int64_t>() > 0) findings += (findings.empty() ? "" : ", ") + k + " x" + std::to_string(v.get<std::int64_t>());
    if (!findings.empty()) out << "Table findings: " << findings << "\n";
    const json& t = doc.at("timing");
    if (t.is_object() && t.contains("engine")) write_engine_line(out, t.at("engine"));
    if (t.is_object() && t.contains("seconds")) {
        out << "Time: " << fixed(t.at("seconds").get<double>(), 2) << " s, "
            << fixed(t.at("spins_per_second").get<double>() / 1e6, 2) << " M spins/s on " << t.at("threads") << " thread(s)\n";
    }
}

void write_engine_line(std::ostream& out, const json& engine) {
    const std::string name = engine.value("name", "");
    if (name == "mixed") {
        out << "Engine: compiled plan for " << engine.value("planned_rows", std::int64_t{0})
            << " combination(s), the general engine for the others (" << engine.value("reason", std::string()) << ")\n";
    } else if (name == "plan") {
        out << "Engine: compiled plan";
        const std::int64_t general = engine.value("sessions_on_general", std::int64_t{0});
        if (general > 0)
            out << " (" << general << " session(s) on the general engine: the table would have refused a click for lack of funds)";
        out << "\n";
    } else {
        out << "Engine: general (" << engine.value("reason", std::string("asked for")) << ")\n";
    }
}

void write_rows_csv(std::ostream& out, const std::vector<SessionRow>& rows) {
    out << "session,outcome,final_balance,spins,net,deepest_drawdown,longest_losing_run,staked,returned,"
           "table_balance,difference\n";
    for (const SessionRow& r : rows) {
        out << r.session << ',' << kCategoryNames[static_cast<std::size_t>(r.category)] << ',' << cents_text(r.final_balance)
            << ',' << r.spins << ',' << cents_text(r.net) << ',' << cents_text(r.drawdown) << ',' << r.losing_run << ','
            << cents_text(r.staked) << ',' << cents_text(r.returned) << ',' << cents_text(r.table_balance) << ','
            << cents_text(r.final_balance - r.table_balance) << '\n';
    }
}

// ---- sweeps ------------------------------------------------------------------------------------------

json paired_json(const Paired& p) {
    json out{{"sessions", p.sessions}};
    if (p.sessions > 0) {
        const double n = static_cast<double>(p.sessions), mean = p.sum.to_double() / n;
        const double var = p.sessions > 1 ? std::max(0.0, (p.squares.to_double() - n * mean * mean) / (n - 1)) : 0.0;
        const double half = kZ95 * std::sqrt(var / n);
        out["mean"] = mean;
        out["low"] = mean - half;
        out["high"] = mean + half;
    }
    out["counts"] = {{"sessions", p.sessions}, {"sum", p.sum.str()}, {"squares", p.squares.str()}};
    return out;
}

Paired paired_from_json(const json& j) {
    const json& c = j.at("counts");
    Paired p;
    p.sessions = c.at("sessions").get<std::int64_t>();
    const auto sum = Wide::parse(c.at("sum").get<std::string>()), squares = Wide::parse(c.at("squares").get<std::string>());
    if (p.sessions < 0 || !sum || !squares) throw std::runtime_error("a difference to the first row that is no count");
    p.sum = *sum;
    p.squares = *squares;
    return p;
}

json sweep_document(const std::vector<std::string>& axes, const std::vector<SweepRow>& rows, const json& timing) {
    json list = json::array();
    for (const SweepRow& r : rows) {
        json row{{"combination", r.combination}};
        for (auto& [k, v] : r.doc.items())
            if (k != "program" && k != "format" && k != "timing") row[k] = v;
        if (r.paired) row["difference_to_first"] = paired_json(*r.paired);
        list.push_back(row);
    }
    return {{"program", "zarn-backtest"}, {"format", kFormat}, {"sweep", axes}, {"rows", list}, {"timing", timing}};
}

namespace {

std::vector<std::string> axes_of(const json& sweep) { return sweep.at("sweep").get<std::vector<std::string>>(); }

// "base_unit=1 wait=2 mode=old", in the order of the sweep's axes.
std::string combination_text(const json& combination, const std::vector<std::string>& axes) {
    std::string s;
    for (const std::string& a : axes) s += (s.empty() ? "" : " ") + a + "=" + value_text(combination.at(a));
    return s.empty() ? "(one combination)" : s;
}

// "1 / 2 / old": the values alone, for a chart's axis.
std::string combination_label(const json& combination, const std::vector<std::string>& axes) {
    std::string s;
    for (const std::string& a : axes) s += (s.empty() ? "" : " / ") + value_text(combination.at(a));
    return s.empty() ? "all" : s;
}

}  // namespace

void write_sweep_summary(std::ostream& out, const json& sweep) {
    out << "zarn-backtest sweep: " << sweep.at("rows").size() << " combinations\n";
    const auto axes = axes_of(sweep);
    for (const json& row : sweep.at("rows")) {
        const json& won = row.at("outcomes").at("Won");
        const json& net = row.at("net");
        out << "  " << combination_text(row.at("combination"), axes) << ": won " << percent_of(won.at("share")) << " % ["
            << percent_of(won.at("low")) << ", " << percent_of(won.at("high")) << "], net mean " << money_of(net.at("mean"))
            << " [" << money_of(net.at("low")) << ", " << money_of(net.at("high")) << "], spins mean "
            << number_of(row.at("spins_per_session").at("mean")) << ", drawdown 95% "
            << money_of(row.at("drawdown").at("q95"));
        if (row.contains("difference_to_first") && row.at("difference_to_first").contains("mean")) {
            const json& d = row.at("difference_to_first");
            out << ", net vs the first row " << money_of(d.at("mean")) << " [" << money_of(d.at("low")) << ", "
                << money_of(d.at("high")) << "]";
        }
        out << "\n";
    }
    const json& t = sweep.at("timing");
    if (t.is_object() && t.contains("engine")) write_engine_line(out, t.at("engine"));
}

void write_sweep_csv(std::ostream& out, const json& sweep) {
    const auto axes = sweep.at("sweep").get<std::vector<std::string>>();
    for (const std::string& a : axes) out << csv_field(a) << ',';
    out << "sessions,spins";
    for (const char* name : kCategoryNames) {
        std::string n = name;
        std::replace(n.begin(), n.end(), ' ', '_');
        out << ',' << n << "_share," << n << "_low," << n << "_high";
    }
    out << ",net_mean,net_low,net_high,spins_mean,drawdown_q95,drawdown_worst,realised_return,theory_return,"
           "table_differences\n";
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

constexpr double kW = 900, kH = 360, kLeft = 90, kRight = 20, kTop = 40, kBottom = 110;

struct Bar {
    std::string label;
    double value = 0, low = 0, high = 0;
    bool interval = false;
};

std::string nice(double v) {
    const double a = std::fabs(v);
    return fixed(v, a >= 100 ? 0 : a >= 10 ? 1 : 2);
}

// Bars from zero, each with its 95 % interval as a whisker when it has one.
std::string bar_chart(const std::string& title, const std::string& unit, const std::vector<Bar>& bars,
                      const char* colour, const char* negative_colour) {
    double lo = 0, hi = 0;
    for (const Bar& b : bars) {
        lo = std::min({lo, b.value, b.interval ? b.low : b.value});
        hi = std::max({hi, b.value, b.interval ? b.high : b.value});
    }
    if (hi == lo) hi = lo + 1;
    const double pad = (hi - lo) * 0.05;
    hi += pad;
    if (lo < 0) lo -= pad;
    const double plot_w = kW - kLeft - kRight, plot_h = kH - kTop - kBottom;
    auto y = [&](double v) { return kTop + (hi - v) / (hi - lo) * plot_h; };
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fixed(kW, 0) + "\" height=\"" + fixed(kH, 0) +
                    "\" viewBox=\"0 0 " + fixed(kW, 0) + " " + fixed(kH, 0) + "\" role=\"img\">\n";
    s += "<title>" + escape(title) + "</title>\n";
    s += "<rect x=\"0\" y=\"0\" width=\"" + fixed(kW, 0) + "\" height=\"" + fixed(kH, 0) + "\" fill=\"#ffffff\"/>\n";
    s += "<text x=\"" + fixed(kLeft, 0) + "\" y=\"24\" font-family=\"sans-serif\" font-size=\"16\">" + escape(title) + "</text>\n";
    for (int i = 0; i <= 4; ++i) {
        const double v = lo + (hi - lo) * i / 4.0;
        s += "<line x1=\"" + fixed(kLeft, 1) + "\" x2=\"" + fixed(kW - kRight, 1) + "\" y1=\"" + fixed(y(v), 1) + "\" y2=\"" +
             fixed(y(v), 1) + "\" stroke=\"#dddddd\"/>\n";
        s += "<text x=\"" + fixed(kLeft - 6, 1) + "\" y=\"" + fixed(y(v) + 4, 1) +
             "\" font-family=\"sans-serif\" font-size=\"11\" text-anchor=\"end\">" + escape(nice(v)) + "</text>\n";
    }
    s += "<text x=\"14\" y=\"" + fixed(kTop + plot_h / 2, 1) + "\" font-family=\"sans-serif\" font-size=\"12\" transform=\"rotate(-90 14 " +
         fixed(kTop + plot_h / 2, 1) + ")\" text-anchor=\"middle\">" + escape(unit) + "</text>\n";
    const double slot = plot_w / static_cast<double>(std::max<std::size_t>(1, bars.size()));
    const double width = std::max(1.0, slot * 0.7);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const Bar& b = bars[i];
        const double x = kLeft + slot * static_cast<double>(i) + (slot - width) / 2;
        const double top = y(std::max(0.0, b.value)), bottom = y(std::min(0.0, b.value));
        s += "<rect x=\"" + fixed(x, 1) + "\" y=\"" + fixed(top, 1) + "\" width=\"" + fixed(width, 1) + "\" height=\"" +
             fixed(std::max(0.5, bottom - top), 1) + "\" fill=\"" + (b.value < 0 ? negative_colour : colour) + "\"><title>" +
             escape(b.label + ": " + nice(b.value)) + "</title></rect>\n";
        if (b.interval) {
            const double cx = x + width / 2;
            s += "<path d=\"M" + fixed(cx, 1) + " " + fixed(y(b.low), 1) + " V" + fixed(y(b.high), 1) + " M" +
                 fixed(cx - width / 4, 1) + " " + fixed(y(b.low), 1) + " H" + fixed(cx + width / 4, 1) + " M" +
                 fixed(cx - width / 4, 1) + " " + fixed(y(b.high), 1) + " H" + fixed(cx + width / 4, 1) +
                 "\" stroke=\"#111111\" stroke-width=\"2\" fill=\"none\"/>\n";
        }
        if (bars.size() <= 40) {
            const double lx = x + width / 2, ly = kTop + plot_h + 14;
            s += "<text x=\"" + fixed(lx, 1) + "\" y=\"" + fixed(ly, 1) + "\" font-family=\"sans-serif\" font-size=\"10\" " +
                 "text-anchor=\"end\" transform=\"rotate(-35 " + fixed(lx, 1) + " " + fixed(ly, 1) + ")\">" + escape(b.label) +
                 "</text>\n";
        }
    }
    s += "<line x1=\"" + fixed(kLeft, 1) + "\" x2=\"" + fixed(kW - kRight, 1) + "\" y1=\"" + fixed(y(0), 1) + "\" y2=\"" +
         fixed(y(0), 1) + "\" stroke=\"#333333\"/>\n";
    return s + "</svg>\n";
}

// At most 40 bins of equal width over the values seen, in currency units when the values are cents.
std::vector<Bar> histogram_bars(const json& pairs, double scale) {
    std::vector<Bar> bars;
    if (pairs.empty()) return bars;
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
    for (int i = 0; i < 2; ++i) head.replace(head.find("%s"), 2, t);
    return head;
}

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
    out << page_head("zarn-backtest sweep: " + std::to_string(sweep.at("rows").size()) + " combinations");
    std::vector<Bar> won, net;
    const auto axes = axes_of(sweep);
    std::string along;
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
