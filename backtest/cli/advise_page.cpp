// The advice's page: the frontier chart, the table of combinations and the host's pick as bars.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "backtest/cli/advise.h"
#include "backtest/documents/charts.h"
#include "backtest/documents/report.h"

namespace zarn::backtest {

using nlohmann::json;

namespace {

// Every SVG coordinate and size on the page goes through this one formatter, so their precision is
// set in one place.
std::string num(double v) { return fixed(v, 1); }

constexpr const char* kFrontier = "#c62828";
constexpr const char* kOther = "#1565c0";
constexpr const char* kEstimate = "#ef6c00";

// Overlap is strict on all four sides, so two boxes that only touch edges do not count as
// overlapping and may sit side by side.
struct Box {
    double x0, y0, x1, y1;
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// One chart of the chance of the goal against a cost: which figure of a row is its x (with its
// interval, for an estimate), and which frontier it joins.
struct Against {
    std::string id, title, x_title, frontier;
    // frame sizes the x axis from x_low and x_high, so an estimate's whole interval stays on the
    // chart; x alone places the point.
    double (*x)(const json&);
    double (*x_low)(const json&);
    double (*x_high)(const json&);
    bool percent = false;  // x is a chance in %: the axis stays within 0 to 100
};

// Net figures are kept in hundredths of the currency, and a loss is the net negated: a net_mean of
// -250 gives a loss of 2.5.
double loss_of(const json& r) { return -r.at("net_mean").get<double>() / 100.0; }
// Negation swaps the ends, so the smallest loss comes from the largest net: a net_high of -100
// gives a loss_low of 1.0.
double loss_low(const json& r) { return -r.at("net_high").get<double>() / 100.0; }
double loss_high(const json& r) { return -r.at("net_low").get<double>() / 100.0; }
// A fraction becomes a percent. This figure has no interval, so the chart passes it as x, x_low
// and x_high alike.
double worst_of(const json& r) { return 100.0 * r.at("worst_chance").get<double>(); }

// The plot's area and the scales of both axes.
struct Plot {
    // With these defaults the plot area is 816 by 342 pixels.
    double width = 900, height = 420, left = 64, right = 20, top = 30, bottom = 48;
    double xl = 0, xh = 1, yl = 0, yh = 1;
    double pw() const { return width - left - right; }
    double ph() const { return height - top - bottom; }
    // X maps xl to the left edge and xh to the right edge. frame widens an x range of zero width,
    // so the scale never divides by zero.
    double X(double v) const { return left + (v - xl) / (xh - xl) * pw(); }
    // Y is inverted because SVG y grows downward: with yl 0 and yh 50, the value 25 maps to 30 +
    // 342 - 171 = 201.
    double Y(double v) const { return top + ph() - (v - yl) / (yh - yl) * ph(); }
};

// The frame: title, box, ticks at round values covering every row, the axes' titles.
std::string frame(Plot& p, const json& rows, const Against& a) {
    // The x bounds start at opposite extremes so the first row sets them. yh starts at 0, so the y
    // axis always begins at zero.
    double xl = 1e300, xh = -1e300, yh = 0;
    for (const json& r : rows) {
        xl = std::min(xl, a.x_low(r)), xh = std::max(xh, a.x_high(r));
        yh = std::max(yh, 100.0 * r.at("goal_high").get<double>());
    }
    // With no rows, the bounds are left at their extremes, so a unit range is used instead.
    if (rows.empty()) xl = 0, xh = 1;
    // If every row has the same cost, the range is widened by 1 on each side: an x of 3 gives 2 to
    // 4.
    if (xh - xl < 1e-9) xl -= 1, xh += 1;
    // Five percent of the range is added on each side: 2 to 4 becomes 1.9 to 4.1.
    const double pad = (xh - xl) * 0.05;
    xl -= pad, xh += pad;
    // The y axis gets 8 % headroom above the highest interval end, is at least 1 % tall, and is
    // capped at 100: a goal_high of 0.95 gives 102.6, which is cut to 100.
    yh = std::min(100.0, std::max(yh * 1.08, 1.0));
    // A chance's ticks stay within 0 to 100; the room about them is kept for the labels.
    const auto xticks = a.percent ? charts::ticks(std::max(xl, 0.0), std::min(xh, 100.0), 8) : charts::ticks(xl, xh, 8);
    const auto yticks = charts::ticks(0, yh, 6);
    // The scales are widened to reach the outermost ticks, so every tick falls inside the box.
    // This is why frame must run before any point is placed with p.
    p.xl = std::min(xl, xticks.front()), p.xh = std::max(xh, xticks.back()), p.yl = 0, p.yh = std::max(yh, yticks.back());
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"frontier\" id=\"" + a.id + "\" width=\"" + num(p.width) +
                    "\" height=\"" + num(p.height) + "\" viewBox=\"0 0 " + num(p.width) + " " + num(p.height) +
                    "\" font-family=\"sans-serif\">\n";
    s += "<text x=\"" + num(p.width / 2) + "\" y=\"18\" text-anchor=\"middle\" font-size=\"14\">" + charts::escape(a.title) +
         "</text>\n";
    s += "<rect x=\"" + num(p.left) + "\" y=\"" + num(p.top) + "\" width=\"" + num(p.pw()) + "\" height=\"" + num(p.ph()) +
         "\" fill=\"none\" stroke=\"#999\"/>\n";
    // The spacing between ticks goes to tick_text with each tick. A single tick falls back to a
    // step of 1.
    const double xstep = xticks.size() > 1 ? xticks[1] - xticks[0] : 1, ystep = yticks.size() > 1 ? yticks[1] - yticks[0] : 1;
    for (double v : xticks)
        s += "<text x=\"" + num(p.X(v)) + "\" y=\"" + num(p.top + p.ph() + 16) + "\" text-anchor=\"middle\" font-size=\"11\">" +
             charts::tick_text(v, xstep) + "</text>\n";
    // Only the y ticks draw gridlines; the x ticks get labels alone.
    for (double v : yticks)
        s += "<line x1=\"" + num(p.left) + "\" x2=\"" + num(p.left + p.pw()) + "\" y1=\"" + num(p.Y(v)) + "\" y2=\"" +
             num(p.Y(v)) + "\" stroke=\"#eee\"/><text x=\"" + num(p.left - 6) + "\" y=\"" + num(p.Y(v) + 4) +
             "\" text-anchor=\"end\" font-size=\"11\">" + charts::tick_text(v, ystep) + "</text>\n";
    s += "<text x=\"" + num(p.left + p.pw() / 2) + "\" y=\"" + num(p.height - 8) + "\" text-anchor=\"middle\" font-size=\"12\">" +
         charts::escape(a.x_title) + "</text>\n";
    // After a -90 degree rotation the text's x runs along the page's negative y, so -(30 + 171) =
    // -201 centres the title on the plot's height.
    s += "<text transform=\"rotate(-90)\" x=\"" + num(-(p.top + p.ph() / 2)) +
         "\" y=\"16\" text-anchor=\"middle\" font-size=\"12\">chance of the goal (%)</text>\n";
    return s;
}

// The frontier's rows joined, the cheapest first.
std::string frontier_line(const json& rows, const Against& a, const std::vector<std::pair<double, double>>& at) {
    // Only rows flagged for this chart's frontier are collected, using their pixel positions.
    // Sorting by x then y makes the path run left to right, cheapest first on the cost chart.
    std::vector<std::pair<double, double>> line;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].value(a.frontier, false)) line.push_back(at[i]);
    std::sort(line.begin(), line.end());
    // A single frontier point, or none, draws no line.
    if (line.size() < 2) return "";
    std::string d;
    for (const auto& [x, y] : line) d += (d.empty() ? "M" : " L") + num(x) + " " + num(y);
    return "<path class=\"frontier-line\" d=\"" + d + "\" fill=\"none\" stroke=\"" + kFrontier + "\" stroke-width=\"2\"/>\n";
}

// Every row a point, an estimate with its intervals as a cross.
std::string points(const Plot& p, const json& rows, const Against& a, const std::vector<std::pair<double, double>>& at) {
    std::string s;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const json& r = rows[i];
        // Estimates get a cross: a horizontal stroke across their x interval and a vertical stroke
        // across goal_low to goal_high. Exact rows are drawn as a dot only.
        const bool estimate = r.at("method") == "estimate";
        // Colour precedence is frontier first, then estimate, then any other row.
        const char* colour = r.value(a.frontier, false) ? kFrontier : estimate ? kEstimate : kOther;
        const auto [x, y] = at[i];
        if (estimate)
            s += "<path d=\"M" + num(p.X(a.x_low(r))) + " " + num(y) + " H" + num(p.X(a.x_high(r))) + " M" + num(x) + " " +
                 num(p.Y(100.0 * r.at("goal_low").get<double>())) + " V" + num(p.Y(100.0 * r.at("goal_high").get<double>())) +
                 "\" stroke=\"" + colour + "\"/>\n";
        // The title element gives each point a hover text of its table number. This is the
        // fallback when labels finds no place for it.
        s += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"4\" fill=\"" + colour + "\" data-index=\"" +
             r.at("index").dump() + "\"><title>" + charts::escape("#" + r.at("index").dump()) + "</title></circle>\n";
    }
    return s;
}

// Rows drawn at the same spot share one label; frontier rows take their places first.
std::vector<std::vector<std::size_t>> label_groups(const json& rows, const Against& a,
                                                   const std::vector<std::pair<double, double>>& at) {
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& v) {
            // A row joins the first group whose first member lies within 0.05 pixels on both axes.
            // Distance is measured to that first member, not to the nearest one.
            return std::abs(at[v.front()].first - at[i].first) < 0.05 && std::abs(at[v.front()].second - at[i].second) < 0.05;
        });
        if (g == groups.end()) groups.push_back({i});
        else g->push_back(i);
    }
    // A stable partition moves every group holding any frontier row ahead of the rest, keeping row
    // order on each side. Frontier labels therefore claim free space first.
    std::stable_partition(groups.begin(), groups.end(), [&](const auto& v) {
        return std::any_of(v.begin(), v.end(), [&](std::size_t i) { return rows[i].value(a.frontier, false); });
    });
    return groups;
}

// Each label placed where it overlaps no other label and no point, as near its point as can be, with a
// leader line when it had to move away; one that finds no such place is left to the point's hover text.
std::string labels(const Plot& p, const json& rows, const Against& a, const std::vector<std::pair<double, double>>& at) {
    std::vector<Box> taken;
    // Each point reserves a 10 by 10 box, so no label is ever placed over a point.
    for (const auto& [x, y] : at) taken.push_back({x - 5, y - 5, x + 5, y + 5});
    std::string s;
    for (const auto& group : label_groups(rows, a, at)) {
        std::string text;
        // A group of rows 3 and 7 gets the label text "#3,#7".
        for (std::size_t k : group) text += (text.empty() ? "#" : ",#") + rows[k].at("index").dump();
        // Room kept generously about the text: a font may draw a little wider or lower than its size says.
        const double w = 7.0 * static_cast<double>(text.size()) + 4, h = 16;
        const auto [x, y] = at[group.front()];
        bool placed = false;
        // Up to 12 rings are tried, 6 to 72 pixels from the point. Each ring tests right, left,
        // above, below, then the four diagonals, and takes the first spot that stays inside the
        // plot and touches nothing taken.
        for (int ring = 1; ring <= 12 && !placed; ++ring) {
            const double d = 6.0 * ring;
            const std::pair<double, double> spots[] = {{x + d, y - h / 2}, {x - d - w, y - h / 2}, {x - w / 2, y - d - h},
                                                       {x - w / 2, y + d}, {x + d, y - d - h},     {x - d - w, y - d - h},
                                                       {x + d, y + d},     {x - d - w, y + d}};
            for (const auto& [bx, by] : spots) {
                const Box b{bx, by, bx + w, by + h};
                if (b.x0 < p.left || b.x1 > p.left + p.pw() || b.y0 < p.top || b.y1 > p.top + p.ph()) continue;
                if (std::any_of(taken.begin(), taken.end(), [&](const Box& o) { return b.overlaps(o); })) continue;
                taken.push_back(b);
                // A label from the first ring sits beside its point. Any farther one gets a leader
                // line from the point to the label's centre.
                if (ring > 1)
                    s += "<line x1=\"" + num(x) + "\" y1=\"" + num(y) + "\" x2=\"" + num(bx + w / 2) + "\" y2=\"" +
                         num(by + h / 2) + "\" stroke=\"#aaa\" stroke-width=\"0.7\"/>\n";
                // The baseline sits 4 pixels above the box's bottom. data-box records the reserved
                // box as x0 y0 x1 y1.
                s += "<text class=\"point-label\" x=\"" + num(bx + 2) + "\" y=\"" + num(by + h - 4) +
                     "\" font-size=\"11\" data-box=\"" + num(b.x0) + " " + num(b.y0) + " " + num(b.x1) + " " + num(b.y1) + "\">" +
                     charts::escape(text) + "</text>\n";
                placed = true;
                break;
            }
        }
    }
    return s;
}

// Chance of the goal against a cost: every row a point, numbered as in the table; the frontier joined.
std::string frontier_chart(const json& rows, const Against& a) {
    Plot p;
    // frame is called first because it fills p's scales, which the positions below depend on.
    std::string s = frame(p, rows, a);
    std::vector<std::pair<double, double>> at;
    // Positions are computed once and shared by the line, points and labels, so all three agree on
    // where each row sits.
    for (const json& r : rows) at.emplace_back(p.X(a.x(r)), p.Y(100.0 * r.at("goal_chance").get<double>()));
    return s + frontier_line(rows, a, at) + points(p, rows, a, at) + labels(p, rows, a, at) + "</svg>\n";
}

// The cell shows formatted text, while data-key and data-value carry the unrounded JSON value
// under a path such as rows.4.goal_chance.
std::string td(const std::string& key, const json& v, const std::string& text) {
    return "<td class=\"num\" data-key=\"" + charts::escape(key) + "\" data-value=\"" + charts::escape(v.dump()) + "\">" +
           charts::escape(text) + "</td>";
}
// A null value prints as "-"; otherwise the fraction is shown as a percent, e.g. 0.1234 becomes
// 12.3 %.
std::string pct(const json& v, int digits = 1) { return v.is_null() ? "-" : fixed(100.0 * v.get<double>(), digits) + " %"; }
// Hundredths of the currency are shown with two decimals; null shows as "-".
std::string cash(const json& v) { return v.is_null() ? "-" : fixed(v.get<double>() / 100.0, 2); }

}  // namespace

void write_advice_html(std::ostream& out, const json& doc) {
    const json& rows = doc.at("rows");
    const json& settings = doc.at("settings");
    // Without a currency setting, the axis title reads with empty parentheses.
    const std::string currency = settings.value("currency", "");
    std::ostringstream summary;
    // The summary is written once: its first line becomes the headline and the whole text closes
    // the page.
    write_advice_summary(summary, doc);
    out << html_page_head("zarn-backtest advise: " + std::to_string(rows.size()) + " combinations");
    if (doc.contains("recommendation") && !doc.at("recommendation").is_null()) {
        const std::string text = summary.str();
        // If the summary has no newline, find returns npos and the whole text becomes the
        // headline.
        out << "<p class=\"headline\" id=\"recommendation\">" << charts::escape(text.substr(0, text.find('\n'))) << "</p>\n";
    }
    // The cost chart leaves percent false, so its x axis is not clamped to 0 to 100.
    const Against by_cost{"frontier-cost",
                          "Chance of the goal against the expected loss per session; the frontier in red",
                          "expected loss per session (" + currency + ")",
                          "frontier_cost",
                          loss_of,
                          loss_low,
                          loss_high};
    // The worst-loss figure has no interval, so worst_of fills all three slots, and percent keeps
    // the axis within 0 to 100.
    const Against by_worst{"frontier-worst",
                           "Chance of the goal against the chance of the worst loss; the frontier in red",
                           "chance of the worst loss (%)",
                           "frontier_worst",
                           worst_of,
                           worst_of,
                           worst_of,
                           true};
    out << "<figure>" << frontier_chart(rows, by_cost) << "</figure>\n<figure>" << frontier_chart(rows, by_worst)
        << "</figure>\n";
    out << "<h2>Every combination</h2>\n<p class=\"note\">Exact odds on a fair single-zero wheel; estimates (Monte Carlo, "
           "where the exact solve refuses) show their 95 % intervals. * the frontier of the chance of the goal against the "
           "expected loss, + against the chance of the worst loss: no other row is better on both.</p>\n";
    out << "<table id=\"combinations\">\n<tr><th>#</th><th>combination</th><th>method</th><th>goal</th><th>interval</th><th>max "
           "loss</th><th>stop-loss before a bet</th><th>table limit</th>"
           "<th>mean per session</th><th>mean per hour</th><th>spins</th><th>worst</th><th>chance of the "
           "worst</th><th>frontier</th></tr>\n";
    for (const json& r : rows) {
        const std::string k = "rows." + r.at("index").dump() + ".";
        out << "<tr data-index=\"" << r.at("index") << "\"><td>" << r.at("index") << "</td><td>"
            << charts::escape(advice_row_label(r, settings)) << (r.at("flat").get<bool>() ? " (flat stakes)" : "") << "</td><td>"
            << r.at("method").get<std::string>() << "</td>"
            << td(k + "goal_chance", r.at("goal_chance"), pct(r.at("goal_chance"))) << "<td class=\"num\">"
            << (r.at("method") == "estimate" ? pct(r.at("goal_low")) + " – " + pct(r.at("goal_high")) : std::string("exact"))
            << "</td>";
        // Each row's exits map holds a chance under each of these three names, shown as percents.
        for (const char* e : {"max loss", "stop-loss before a bet", "table limit"})
            out << td(k + "exits." + e, r.at("exits").at(e), pct(r.at("exits").at(e)));
        out << td(k + "net_mean", r.at("net_mean"), cash(r.at("net_mean")))
            << td(k + "per_hour", r.at("per_hour"), cash(r.at("per_hour")))
            << td(k + "spins_mean", r.at("spins_mean"), fixed(r.at("spins_mean").get<double>(), 1))
            << td(k + "worst", r.at("worst"), cash(r.at("worst")))
            << td(k + "worst_chance", r.at("worst_chance"), pct(r.at("worst_chance"), 2)) << "<td>"
            << (r.value("frontier_cost", false) ? "*" : "") << (r.value("frontier_worst", false) ? "+" : "") << "</td></tr>\n";
    }
    out << "</table>\n";
    // The host section appears only when the document has it, with one chart and one table per
    // goal and max-loss pair.
    if (doc.contains("host"))
        for (const json& h : doc.at("host")) {
            out << "<h2>The host's recommendation at goal " << charts::escape(h.at("goal").dump()) << ", max loss "
                << charts::escape(h.at("max_loss").dump()) << "</h2>\n<p class=\"note\">How often the host's search, which "
                << "estimates each candidate from 10000 sessions of its own simplified simulator and takes the first largest, "
                << "picks each base unit; beside it the strategy's exact chance.</p>\n";
            std::vector<charts::Bar> bars;
            // A candidate the host never picked has a null pick and draws a zero bar. The
            // candidate equal to real_best takes the frontier colour.
            for (const json& c : h.at("candidates"))
                bars.push_back({"base unit " + c.at("base_unit").dump(),
                                c.at("pick").is_null() ? 0.0 : 100.0 * c.at("pick").get<double>(), 0, 0, false,
                                c.at("base_unit") == h.at("real_best") ? kFrontier : kOther, ""});
            out << "<figure class=\"host-pick\">"
                << charts::bars({"How often the host picks each base unit", "candidate", "% of the host's searches"}, bars)
                << "</figure>\n<table class=\"host\">\n<tr><th>base unit</th><th>estimated by the host</th><th>its simulator "
                   "reaches "
                   "the goal</th><th>picked by the host</th><th>the strategy reaches the goal (best)</th></tr>\n";
            for (const json& c : h.at("candidates"))
                out << "<tr><td>" << charts::escape(c.at("base_unit").dump())
                    << (c.at("base_unit") == h.at("real_best") ? " (best)" : "") << "</td><td>"
                    << (c.at("admissible").get<bool>() ? "yes" : "no: 0.0") << "</td>"
                    << td("simulator_goal", c.at("simulator_goal"), pct(c.at("simulator_goal"), 2))
                    << td("pick", c.at("pick"), pct(c.at("pick"), 2))
                    << td("real_goal", c.at("real_goal"), pct(c.at("real_goal"), 2)) << "</tr>\n";
            out << "</table>\n";
        }
    // The full summary is escaped inside pre, so its line breaks survive as written. The footer is
    // built from the document's timing.
    out << "<h2>Summary</h2>\n<pre>" << charts::escape(summary.str()) << "</pre>\n" << html_page_foot(doc.at("timing"));
}

}  // namespace zarn::backtest
