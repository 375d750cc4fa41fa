// What the reports print: times left in hours, minutes and seconds, chart ticks and bins at round values,
// scatter labels that never meet.

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "backtest/documents/charts.h"
#include "backtest/engine/progress.h"

namespace zarn::backtest {
namespace {

// Each case passes only if the seconds are rounded to the nearest whole second before splitting:
// 59.6 becomes 60 and carries into "1 m 00 s". Once a larger unit leads, smaller units are padded
// to two digits. Hours never roll into days: 67406300 s is 18723 h plus 3500 s, which is 58 m 20
// s. A value as large as 1e300 prints "ever".
TEST(DurationText, HoursMinutesSeconds) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {{0, "0 s"},
                          {9.4, "9 s"},
                          {59.6, "1 m 00 s"},
                          {65, "1 m 05 s"},
                          {7384, "2 h 03 m 04 s"},
                          {67406300, "18723 h 58 m 20 s"},
                          {1e300, "ever"}};
    for (const Case& c : cases) EXPECT_EQ(duration_text(c.seconds), c.text) << c.seconds;
}

TEST(Charts, TicksAndBinsAtRoundValues) {
    struct Case {
        double lo, hi;
        std::vector<double> ticks;
    };
    const Case cases[] = {{-3.33, 6.90, {-5, 0, 5, 10}},
                          {0, 100, {0, 20, 40, 60, 80, 100}},
                          {46.5, 62.0, {45, 50, 55, 60, 65}},
                          {-296, 108, {-300, -200, -100, 0, 100, 200}}};
    for (const Case& c : cases) {
        const auto t = charts::ticks(c.lo, c.hi);
        ASSERT_EQ(t.size(), c.ticks.size()) << c.lo << " " << c.hi;
        for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.ticks[i], 1e-9);
    }
    // tick_text, given the step, must print away the float noise that arithmetic leaves on a tick.
    EXPECT_EQ(charts::tick_text(-2.0000000001, 2), "-2");
    EXPECT_EQ(charts::tick_text(0.30000000000000004, 0.1), "0.3");
    for (const double w : {charts::bin_width(-296, 108, 30), charts::bin_width(0, 3.96, 30), charts::bin_width(0, 1e6, 30)}) {
        // The mantissa is w divided by its power of ten, so a bin width passes only as 1, 2 or 5
        // times a power of ten.
        const double mantissa = w / std::pow(10.0, std::floor(std::log10(w)));
        EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 || std::fabs(mantissa - 5) < 1e-9) << w;
    }
}

// Eighteen points crowded as a sweep's rows often are: every label's box, as 11 px text with a
// generous 7 px a character, meets no other label and no point.
TEST(Charts, ScatterLabelsNeverMeet) {
    std::vector<charts::Point> points;
    // x cycles through 5 values 0.8 apart and y through 3 values 1.5 apart, so points 15 to 17
    // land exactly on points 0 to 2. Every fourth label gets a second number, as in "1, 21", to
    // make it longer.
    for (int i = 0; i < 18; ++i) {
        const double x = 40 + (i % 5) * 0.8, y = -30 + (i % 3) * 1.5;
        points.push_back(charts::Point{std::to_string(i + 1) + (i % 4 == 0 ? ", " + std::to_string(i + 20) : ""), x, x - 3, x + 3,
                                       y, y - 5, y + 5, "#c62828"});
    }
    const std::string svg = charts::scatter({"crowded", "x", "y"}, points);
    struct Box {
        double x0, y0, x1, y1;
    };
    std::vector<Box> labels, dots;
    // Each label box runs from 10 px above its baseline y to 3 px below it, and is 7 px wide for
    // each character of the captured text.
    const std::regex text("<text class=\"point-label\" x=\"([-0-9.]+)\" y=\"([-0-9.]+)\"[^>]*>([^<]*)</text>");
    for (auto m = std::sregex_iterator(svg.begin(), svg.end(), text); m != std::sregex_iterator(); ++m) {
        const double x = std::stod((*m)[1]), y = std::stod((*m)[2]);
        labels.push_back({x, y - 10, x + 7.0 * static_cast<double>((*m)[3].length()), y + 3});
    }
    // Only circles of radius 5 are taken as point dots; each becomes a 10 px square box.
    const std::regex circle("<circle cx=\"([-0-9.]+)\" cy=\"([-0-9.]+)\" r=\"5\"");
    for (auto m = std::sregex_iterator(svg.begin(), svg.end(), circle); m != std::sregex_iterator(); ++m) {
        const double x = std::stod((*m)[1]), y = std::stod((*m)[2]);
        dots.push_back({x - 5, y - 5, x + 5, y + 5});
    }
    // One label and one dot per point are required, so a regex that matches nothing cannot pass
    // the overlap checks vacuously.
    ASSERT_EQ(labels.size(), points.size());
    ASSERT_EQ(dots.size(), points.size());
    // The comparisons are strict, so boxes that only share an edge do not meet.
    auto meet = [](const Box& a, const Box& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; };
    for (std::size_t i = 0; i < labels.size(); ++i) {
        for (std::size_t j = i + 1; j < labels.size(); ++j) EXPECT_FALSE(meet(labels[i], labels[j])) << i << " " << j;
        for (const Box& d : dots) EXPECT_FALSE(meet(labels[i], d)) << i;
    }
}

}  // namespace
}  // namespace zarn::backtest
