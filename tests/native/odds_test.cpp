// The simulator's session solved exactly, and the host's pick among candidates.
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "strategy/evaluation/cents.h"
#include "strategy/evaluation/odds.h"

namespace zarn::evaluation {
namespace {

// The host's loop on plain doubles, both outcomes of every spin followed: an answer that shares no code
// with the solver.
double reference(double base, double initial, double goal, double max_loss) {
    std::map<std::pair<double, int>, double> memo;
    const double p = 24.0 / 37.0;
    const auto r2 = [](double x) { return std::round(x * 100.0) / 100.0; };
    std::function<double(double, int)> from = [&](double balance, int loses) -> double {
        const double stake = base * 2 * std::pow(3.0, loses);
        if (!(balance >= initial - max_loss + stake && balance < initial + goal)) return balance >= initial + goal ? 1 : 0;
        const auto key = std::make_pair(balance, loses);
        if (auto it = memo.find(key); it != memo.end()) return it->second;
        const double paid = r2(balance - stake);
        const double v = p * from(r2(paid + 3 * stake / 2), 0) + (1 - p) * from(paid, loses + 1);
        return memo[key] = v;
    };
    return from(r2(initial), 0);
}

TEST(SimulatorOdds, MatchesTheLoopFollowedByHand) {
    struct Case {
        Money base, initial, goal, max_loss;
    };
    const Case cases[] = {
        {Money::integer(1), Money::integer(100), Money::integer(10), Money::integer(50)},
        {Money::real(0.1), Money::integer(100), Money::integer(5), Money::integer(30)},
        {Money::real(0.3), Money::real(50.05), Money::real(2.2), Money::real(13.1)},
        {Money::integer(2), Money::integer(1000), Money::integer(100), Money::integer(500)},
    };
    for (const Case& c : cases) {
        const auto odds = simulator_odds(c.base, c.initial, c.goal, c.max_loss);
        ASSERT_TRUE(odds) << c.base.str();
        EXPECT_NEAR(odds->goal, reference(c.base.to_double(), c.initial.to_double(), c.goal.to_double(), c.max_loss.to_double()),
                    1e-12)
            << c.base.str() << " " << c.initial.str();
        EXPECT_GT(odds->spins_mean, 1.0);
    }
}

TEST(SimulatorOdds, SessionsWithoutASpinAnswerForThemselves) {
    // A max loss below two base units: no spin, "no"; a zero goal: no spin, "yes"; a zero base unit: "no".
    EXPECT_EQ(simulator_odds(Money::integer(5), Money::integer(100), Money::integer(10), Money::integer(9))->goal, 0.0);
    EXPECT_EQ(simulator_odds(Money::integer(5), Money::integer(100), Money::integer(0), Money::integer(50))->goal, 1.0);
    EXPECT_EQ(simulator_odds(Money::integer(0), Money::integer(100), Money::integer(10), Money::integer(50))->goal, 0.0);
}

TEST(SimulatorOdds, AgreesWithSessionsPlayed) {
    const Money base = Money::real(0.5), initial = Money::integer(100), goal = Money::integer(20), max_loss = Money::integer(60);
    const auto odds = simulator_odds(base, initial, goal, max_loss);
    ASSERT_TRUE(odds);
    const auto session = in_cents(*prepare(base, initial, goal, max_loss));
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> wheel(0, 36);
    const int n = 200000;
    int yes = 0;
    double spins = 0;
    for (int i = 0; i < n; ++i) {
        const auto out = resume(session->arguments, session->start, [&] {
            spins += 1;
            return winning_number(wheel(rng));
        });
        yes += out.verdict == Verdict::yes ? 1 : 0;
    }
    const double se = std::sqrt(odds->goal * (1 - odds->goal) / n);
    EXPECT_NEAR(static_cast<double>(yes) / n, odds->goal, 4.5 * se);
    EXPECT_NEAR(spins / n, odds->spins_mean, 0.02 * odds->spins_mean);
}

TEST(PickChances, FollowTheHostsRules) {
    // Ties go to the first; a candidate not estimated scores 0.0, which an estimate of 0.0 does not beat.
    const auto same = pick_chances({0.5, 0.5});
    EXPECT_NEAR(same[0] + same[1], 1.0, 1e-12);
    EXPECT_GT(same[0], same[1]);
    EXPECT_NEAR(
        same[0] - same[1],
        [] {
            double tie = 0;  // the chance both counts are equal
            const double ln = std::lgamma(10001.0);
            for (int x = 0; x <= 10000; ++x)
                tie += std::pow(std::exp(ln - std::lgamma(x + 1.0) - std::lgamma(10001.0 - x) + 10000 * std::log(0.5)), 2);
            return tie;
        }(),
        1e-9);
    EXPECT_EQ(pick_chances({std::nullopt, std::nullopt}), (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(pick_chances({std::nullopt, 0.0}), (std::vector<double>{1.0, 0.0}));
    const auto far = pick_chances({0.30, std::nullopt, 0.60});
    EXPECT_NEAR(far[2], 1.0, 1e-12);
    EXPECT_EQ(far[1], 0.0);
    // Close candidates: the later, better one wins less often than its edge suggests, and the sum is one.
    const auto close = pick_chances({0.500, 0.503, 0.499});
    EXPECT_NEAR(close[0] + close[1] + close[2], 1.0, 1e-9);
    EXPECT_GT(close[1], close[0]);
    EXPECT_GT(close[0], close[2]);
    EXPECT_LT(close[1], 0.8);
}

}  // namespace
}  // namespace zarn::evaluation
