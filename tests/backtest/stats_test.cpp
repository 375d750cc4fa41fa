// The run's statistics: the intervals and quantiles against hand-checked figures, exact sums, and
// counts that merge to the same digits however the sessions were split.

#include <gtest/gtest.h>

#include <limits>

#include "backtest/engine/stats.h"
#include "backtest/engine/wheel.h"

namespace zarn::backtest {
namespace {

TEST(Wilson, HandCheckedIntervals) {
    struct Case {
        std::int64_t k, n;
        double low, high;
    };
    // z = 1.96: 0/10 reaches z^2 / (n + z^2); the others as published for the score interval.
    const Case cases[] = {{0, 10, 0.0, 0.27753}, {5, 10, 0.23659, 0.76341}, {10, 10, 0.72247, 1.0}, {1, 3, 0.06149, 0.79234}};
    for (const Case& c : cases) {
        const Interval w = wilson(c.k, c.n);
        EXPECT_NEAR(w.low, c.low, 5e-6) << c.k << "/" << c.n;
        EXPECT_NEAR(w.high, c.high, 5e-6) << c.k << "/" << c.n;
    }
    // The ends are exact, not a rounding error away from the possible range.
    EXPECT_EQ(wilson(0, 7).low, 0.0);
    EXPECT_EQ(wilson(7, 7).high, 1.0);
}

TEST(Quantile, SmallestValueReachingTheShare) {
    const Histogram four{{10, 1}, {20, 1}, {30, 1}, {40, 1}};
    const Histogram weighted{{-5, 3}, {7, 1}};
    struct Case {
        const Histogram* h;
        int percent;
        std::int64_t want;
    };
    const Case cases[] = {{&four, 1, 10},  {&four, 25, 10},  {&four, 26, 20},     {&four, 50, 20},     {&four, 75, 30},
                          {&four, 99, 40}, {&four, 100, 40}, {&weighted, 50, -5}, {&weighted, 75, -5}, {&weighted, 76, 7}};
    for (const Case& c : cases) {
        std::int64_t n = 0;
        for (const auto& e : *c.h) n += e.second;
        EXPECT_EQ(quantile(*c.h, n, c.percent), c.want) << c.percent << "%";
    }
    EXPECT_EQ(quantile(Histogram{}, 0, 50), std::nullopt);
}

TEST(Wide, SumsBeyondSixtyFourBitsStayExact) {
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(Wide::product(big, big).str(), "85070591730234615847396907784232501249");
    Wide w = Wide::product(big, -big);
    EXPECT_EQ(w.str(), "-85070591730234615847396907784232501249");
    w += Wide::product(big, big);
    w += Wide::of(-3);
    EXPECT_EQ(w.str(), "-3");
    for (const char* text : {"0", "-1", "18446744073709551616", "-170141183460469231731687303715884105727"}) {
        const auto parsed = Wide::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->str(), text);
    }
    EXPECT_DOUBLE_EQ(Wide::parse("18446744073709551616")->to_double(), 18446744073709551616.0);
    EXPECT_FALSE(Wide::parse("12x"));
}

// Session figures from a generator, so the split below has something irregular to split.
std::vector<SessionFigures> some_sessions(int count) {
    pcg32 rng(7, 3);
    std::vector<SessionFigures> out;
    for (int i = 0; i < count; ++i) {
        SessionFigures s;
        s.category = static_cast<Category>(draw_0_36(rng) % 5);
        s.exit = static_cast<std::size_t>(draw_0_36(rng) % 6);
        s.net = static_cast<Cents>(draw_0_36(rng)) * 1234567 - 20000000;
        s.spins = draw_0_36(rng) * 3;
        s.drawdown = draw_0_36(rng) * 100;
        s.losing_run = draw_0_36(rng) % 9;
        s.difference = i % 17 == 0 ? -5 : 0;
        out.push_back(s);
    }
    return out;
}

TEST(FlatHistogram, CountsWhatAMapCountsOnAndOffItsWindow) {
    // The window -300, -290, ..., 100: values on it, between its steps, just outside, far off.
    const std::int64_t values[] = {-300, -290, 100, 0, -5, 101, 110, -310, -301, 95, 0, 1LL << 62, -(1LL << 62), 100};
    FlatHistogram flat(-300, 10, 41);
    Histogram expected;
    for (std::int64_t v : values) {
        flat.add(v);
        ++expected[v];
    }
    Histogram h{{0, 5}};  // counts already there are added to
    expected[0] += 5;
    flat.move_into(h);
    EXPECT_EQ(h, expected);
    // Moved out, it counts afresh.
    flat.add(-290);
    Histogram again;
    flat.move_into(again);
    EXPECT_EQ(again, (Histogram{{-290, 1}}));
    // Refitted to the next configuration's window, counts not yet moved out are gone, and values count
    // on the new grid: 5 is off the old one, on the new; -300 is on the old one, off the new.
    flat.add(-300);
    flat.refit(0, 5, 3);
    for (std::int64_t v : {5, 10, -300, 15}) flat.add(v);
    Histogram refitted;
    flat.move_into(refitted);
    EXPECT_EQ(refitted, (Histogram{{-300, 1}, {5, 1}, {10, 1}, {15, 1}}));
}

TEST(Tally, MergedPartsEqualTheWholeInAnyOrder) {
    const auto sessions = some_sessions(300);
    Tally whole;
    whole.ranges = {{0, 300}};
    for (const auto& s : sessions) whole.add(s);
    for (int i = 0; i < 300; ++i) whole.add_spin(i * 991, (i % 37 == 3) ? i * 991 * 36 : 0);

    // Three uneven slices, merged last to first.
    const std::pair<int, int> slices[] = {{0, 7}, {7, 200}, {200, 300}};
    Tally parts[3];
    for (int p = 0; p < 3; ++p) {
        parts[p].ranges = {{slices[p].first, slices[p].second}};
        for (int i = slices[p].first; i < slices[p].second; ++i) {
            parts[p].add(sessions[static_cast<std::size_t>(i)]);
            parts[p].add_spin(i * 991, (i % 37 == 3) ? i * 991 * 36 : 0);
        }
    }
    Tally merged = parts[2];
    merged.merge(parts[0]);
    merged.merge(parts[1]);
    EXPECT_EQ(counts_json(merged), counts_json(whole));
    EXPECT_EQ(summary_json(merged), summary_json(whole));
    // And through a file and back.
    EXPECT_EQ(counts_json(tally_from_json(counts_json(whole))), counts_json(whole));

    Tally twice = parts[1];
    EXPECT_THROW(twice.merge(parts[1]), std::runtime_error);
}

TEST(Wide, ExactOrNothing) {
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    const Wide top = *Wide::parse("170141183460469231731687303715884105727");  // 2^127 - 1
    EXPECT_FALSE(top.plus(Wide::of(1)));
    EXPECT_EQ(top.plus(Wide::of(-1))->str(), "170141183460469231731687303715884105726");
    EXPECT_FALSE(Wide::parse("-170141183460469231731687303715884105727")->plus(Wide::of(-2)));
    EXPECT_EQ(Wide::product(big, big).times(2)->str(), "170141183460469231694793815568465002498");
    EXPECT_FALSE(Wide::product(big, big).times(3));
    EXPECT_EQ(Wide::of(-7).times(-6)->str(), "42");
    EXPECT_EQ(Wide::product(big, 3).times(-1000).value().str(), Wide::product(big, -3000).str());
    EXPECT_FALSE(Wide::product(big, 3).times(-big));
}

// Sums that would wrap refuse the merge and leave the tally as it was.
TEST(Tally, MergeThatWouldWrapChangesNothing) {
    Tally a, b;
    a.ranges = {{0, 1}};
    b.ranges = {{1, 2}};
    for (Tally* t : {&a, &b}) {
        t->add(SessionFigures{Category::Won, 5, 100, 3, 0, 0, 0});
        t->add_spin(std::numeric_limits<Cents>::max() - 10, 0);
    }
    const auto before = counts_json(a);
    EXPECT_THROW(a.merge(b), BadInput);
    EXPECT_EQ(counts_json(a), before);

    // Within a run: the spin that does not fit is noted, and the session that played it refused.
    a.add_spin(std::numeric_limits<Cents>::max() - 10, 0);
    EXPECT_TRUE(a.overflowed);
    EXPECT_THROW(a.add(SessionFigures{}), BadInput);
}

// A table that pays 35 for 1 on a straight-up instead of 36 for 1 is found out by the check of the
// realised return against the theory; the right payout passes it.
TEST(ReturnPerUnit, CatchesATableThatPaysShort) {
    for (const Cents pays : {36, 35}) {
        Tally t;
        pcg32 rng(11, 0);
        for (int i = 0; i < 400000; ++i) {
            const Cents stake = 100;
            t.add_spin(stake, draw_0_36(rng) == 17 ? stake * pays : 0);
            t.expected_x37 += 36 * stake;
        }
        const auto r = summary_json(t).at("return_per_unit");
        EXPECT_DOUBLE_EQ(r.at("theory").get<double>(), 36.0 / 37.0);
        EXPECT_EQ(r.at("within").get<bool>(), pays == 36) << "paying " << pays;
    }
}

}  // namespace
}  // namespace zarn::backtest
