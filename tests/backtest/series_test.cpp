// A plan moved to another opening balance, goal or maximum loss is the plan compile_plan works out there,
// and a series played from it is the series the general engine plays.

#include <gtest/gtest.h>

#include <variant>

#include "backtest/analyses/series.h"
#include "backtest/engine/plan.h"
#include "backtest/engine/settings.h"
#include "money_values.h"

namespace zarn::backtest {
namespace {

using zarn::testing::F;
using zarn::testing::I;

void expect_same(const RunPlan& a, const RunPlan& b) {
    EXPECT_EQ(a.opening, b.opening);
    EXPECT_EQ(a.goal_at, b.goal_at);
    EXPECT_EQ(a.loss_below, b.loss_below);
    EXPECT_EQ(a.dealt_before, b.dealt_before);
    EXPECT_EQ(a.start, b.start);
    for (const auto& [x, y] : {std::pair{a.initial_balance, b.initial_balance}, {a.goal, b.goal}, {a.max_loss, b.max_loss}}) {
        EXPECT_EQ(x.is_int(), y.is_int());
        EXPECT_TRUE(x == y) << x.str() << " " << y.str();
    }
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const PlanEntry &x = a.entries[i], &y = b.entries[i];
        EXPECT_EQ(x.real, y.real);
        EXPECT_EQ(x.table_limit, y.table_limit);
        EXPECT_EQ(x.stop_below, y.stop_below) << "entry " << i;
        EXPECT_EQ(x.need, y.need);
        EXPECT_EQ(x.staked, y.staked);
        EXPECT_EQ(x.expected_x37, y.expected_x37);
        for (std::size_t r = 0; r < 37; ++r) {
            const PlanMove &m = x.moves[r], &n = y.moves[r];
            EXPECT_TRUE(m.next == n.next && m.settled == n.settled && m.touches == n.touches && m.strategy == n.strategy &&
                        m.table == n.table && m.returned == n.returned);
        }
    }
}

struct Case {
    const char* name;
    Money base_unit, goal, max_loss;
    bool old_mode;
    std::int64_t wait, dummy_every;
};

// The default run with a case's money and strategy, prepared.
RunConfig config_of(const Case& k) {
    RunConfig c = run_config(OptionTexts{});
    c.base_unit = k.base_unit;
    c.goal = k.goal;
    c.max_loss = k.max_loss;
    c.params.allow_intersection = k.old_mode;
    c.params.wait_n = k.wait;
    c.params.dummy_every = k.dummy_every;
    if (k.dummy_every) c.params.dummy_type = session::DummyKind::SixDs;
    EXPECT_EQ(c.prepare(), "");
    return c;
}

// Where a plan is moved: balance, goal and maximum loss.
struct To {
    Money balance, goal, max_loss;
};

TEST(RebasePlan, IsThePlanCompiledAtThatBalanceAndThoseLimits) {
    // Balances in whole units, in odd cents (where the float tests on the balance round), tiny and large;
    // then other goals and maximum losses, as a sweep's combinations share one plan.
    const To moves[] = {{I(1000), I(100), I(300)},      {I(301), I(100), I(300)},      {F(1000.37), I(100), I(300)},
                        {F(1234.56), I(100), I(300)},   {F(0.07), I(100), I(300)},     {F(300.01), I(100), I(300)},
                        {I(123456789), I(100), I(300)}, {F(98765.43), I(100), I(300)}, {I(1000), F(75.25), I(300)},
                        {I(1000), I(100), F(450.5)},    {F(1234.56), I(40), F(99.99)}, {I(500), I(5000), I(20)}};
    const Case cases[] = {
        {"default", I(1), I(100), I(300), false, 0, 0},
        {"odd cents", F(0.3), F(50.55), F(120.1), true, 0, 0},
        {"waiting with dummies", I(1), I(100), I(300), false, 2, 3},
    };
    for (const Case& k : cases) {
        const RunConfig base = config_of(k);
        if (HasFailure()) return;
        auto compiled = compile_plan(base);
        ASSERT_TRUE(std::holds_alternative<RunPlan>(compiled)) << k.name;
        RunPlan moved = std::get<RunPlan>(compiled);
        for (const To& to : moves) {
            SCOPED_TRACE(std::string(k.name) + " at " + to.balance.str() + ", goal " + to.goal.str() + ", max loss " +
                         to.max_loss.str());
            RunConfig c = base;
            c.balance = to.balance;
            c.goal = to.goal;
            c.max_loss = to.max_loss;
            ASSERT_EQ(c.prepare(), "");
            ASSERT_FALSE(rebase_plan(moved, c));
            auto fresh = compile_plan(c);
            ASSERT_TRUE(std::holds_alternative<RunPlan>(fresh));
            expect_same(moved, std::get<RunPlan>(fresh));
        }
    }
}

TEST(RebasePlan, RefusesTheAmountsCompilePlanRefuses) {
    RunConfig base = run_config(OptionTexts{});
    ASSERT_EQ(base.prepare(), "");
    RunPlan plan = std::get<RunPlan>(compile_plan(base));
    for (const To& to : {To{F(1000.005), I(100), I(300)}, To{I(1000), F(100.005), I(300)}, To{I(1000), I(100), F(0.001)}}) {
        RunConfig c = base;
        c.balance = to.balance;
        c.goal = to.goal;
        c.max_loss = to.max_loss;
        c.prepare();
        const auto compiled = compile_plan(c);
        ASSERT_TRUE(std::holds_alternative<std::string>(compiled));
        EXPECT_EQ(rebase_plan(plan, c), std::get<std::string>(compiled));
    }
}

// The counts a series run writes: of its series and of every session they played.
std::string series_document(const SeriesOutput& out) {
    return series_counts_json(out.series).dump() + counts_json(out.sessions).dump();
}

TEST(RunSeries, OnThePlanIsTheSeriesOfTheGeneralEngine) {
    // Each session opens where the one before left, so the plan's tests move from session to session
    // on one layout, and a thread's counts run over the series it plays.
    const Case cases[] = {
        {"default", I(1), I(100), I(300), false, 0, 0},
        {"odd cents", F(0.3), F(50.55), F(120.1), true, 0, 0},
        {"waiting with dummies", I(1), I(100), I(300), false, 2, 3},
        {"far goal", I(2), I(2000), I(900), false, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const RunConfig c = config_of(k);
        if (HasFailure()) return;
        SeriesOptions general;
        general.engine = Engine::General;
        const SeriesOutput want = run_series(c, 12, 5, 125, general);
        ASSERT_GT(want.sessions.sessions, want.series.series);
        for (const auto& [engine, threads] : {std::pair{Engine::Auto, 1u}, {Engine::Auto, 3u}, {Engine::Fast, 3u}}) {
            SeriesOptions so;
            so.engine = engine;
            so.threads = threads;
            const SeriesOutput got = run_series(c, 12, 5, 125, so);
            EXPECT_TRUE(got.engine.planned);
            EXPECT_LT(got.engine.sessions_on_general, got.sessions.sessions);
            EXPECT_EQ(series_document(got), series_document(want)) << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace zarn::backtest
