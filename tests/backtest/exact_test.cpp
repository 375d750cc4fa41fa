// The exact solve against every result sequence of a session short enough to enumerate: each
// sequence played by the general engine on the native table, weighted 37^-length.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <variant>

#include "backtest/analyses/exact.h"
#include "backtest/engine/runner.h"
#include "backtest/engine/settings.h"
#include "money_values.h"
#include "strategy/core/quiet_ports.h"

namespace zarn::backtest {
namespace {

using zarn::testing::F;
using zarn::testing::I;

RunConfig tiny(bool old_mode) {
    RunConfig c = run_config(OptionTexts{});
    c.table.chips = {F(0.1), F(0.2), F(0.5), I(1), I(5)};
    c.table.maxima = {I(100), I(200), I(300), I(400), I(600), I(1500), I(3000)};
    // Two bets at most: the second stakes four times the first, so a win reaches the goal, and two
    // losses leave too little for a third.
    c.base_unit = I(1);
    c.balance = I(140);
    c.goal = I(5);
    c.max_loss = I(135);
    c.params.progression = {F(4.0)};
    c.params.allow_intersection = old_mode;
    EXPECT_EQ(c.prepare(), "");
    return c;
}

struct Enumerated {
    std::array<double, 5> outcomes{};
    std::map<Cents, double> net;
    double spins = 0;
};

// Every session the wheel can deal: the last result shown before the first pass, then results until
// the session ends or the spin cap cuts it; a sequence the session needs more of is extended by each
// of the 37 numbers.
Enumerated enumerate(const RunConfig& config) {
    Enumerated out;
    const session::Args args = config.session_args();
    std::function<void(std::vector<int>&, double)> play = [&](std::vector<int>& dealt, double p) {
        SimTable table(config.table, Wheel::replay(dealt));
        SilentServices services;
        NoClock clock;
        NoLog log;
        session::Ports ports{table, services, clock, log};
        try {
            const session::Result r = session::run(config.params, args, ports, config.max_spins);
            out.outcomes[static_cast<std::size_t>(category_of(r))] += p;
            out.net[table.account().balance - config.table.opening] += p;
            out.spins += p * static_cast<double>(r.spins);
        } catch (const TableClosed&) {
            for (int n = 0; n < 37; ++n) {
                dealt.push_back(n);
                play(dealt, p / 37.0);
                dealt.pop_back();
            }
        }
    };
    for (int last = 0; last < 37; ++last) {
        // The history and what sitting down deals: only the newest counts, and it is `last`.
        std::vector<int> dealt(static_cast<std::size_t>(config.table.history) + 2, last);
        play(dealt, 1.0 / 37.0);
    }
    return out;
}

// Both modes, with a spin cap that never binds and with one that cuts the session after its first
// spin, or its second (a stop before the bet at the cap is cut by the cap).
TEST(Exact, EqualsEveryResultSequenceOfATinySession) {
    for (const bool old_mode : {false, true})
        for (const std::int64_t cap : {10000, 1, 2}) {
            SCOPED_TRACE(std::string(old_mode ? "old mode" : "new mode") + ", cap " + std::to_string(cap));
            RunConfig config = tiny(old_mode);
            config.max_spins = cap;
            const Enumerated truth = enumerate(config);
            const auto solved = solve_exact(config);
            ASSERT_TRUE(std::holds_alternative<ExactResult>(solved)) << std::get<std::string>(solved);
            const ExactResult& r = std::get<ExactResult>(solved);
            for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(r.outcomes[i], truth.outcomes[i], 1e-12) << kCategoryNames[i];
            EXPECT_EQ(r.beyond_cap_exact, cap < 10000);
            EXPECT_NEAR(r.spins_mean, truth.spins, 1e-12);
            ASSERT_EQ(r.net.size(), truth.net.size());
            for (const auto& [net, p] : truth.net) EXPECT_NEAR(r.net.at(net), p, 1e-12) << net;
            EXPECT_LT(r.unabsorbed, 1e-12);
            EXPECT_GT(truth.outcomes[0], 0.0);
            EXPECT_GT(truth.spins, 0.99);
            EXPECT_EQ(truth.outcomes[4] > 0.0, cap < 10000);
        }
}

// The first bet already breaks the stop-loss: a run plays every session as Tied with no spin, and
// so does the solve.
TEST(Exact, ASessionThatNeverBetsIsTiedWithNoSpin) {
    RunConfig config = run_config(OptionTexts{});
    config.base_unit = I(20);
    ASSERT_EQ(config.prepare(), "");
    const auto solved = solve_exact(config);
    ASSERT_TRUE(std::holds_alternative<ExactResult>(solved)) << std::get<std::string>(solved);
    const ExactResult& r = std::get<ExactResult>(solved);
    EXPECT_NEAR(r.outcomes[static_cast<std::size_t>(Category::Tied)], 1.0, 1e-15);
    EXPECT_EQ(r.spins_mean, 0.0);
    ASSERT_EQ(r.net.size(), 1u);
    EXPECT_NEAR(r.net.at(0), 1.0, 1e-15);
    RunOptions options;
    options.threads = 1;
    const RunOutput run = run_sessions(config, 0, 200, options);
    EXPECT_EQ(run.tally.outcomes[static_cast<std::size_t>(Category::Tied)], 200);
    EXPECT_EQ(run.tally.spins, 0);
}

TEST(Exact, RefusesWhatItCannotSolve) {
    RunConfig big = tiny(false);
    big.balance = I(100000000);
    big.goal = I(10000000);
    big.max_loss = I(30000000);
    big.base_unit = F(0.1);
    ASSERT_EQ(big.prepare(), "");
    const auto refused = solve_exact(big);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_NE(std::get<std::string>(refused).find("states"), std::string::npos) << std::get<std::string>(refused);
    EXPECT_NE(std::get<std::string>(refused).find("a Monte Carlo run plays it"), std::string::npos);

    // A session of 10^7 states refused before anything is allocated when the memory allowed is less
    // than its estimate; the message names both (648: the most lattice steps one spin moves its balance).
    RunConfig wide = run_config(OptionTexts{});
    wide.goal = I(25000);
    wide.max_loss = I(30556);
    ASSERT_EQ(wide.prepare(), "");
    ExactOptions small;
    small.max_bytes = 5e8;
    const auto too_wide = solve_exact(wide, small);
    ASSERT_TRUE(std::holds_alternative<std::string>(too_wide));
    const std::string& why = std::get<std::string>(too_wide);
    EXPECT_NE(why.find("10000080 states"), std::string::npos) << why;
    EXPECT_NE(why.find(std::to_string(static_cast<long long>(exact_bytes(185, 180, 55556, 648) / 1e6)) +
                       " MB to solve, more than the 500 MB"),
              std::string::npos)
        << why;

    // A cap that binds where following every state up to it is too long.
    RunConfig capped = run_config(OptionTexts{});
    capped.max_spins = 5;
    ASSERT_EQ(capped.prepare(), "");
    ExactOptions short_pass;
    short_pass.max_cap_work = 1e6;
    const auto too_long = solve_exact(capped, short_pass);
    ASSERT_TRUE(std::holds_alternative<std::string>(too_long));
    EXPECT_NE(std::get<std::string>(too_long).find("the spin cap of 5 spins can bind"), std::string::npos)
        << std::get<std::string>(too_long);
}

// A solve asked to stop stops where it is, in each kind of pass: the linear solves (the default
// session) and the spins followed up to a binding cap; it goes on while the answer is no.
TEST(Exact, StopsWhenCancelledInEveryPass) {
    struct Case {
        std::int64_t cap;
        const char* stage;  // the answer turns to yes once the progress names this stage
    };
    for (const Case& k : {Case{10000, "the visits"}, Case{10000, "the goal curve"}, Case{5, "the spin cap binds"}}) {
        SCOPED_TRACE(k.stage);
        RunConfig config = run_config(OptionTexts{});
        config.max_spins = k.cap;
        ASSERT_EQ(config.prepare(), "");
        bool reached = false;
        std::int64_t asked_after = 0;
        ExactOptions options;
        options.progress = [&](const std::string& stage, bool) { reached = reached || stage.find(k.stage) != std::string::npos; };
        options.cancelled = [&] {
            asked_after += reached ? 1 : 0;
            return reached;
        };
        EXPECT_THROW(solve_exact(config, options), ExactCancelled);
        EXPECT_EQ(asked_after, 1);
    }
    RunConfig config = run_config(OptionTexts{});
    ASSERT_EQ(config.prepare(), "");
    std::int64_t asked = 0;
    ExactOptions never;
    never.cancelled = [&] { return ++asked < 0; };
    const auto solved = solve_exact(config, never);
    ASSERT_TRUE(std::holds_alternative<ExactResult>(solved));
    EXPECT_GE(asked, std::get<ExactResult>(solved).iterations);
}

// The phases that stand still solved within the preconditioner change how the solve gets there, not
// where: with and without, on a wait long enough to use it and in both modes, every figure agrees far
// inside the stated bounds.
TEST(Exact, SolvingThePhasesThatStandStillLeavesTheAnswer) {
    for (const bool old_mode : {false, true}) {
        SCOPED_TRACE(old_mode ? "old mode" : "new mode");
        RunConfig config = run_config(OptionTexts{});
        config.balance = I(100);
        config.goal = I(10);
        config.max_loss = I(30);
        config.params.wait_n = 2;
        config.params.dummy_every = 3;
        config.params.dummy_type = session::DummyKind::SixDs;
        config.params.allow_intersection = old_mode;
        ASSERT_EQ(config.prepare(), "");
        ExactOptions always, never;
        always.still_worth = 0;
        never.still_worth = INFINITY;
        const auto with = solve_exact(config, always), without = solve_exact(config, never);
        ASSERT_TRUE(std::holds_alternative<ExactResult>(with) && std::holds_alternative<ExactResult>(without));
        const ExactResult &a = std::get<ExactResult>(with), &b = std::get<ExactResult>(without);
        EXPECT_LT(a.iterations, b.iterations);
        for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(a.outcomes[i], b.outcomes[i], 1e-10) << kCategoryNames[i];
        for (std::size_t i = 0; i < a.exits.size(); ++i) EXPECT_NEAR(a.exits[i], b.exits[i], 1e-10) << i;
        EXPECT_NEAR(a.spins_mean, b.spins_mean, 1e-10 * b.spins_mean);
        ASSERT_EQ(a.net.size(), b.net.size());
        for (const auto& [net, p] : b.net) EXPECT_NEAR(a.net.at(net), p, 1e-10) << net;
        ASSERT_EQ(a.goal_curve.size(), b.goal_curve.size());
        for (std::size_t i = 0; i < a.goal_curve.size(); ++i) EXPECT_NEAR(a.goal_curve[i].second, b.goal_curve[i].second, 1e-10);
        EXPECT_LT(a.unabsorbed, 1e-8);
    }
}

}  // namespace
}  // namespace zarn::backtest
