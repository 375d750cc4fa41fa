#pragma once
// Hand-written SVG charts for the self-contained pages: titled axes, ticks at round values, bins on
// round edges. No script and no external file, so a page opens anywhere and prints as it shows.

#include <string>
#include <vector>

namespace zarn::backtest::charts {

// Text made safe for HTML and SVG.
std::string escape(const std::string& s);

// Ticks at round values (1, 2 or 5 times a power of ten) covering [lo, hi], about `count` of them.
std::vector<double> ticks(double lo, double hi, int count = 6);
// A tick's text: as few decimals as the step needs.
std::string tick_text(double v, double step);
// A round width (1, 2 or 5 times a power of ten) that cuts [lo, hi] into at most `bins` bins.
double bin_width(double lo, double hi, int bins);

struct Frame {
    std::string title, x_title, y_title;
    double width = 456, height = 300;
};

struct Bar {
    std::string label;
    double value = 0, low = 0, high = 0;
    bool interval = false;
    std::string colour;
    std::string note;  // shown on hover
};
// Bars from zero, whiskers for their intervals.
std::string bars(const Frame& f, const std::vector<Bar>& bars);

struct Bin {
    double from = 0, to = 0, count = 0;
    std::string colour;
};
// A labelled vertical line at x, such as the opening balance.
struct Mark {
    double x = 0;
    std::string label;
};
// A histogram on the given bins (x in the data's units).
std::string histogram(const Frame& f, const std::vector<Bin>& bins, const std::vector<Mark>& marks = {});

struct Line {
    std::vector<double> x, y;
    std::string colour;
    double width = 1.5;
    bool steps = false;  // a step function (a CDF)
    std::string label;
};
struct Band {
    std::vector<double> x, low, high;
    std::string colour;
    double opacity = 0.3;
    std::string label;
};
// Bands below lines, with a legend of the labelled ones.
std::string lines(const Frame& f, const std::vector<Band>& bands, const std::vector<Line>& lines, double x_lo, double x_hi,
                  double y_lo, double y_hi);

struct Point {
    std::string label;
    double x = 0, x_low = 0, x_high = 0, y = 0, y_low = 0, y_high = 0;
    std::string colour;
};
// Points with crosses for their intervals, labelled.
std::string scatter(const Frame& f, const std::vector<Point>& points);

}  // namespace zarn::backtest::charts
