/*
 * Draws SVG charts as strings: bar charts with optional intervals, histograms with marked values,
 * line and band plots with a legend underneath, and scatter plots whose points carry cross-shaped
 * error bars and labels placed clear of one another. Each chart first takes a value range through
 * padded, which widens it out to round ticks. It then builds a Plot that maps values to pixels
 * inside fixed margins, and joins open_svg, axes and its own shapes before closing the svg
 * element. All caller text goes through escape, and coordinates are printed by num with one
 * decimal.
 */
#include "backtest/documents/charts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zarn::backtest::charts {

// Escapes the characters that would break element text or a double-quoted attribute; single quotes
// pass through, so the output belongs only in those two places.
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

namespace {

// Pixel margins around the plot area: the left holds the y tick labels and the rotated y title,
// the top holds the chart title, and the bottom holds the x ticks and x title.
constexpr double kLeft = 70, kRight = 16, kTop = 40, kBottom = 56;

std::string num(double v) {
    char buf[32];
    // One decimal is enough for pixel positions and keeps the SVG short; 12.345 prints as 12.3.
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// Rounds up to 1, 2 or 5 times a power of ten: raw 0.37 gives p = 0.1 and a step of 0.5, and raw
// 30 gives p = 10 and 50. The 1e-9 slack keeps an exact 20 from becoming 50 through rounding, and
// a nonpositive or non-finite raw gives 1.
double round_step(double raw) {
    if (!(raw > 0) || !std::isfinite(raw)) return 1;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw * (1 - 1e-9)) return m * p;
    return 10 * p;
}

// y grows downward in SVG, so y_hi maps to top(). Both spans must be nonzero; padded guarantees hi
// > lo, and bars use a fixed x range of 0 to 1.
struct Plot {
    const Frame& f;
    double x_lo, x_hi, y_lo, y_hi;
    double below = 0;  // room under the axis titles, for a legend kept off the data
    double left() const { return kLeft; }
    double right() const { return f.width - kRight; }
    double top() const { return kTop; }
    double bottom() const { return f.height - kBottom - below; }
    double x(double v) const { return left() + (v - x_lo) / (x_hi - x_lo) * (right() - left()); }
    double y(double v) const { return top() + (y_hi - v) / (y_hi - y_lo) * (bottom() - top()); }
};

std::string open_svg(const Frame& f) {
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(f.width) + "\" height=\"" + num(f.height) +
                    "\" viewBox=\"0 0 " + num(f.width) + " " + num(f.height) + "\" role=\"img\" font-family=\"sans-serif\">\n";
    // The title appears twice, as the image's <title> element and as drawn text; the white rect
    // keeps the chart readable on any page background.
    s += "<title>" + escape(f.title) + "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    s += "<text class=\"chart-title\" x=\"" + num(kLeft) + "\" y=\"22\" font-size=\"13\" font-weight=\"bold\">" +
         escape(f.title) + "</text>\n";
    return s;
}

// The axes with their titles; y ticks always, x ticks when given.
std::string axes(const Plot& p, const std::vector<double>& yt, const std::vector<double>* xt) {
    std::string s;
    // The gap between the first two ticks decides how many decimals tick_text prints; a lone tick
    // counts as a step of 1, so it prints as a whole number.
    const double ys = yt.size() > 1 ? yt[1] - yt[0] : 1;
    for (double v : yt) {
        s += "<line x1=\"" + num(p.left()) + "\" x2=\"" + num(p.right()) + "\" y1=\"" + num(p.y(v)) + "\" y2=\"" + num(p.y(v)) +
             "\" stroke=\"#e0e0e0\"/>\n<text x=\"" + num(p.left() - 6) + "\" y=\"" + num(p.y(v) + 4) +
             "\" font-size=\"11\" text-anchor=\"end\">" + escape(tick_text(v, ys)) + "</text>\n";
    }
    if (xt) {
        const double xs = xt->size() > 1 ? (*xt)[1] - (*xt)[0] : 1;
        for (double v : *xt)
            s += "<line x1=\"" + num(p.x(v)) + "\" x2=\"" + num(p.x(v)) + "\" y1=\"" + num(p.bottom()) + "\" y2=\"" +
                 num(p.bottom() + 5) + "\" stroke=\"#333333\"/>\n<text x=\"" + num(p.x(v)) + "\" y=\"" + num(p.bottom() + 18) +
                 "\" font-size=\"11\" text-anchor=\"middle\">" + escape(tick_text(v, xs)) + "</text>\n";
    }
    // One path draws the y axis downward and the x axis across, and the two meet at the plot's
    // lower-left corner.
    s += "<path d=\"M" + num(p.left()) + " " + num(p.top()) + " V" + num(p.bottom()) + " H" + num(p.right()) +
         "\" stroke=\"#333333\" fill=\"none\"/>\n";
    const double my = (p.top() + p.bottom()) / 2;
    s += "<text class=\"axis-title\" x=\"16\" y=\"" + num(my) +
         "\" font-size=\"12\" text-anchor=\"middle\" transform=\"rotate(-90 16 " + num(my) + ")\">" + escape(p.f.y_title) +
         "</text>\n";
    // below lifts the x title above the legend room that lines adds.
    s += "<text class=\"axis-title\" x=\"" + num((p.left() + p.right()) / 2) + "\" y=\"" + num(p.f.height - 12 - p.below) +
         "\" font-size=\"12\" text-anchor=\"middle\">" + escape(p.f.x_title) + "</text>\n";
    return s;
}

// With from_zero the range always includes 0, and an empty or inverted range becomes [lo, lo + 1].
// The range is then widened to its outer ticks, so axis lines land on labelled values.
std::pair<double, double> padded(double lo, double hi, bool from_zero) {
    if (from_zero) {
        lo = std::min(lo, 0.0);
        hi = std::max(hi, 0.0);
    }
    if (!(hi > lo)) {
        hi = lo + 1;
    }
    const auto t = ticks(lo, hi);
    return {std::min(lo, t.front()), std::max(hi, t.back())};
}

}  // namespace

// count is a target: the step is (hi - lo) / (count - 1) rounded by round_step, and ticks run from
// the multiple of the step at or below lo to the first at or past hi. For 3 to 47 with count 8, 44
// / 7 ≈ 6.3 rounds to 10, giving 0, 10, …, 50. Values within float drift of 0 are snapped to 0,
// and at most 51 ticks are made.
std::vector<double> ticks(double lo, double hi, int count) {
    if (!(hi > lo)) hi = lo + 1;
    const double step = round_step((hi - lo) / std::max(1, count - 1));
    std::vector<double> out;
    for (double v = std::floor(lo / step) * step; v <= hi + step * 0.999; v += step) {
        out.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
        if (out.size() > 50) break;
    }
    return out;
}

std::string tick_text(double v, double step) {
    // Uses just enough decimals to tell ticks apart: a step of 0.5 gives 1, 0.05 gives 2, 1 or
    // more gives 0, and the count is capped at 6.
    const int digits = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", std::clamp(digits, 0, 6), v);
    return buf;
}

// The width is rounded up, so the range may need fewer bins than asked; 0 to 100 in 30 bins gives
// 3.33, which rounds to 5, so 20 bins.
double bin_width(double lo, double hi, int bins) { return round_step((hi - lo) / std::max(1, bins)); }

std::string bars(const Frame& f, const std::vector<Bar>& list) {
    // Starting from 0 keeps zero inside the range, so every bar grows up or down from the zero
    // line drawn last; interval ends widen the range too.
    double lo = 0, hi = 0;
    for (const Bar& b : list) {
        lo = std::min({lo, b.value, b.interval ? b.low : b.value});
        hi = std::max({hi, b.value, b.interval ? b.high : b.value});
    }
    const auto [ylo, yhi] = padded(lo, hi, true);
    // Bars have no x scale: x runs from 0 to 1 and each bar takes an equal slot.
    const Plot p{f, 0, 1, ylo, yhi};
    std::string s = open_svg(f) + axes(p, ticks(ylo, yhi), nullptr);
    // Each bar fills 60 % of its slot, centred and at least 1 px wide; 4 bars across 500 px give a
    // slot of 125, a width of 75 and an offset of 25.
    const double slot = (p.right() - p.left()) / static_cast<double>(std::max<std::size_t>(1, list.size()));
    const double w = std::max(1.0, slot * 0.6);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Bar& b = list[i];
        const double x = p.left() + slot * static_cast<double>(i) + (slot - w) / 2;
        // Clamping at zero lets a negative bar hang below the zero line, and the 0.5 px minimum
        // height keeps a zero bar visible.
        const double top = p.y(std::max(0.0, b.value)), bottom = p.y(std::min(0.0, b.value));
        s += "<rect x=\"" + num(x) + "\" y=\"" + num(top) + "\" width=\"" + num(w) + "\" height=\"" +
             num(std::max(0.5, bottom - top)) + "\" fill=\"" + b.colour + "\"><title>" + escape(b.label + ": " + b.note) +
             "</title></rect>\n";
        if (b.interval) {
            // The whisker runs from low to high at the bar's centre, with caps half as wide as the
            // bar.
            const double cx = x + w / 2, q = w / 4;
            s += "<path d=\"M" + num(cx) + " " + num(p.y(b.low)) + " V" + num(p.y(b.high)) + " M" + num(cx - q) + " " +
                 num(p.y(b.low)) + " H" + num(cx + q) + " M" + num(cx - q) + " " + num(p.y(b.high)) + " H" + num(cx + q) +
                 "\" stroke=\"#111111\" stroke-width=\"1.5\" fill=\"none\"/>\n";
        }
        s += "<text x=\"" + num(x + w / 2) + "\" y=\"" + num(p.bottom() + 16) + "\" font-size=\"11\" text-anchor=\"middle\">" +
             escape(b.label) + "</text>\n";
    }
    s += "<line x1=\"" + num(p.left()) + "\" x2=\"" + num(p.right()) + "\" y1=\"" + num(p.y(0)) + "\" y2=\"" + num(p.y(0)) +
         "\" stroke=\"#333333\"/>\n";
    return s + "</svg>\n";
}

std::string histogram(const Frame& f, const std::vector<Bin>& bins, const std::vector<Mark>& marks) {
    // With no bins the chart is just its frame and title.
    if (bins.empty()) return open_svg(f) + "</svg>\n";
    double most = 0;
    for (const Bin& b : bins) most = std::max(most, b.count);
    const auto [ylo, yhi] = padded(0, most, true);
    double from = bins.front().from, to = bins.back().to;
    // Marks outside the bins widen the x range, so every mark line stays on the plot.
    for (const Mark& m : marks) from = std::min(from, m.x), to = std::max(to, m.x);
    const auto xt = ticks(from, to, 8);
    const double xlo = std::min(from, xt.front()), xhi = std::max(to, xt.back());
    const Plot p{f, xlo, xhi, ylo, yhi};
    std::vector<double> shown;
    for (double v : xt)
        if (v >= xlo && v <= xhi) shown.push_back(v);
    std::string s = open_svg(f) + axes(p, ticks(ylo, yhi), &shown);
    for (const Bin& b : bins) {
        const double x0 = p.x(b.from), x1 = p.x(b.to);
        // One pixel is taken off each bin to leave a gap between neighbours, but a bin is never
        // drawn narrower than 0.5 px.
        s += "<rect x=\"" + num(x0) + "\" y=\"" + num(p.y(b.count)) + "\" width=\"" + num(std::max(0.5, x1 - x0 - 1)) +
             "\" height=\"" + num(std::max(0.0, p.y(0) - p.y(b.count))) + "\" fill=\"" + b.colour + "\"><title>" +
             escape(tick_text(b.from, b.to - b.from) + " to " + tick_text(b.to, b.to - b.from) + ": " + num(b.count)) +
             "</title></rect>\n";
    }
    for (const Mark& m : marks)
        s += "<line x1=\"" + num(p.x(m.x)) + "\" x2=\"" + num(p.x(m.x)) + "\" y1=\"" + num(p.top()) + "\" y2=\"" +
             num(p.bottom()) + "\" stroke=\"#333333\" stroke-dasharray=\"4 3\"/>\n<text class=\"mark-label\" x=\"" +
             num(p.x(m.x) + 4) + "\" y=\"" + num(p.top() + 10) + "\" font-size=\"11\">" + escape(m.label) + "</text>\n";
    return s + "</svg>\n";
}

std::string lines(const Frame& frame, const std::vector<Band>& bands, const std::vector<Line>& list, double x_lo, double x_hi,
                  double y_lo, double y_hi) {
    // The legend goes under the plot, one row per labelled band or line, so it never covers the data.
    std::size_t labelled = 0;
    for (const Band& b : bands) labelled += b.label.empty() ? 0 : 1;
    for (const Line& l : list) labelled += l.label.empty() ? 0 : 1;
    constexpr double kRow = 16;
    Frame f = frame;
    const double below = labelled > 0 ? kRow * static_cast<double>(labelled) + 4 : 0;
    f.height += below;
    // Unlike bars and histograms, line plots need not include zero.
    const auto [ylo, yhi] = padded(y_lo, y_hi, false);
    const auto [xlo, xhi] = padded(x_lo, x_hi, false);
    const Plot p{f, xlo, xhi, ylo, yhi, below};
    const auto xt = ticks(xlo, xhi, 8);
    std::string s = open_svg(f) + axes(p, ticks(ylo, yhi), &xt);
    for (const Band& b : bands) {
        if (b.x.empty()) continue;
        // Each band is one closed polygon, traced along high from left to right and back along low
        // from right to left; x, high and low are read at the same indices, so they must be the
        // same length.
        std::string d = "M" + num(p.x(b.x[0])) + " " + num(p.y(b.high[0]));
        for (std::size_t i = 1; i < b.x.size(); ++i) d += " L" + num(p.x(b.x[i])) + " " + num(p.y(b.high[i]));
        for (std::size_t i = b.x.size(); i-- > 0;) d += " L" + num(p.x(b.x[i])) + " " + num(p.y(b.low[i]));
        s += "<path d=\"" + d + " Z\" fill=\"" + b.colour + "\" fill-opacity=\"" + num(b.opacity) + "\" stroke=\"none\"/>\n";
    }
    for (const Line& l : list) {
        if (l.x.empty()) continue;
        std::string d = "M" + num(p.x(l.x[0])) + " " + num(p.y(l.y[0]));
        for (std::size_t i = 1; i < l.x.size(); ++i) {
            // A step line first goes across to the new x at the old y, so the L that follows only
            // rises or falls.
            if (l.steps) d += " H" + num(p.x(l.x[i]));
            d += " L" + num(p.x(l.x[i])) + " " + num(p.y(l.y[i]));
        }
        s += "<path d=\"" + d + "\" fill=\"none\" stroke=\"" + l.colour + "\" stroke-width=\"" + num(l.width) + "\"/>\n";
    }
    // Legend rows start just below the x title, inside the added room, one kRow apart; the lambda
    // advances ly for each row it draws.
    double ly = frame.height - 2;
    auto legend = [&](const std::string& swatch, const std::string& label) {
        const double lx = p.left();
        s += "<g class=\"legend\">" + swatch + "<text class=\"legend-label\" x=\"" + num(lx + 24) + "\" y=\"" + num(ly + 4) +
             "\" font-size=\"11\">" + escape(label) + "</text></g>\n";
        ly += kRow;
    };
    for (const Band& b : bands)
        if (!b.label.empty())
            legend("<rect x=\"" + num(p.left()) + "\" y=\"" + num(ly - 5) + "\" width=\"18\" height=\"10\" fill=\"" + b.colour +
                       "\" fill-opacity=\"" + num(b.opacity) + "\" stroke=\"#333333\" stroke-width=\"0.5\"/>",
                   b.label);
    for (const Line& l : list)
        if (!l.label.empty())
            legend("<line x1=\"" + num(p.left()) + "\" x2=\"" + num(p.left() + 18) + "\" y1=\"" + num(ly) + "\" y2=\"" + num(ly) +
                       "\" stroke=\"" + l.colour + "\" stroke-width=\"" + num(std::max(1.5, l.width)) + "\"/>",
                   l.label);
    return s + "</svg>\n";
}

namespace {

struct Box {
    double x0, y0, x1, y1;
    // The comparisons are strict, so boxes that only touch at an edge do not meet.
    bool meets(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// A label's box as 11 px sans-serif text takes it: about 0.62 of the size per character, a little
// generous so that a real font stays inside.
Box text_box(double x, double baseline, const std::string& text) {
    // 6.8 px per character is about 0.62 of 11 px, and the box reaches 10 px above the baseline
    // and 3 px below it. size() counts bytes, so a multibyte UTF-8 label gets a wider box than it
    // needs.
    return {x, baseline - 10, x + 6.8 * static_cast<double>(text.size()) + 2, baseline + 3};
}

}  // namespace

std::string scatter(const Frame& f, const std::vector<Point>& points) {
    // The ranges cover each point's whole error bar, not just its centre.
    double xl = 1e300, xh = -1e300, yl = 1e300, yh = -1e300;
    for (const Point& q : points) {
        xl = std::min(xl, q.x_low);
        xh = std::max(xh, q.x_high);
        yl = std::min(yl, q.y_low);
        yh = std::max(yh, q.y_high);
    }
    // With no points the extremes would stay at ±1e300, so 0 to 1 is used instead.
    if (points.empty()) xl = yl = 0, xh = yh = 1;
    const auto [xlo, xhi] = padded(xl, xh, false);
    // The y range always includes zero, so the dashed zero line below is drawn whenever zero lies
    // strictly inside it.
    const auto [ylo, yhi] = padded(std::min(yl, 0.0), std::max(yh, 0.0), false);
    const Plot p{f, xlo, xhi, ylo, yhi};
    const auto xt = ticks(xlo, xhi, 8);
    std::string s = open_svg(f) + axes(p, ticks(ylo, yhi), &xt);
    if (ylo < 0 && yhi > 0)
        s += "<line x1=\"" + num(p.left()) + "\" x2=\"" + num(p.right()) + "\" y1=\"" + num(p.y(0)) + "\" y2=\"" + num(p.y(0)) +
             "\" stroke=\"#888888\" stroke-dasharray=\"4 3\"/>\n";
    for (const Point& q : points) {
        // A horizontal bar from x_low to x_high and a vertical one from y_low to y_high cross at
        // the point.
        s += "<path d=\"M" + num(p.x(q.x_low)) + " " + num(p.y(q.y)) + " H" + num(p.x(q.x_high)) + " M" + num(p.x(q.x)) + " " +
             num(p.y(q.y_low)) + " V" + num(p.y(q.y_high)) + "\" stroke=\"" + q.colour + "\" stroke-width=\"1.5\"/>\n";
        s += "<circle cx=\"" + num(p.x(q.x)) + "\" cy=\"" + num(p.y(q.y)) + "\" r=\"5\" fill=\"" + q.colour + "\"><title>" +
             escape(q.label) + "</title></circle>\n";
    }
    // Each label at the first place around its point, ever further out, that meets no label already
    // placed and no point; where none is free it goes to the last place tried, with a leader line.
    std::vector<Box> taken;
    // Every point's 10 px marker box is taken before any label is placed, so no label covers any
    // point, its own or another's.
    for (const Point& q : points) taken.push_back({p.x(q.x) - 5, p.y(q.y) - 5, p.x(q.x) + 5, p.y(q.y) + 5});
    for (const Point& q : points) {
        const double cx = p.x(q.x), cy = p.y(q.y);
        // A box placed at the origin gives the label's width.
        const double w = text_box(0, 0, q.label).x1;
        Box chosen{};
        double tx = 0, ty = 0;
        bool free = false;
        // Up to six rings, with radii 8, 22, 36, 50, 64 and 78 px, each tried right-above,
        // left-above, right-below, left-below, then centred above and centred below. Each place is
        // clamped to the frame so a label stays in the image, even when clamping moves it onto a
        // taken box.
        for (double ring = 0; ring < 6 && !free; ++ring) {
            const double r = 8 + 14 * ring;
            const double places[][2] = {{cx + r, cy - r / 2},          {cx - r - w, cy - r / 2}, {cx + r, cy + r / 2 + 10},
                                        {cx - r - w, cy + r / 2 + 10}, {cx - w / 2, cy - r},     {cx - w / 2, cy + r + 10}};
            for (const auto& at : places) {
                tx = std::clamp(at[0], 0.0, f.width - w);
                ty = std::clamp(at[1], 12.0, f.height - 2);
                chosen = text_box(tx, ty, q.label);
                free = std::none_of(taken.begin(), taken.end(), [&](const Box& b) { return b.meets(chosen); });
                if (free) break;
            }
        }
        // If no place was free, chosen, tx and ty still hold the last one tried, centred below at
        // 78 px; the label is drawn there and its box taken, so later labels avoid it.
        taken.push_back(chosen);
        // A leader line is drawn only when the label sits more than 24 px from its point; it ends
        // 4 px above the baseline, near the middle of the text.
        if (std::hypot(tx - cx, ty - cy) > 24)
            s += "<line x1=\"" + num(cx) + "\" y1=\"" + num(cy) + "\" x2=\"" + num(tx) + "\" y2=\"" + num(ty - 4) +
                 "\" stroke=\"#999999\" stroke-width=\"0.7\"/>\n";
        s += "<text class=\"point-label\" x=\"" + num(tx) + "\" y=\"" + num(ty) + "\" font-size=\"11\">" + escape(q.label) +
             "</text>\n";
    }
    return s + "</svg>\n";
}

}  // namespace zarn::backtest::charts
