// The payout check on the real strategy and table: quiet on a correct table over many seeds and run
// lengths, where the old 95 % interval cried wolf, and loud on a table that pays 34:1.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "backtest/engine/runner.h"
#include "backtest/engine/settings.h"
#include "money_values.h"

namespace zarn::backtest {
namespace {

using zarn::testing::F;
using zarn::testing::I;

RunConfig standard(std::int64_t sessions, std::uint64_t seed) {
    RunConfig c = run_config(OptionTexts{});
    c.table.chips = {F(0.1), F(0.2), F(0.5), I(1), I(2), I(5), I(10), I(25), I(100), I(500)};
    c.table.maxima = {I(100), I(200), I(300), I(400), I(600), I(1500), I(3000)};
    c.sessions = sessions;
    c.seed = seed;
    return c;
}

// Runs this short play on the general engine: working out a plan costs more than they do.
RunOptions one_thread() {
    RunOptions o;
    o.threads = 1;
    o.engine = Engine::General;
    return o;
}

TEST(PayoutCheck, QuietOnACorrectTableOverAThousandSeedsOfEachLength) {
    // Seeds 1-1000 of runs of 1, 10 and 100 sessions, both modes where it is cheap. A correct table
    // raises the alarm in at most 1 run in 10^4, so none of these 3000 may, and the evidence stays far
    // below the alarm; the 95 % interval the summary used to judge by missed the theory in many.
    struct Length {
        std::int64_t sessions;
        bool old_mode;
    };
    for (const Length len : {Length{1, false}, Length{10, false}, Length{100, false}, Length{10, true}}) {
        int alarms = 0, outside_95 = 0, judged = 0;
        double most = -1e300;
        for (std::uint64_t seed = 1; seed <= 1000; ++seed) {
            RunConfig c = standard(len.sessions, seed);
            c.params.allow_intersection = len.old_mode;
            ASSERT_EQ(c.prepare(), "");
            const RunOutput out = run_sessions(c, 0, c.sessions, one_thread());
            const PayoutCheck check = payout_check(out.tally);
            const nlohmann::json s = summary_json(out.tally);
            if (out.tally.staked_spins == 0) continue;
            ++judged;
            alarms += check.suspect ? 1 : 0;
            outside_95 += s.at("return_per_unit").at("within").get<bool>() ? 0 : 1;
            most = std::max(most, check.log_evidence / std::log(10.0));
        }
        std::printf(
            "runs of %lld sessions%s: %d alarms in 1000, highest evidence 10^%.2f; the 95 %% interval missed the theory in %d\n",
            static_cast<long long>(len.sessions), len.old_mode ? " (old mode)" : "", alarms, most, outside_95);
        SCOPED_TRACE("runs of " + std::to_string(len.sessions) + " sessions" + (len.old_mode ? ", old mode" : ""));
        EXPECT_EQ(judged, 1000);
        EXPECT_EQ(alarms, 0);
        EXPECT_LT(most, 2.0);  // the alarm is at 10^4
        if (len.sessions == 1) {
            EXPECT_GT(outside_95, 50);  // what the old check called suspect
        }
    }
}

TEST(PayoutCheck, CatchesATablePayingThirtyFourToOne) {
    for (const std::int64_t sessions : {2000, 100000}) {
        RunConfig c = standard(sessions, 7);
        c.table.straight_return = 35;
        ASSERT_EQ(c.prepare(), "");
        RunOptions o;
        o.threads = 2;
        const PayoutCheck check = payout_check(run_sessions(c, 0, c.sessions, o).tally);
        EXPECT_TRUE(check.suspect) << sessions;
        EXPECT_STREQ(check.direction, "pays less");
    }
    // One paying too much is caught the other way.
    RunConfig c = standard(2000, 7);
    c.table.straight_return = 37;
    ASSERT_EQ(c.prepare(), "");
    const PayoutCheck check = payout_check(run_sessions(c, 0, c.sessions, one_thread()).tally);
    EXPECT_TRUE(check.suspect);
    EXPECT_STREQ(check.direction, "pays more");
}

TEST(PayoutCheck, TheSameVerdictForAnySplitOfTheSessions) {
    RunConfig c = standard(300, 3);
    ASSERT_EQ(c.prepare(), "");
    const Tally whole = run_sessions(c, 0, 300, one_thread()).tally;
    Tally parts = run_sessions(c, 200, 300, one_thread()).tally;
    parts.merge(run_sessions(c, 0, 200, one_thread()).tally);
    EXPECT_EQ(whole.payout_x, parts.payout_x);
    EXPECT_EQ(whole.payout_x_squares, parts.payout_x_squares);
    EXPECT_EQ(payout_check(whole).log_evidence, payout_check(parts).log_evidence);
}

}  // namespace
}  // namespace zarn::backtest
