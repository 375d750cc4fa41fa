// What the reports print: times left in hours, minutes and seconds, chart ticks and bins at round values.

#include <gtest/gtest.h>

#include <cmath>

#include "backtest/charts.h"
#include "backtest/progress.h"

namespace zarn::backtest {
namespace {

TEST(DurationText, HoursMinutesSeconds) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {{0, "0 s"},        {9.4, "9 s"},           {59.6, "1 m 00 s"},
                          {65, "1 m 05 s"},  {7384, "2 h 03 m 04 s"}, {67406300, "18723 h 58 m 20 s"},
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
    EXPECT_EQ(charts::tick_text(-2.0000000001, 2), "-2");
    EXPECT_EQ(charts::tick_text(0.30000000000000004, 0.1), "0.3");
    for (const double w : {charts::bin_width(-296, 108, 30), charts::bin_width(0, 3.96, 30), charts::bin_width(0, 1e6, 30)}) {
        const double mantissa = w / std::pow(10.0, std::floor(std::log10(w)));
        EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 || std::fabs(mantissa - 5) < 1e-9) << w;
    }
}

}  // namespace
}  // namespace zarn::backtest
