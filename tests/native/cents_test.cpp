// The session in whole cents against the session on doubles: on every argument set the cents take,
// the same verdict after the same number of draws, session after session on one stream of draws.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "money_values.h"
#include "strategy/evaluation/cents.h"
#include "strategy/evaluation/native.h"

namespace ev = zarn::evaluation;
using zarn::Money;

namespace {

using zarn::testing::F;
using zarn::testing::I;

struct Session {
    ev::Verdict verdict;
    std::int64_t draws;
    bool operator==(const Session&) const = default;
};

// Each session's verdict and draws, for `sessions` sessions on one stream; wins every draw when
// win_every is 1, never when it is 0, else at random.
template <class Play>
std::vector<Session> play_all(Play&& play, int sessions, int win_every, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Session> out;
    for (int i = 0; i < sessions; ++i) {
        std::int64_t draws = 0;
        const auto spin = [&] {
            ++draws;
            if (win_every < 2) return win_every == 1;
            const auto n = rng() % 37;
            return (n >= 1 && n <= 12) || (n >= 25 && n <= 36);
        };
        out.push_back({play(spin), draws});
    }
    return out;
}

// Both loops on the same draws; whether the cents took the arguments at all.
bool agree(Money base_unit, Money initial_balance, Money goal, Money max_loss, int sessions = 400) {
    const auto native = ev::prepare(base_unit, initial_balance, goal, max_loss);
    if (!native) return false;
    const auto cents = ev::in_cents(*native);
    if (!cents) return false;
    for (const int win_every : {0, 1, 2}) {
        const auto on_doubles = play_all(
            [&](auto& spin) {
                const auto out = ev::play(*native, spin);
                EXPECT_NE(out.verdict, ev::Verdict::handover);
                return out.verdict;
            },
            sessions, win_every, 99);
        const auto in_cents = play_all([&](auto& spin) { return ev::resume(cents->arguments, cents->start, spin).verdict; },
                                       sessions, win_every, 99);
        EXPECT_EQ(on_doubles, in_cents) << "win_every " << win_every;
    }
    return true;
}

std::string text(Money m) { return m.str(); }

TEST(WholeCents, SameSessionsAsTheDoublesOnEveryArgumentSetTheyTake) {
    struct Case {
        const char* label;
        Money base_unit, initial_balance, goal, max_loss;
        bool in_cents;
    };
    const Case cases[] = {
        {"ints", I(1), I(500), I(200), I(200), true},
        {"short int sessions", I(1), I(100), I(10), I(50), true},
        {"int-valued floats", F(1.0), F(500.0), F(200.0), F(200.0), true},
        {"a float base unit on int balances", F(0.5), I(100), I(10), I(50), true},
        {"floats on whole cents", F(0.5), F(100.25), F(10), F(40.5), true},
        {"limits not on whole cents", F(0.05), F(20), F(1.234), F(3.333), true},
        {"a start rounded to cents first", F(0.01), F(100.005), F(0.3), F(5), true},
        // 0.1 + 0.2 is above 0.3: the doubles play on at 30 cents where a cents compare would stop.
        {"a goal the doubles put above its cents", F(0.01), F(0.1), F(0.2), F(5), true},
        // 0.0 + 0.1 * 6 is above 0.6: 60 cents do not pay the second stake on doubles.
        {"a limit the doubles put above its cents", F(0.1), F(0.1), F(1.1), F(0.1), true},
        {"stakes of 7 cents", F(0.07), F(0.1), F(0.2), F(1.1), true},
        {"negative balances", I(1), I(-100), I(10), I(50), true},
        {"a goal below the start: no spin", I(1), I(100), I(-5), I(50), true},
        {"a long progression near the bound", F(0.01), F(1e11), F(10), F(1e11), true},
        {"large ints within the bound", I(1000000), I(1000000000), I(100000000), I(100000000), true},
        {"a base unit off whole cents", F(0.125), I(100), I(10), I(50), false},
        {"a base unit of a third of a cent", F(0.1 / 3), I(100), I(10), I(50), false},
        {"a zero base unit", I(0), I(100), I(10), I(50), false},
        {"a negative base unit", I(-1), I(0), I(1000), I(0), false},
        {"a nan goal", I(1), I(100), F(std::nan("")), I(50), false},
        {"an infinite goal", I(1), I(100), F(INFINITY), I(50), false},
        {"an infinite start", I(1), F(INFINITY), I(10), I(50), false},
        {"a limit beyond the bound", I(1), I(100), I(10), I(1000000000000), false},
        {"every stake affordable", I(1), I(100), I(10), F(1e30), false},
        {"a goal beyond the bound", I(1), I(100), I(1000000000000), I(50), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + ": " + text(c.base_unit) + ", " + text(c.initial_balance) + ", " + text(c.goal) +
                     ", " + text(c.max_loss));
        EXPECT_EQ(agree(c.base_unit, c.initial_balance, c.goal, c.max_loss), c.in_cents);
    }
}

TEST(WholeCents, ThresholdsAreTheDoublesOwnNotTheCentsSums) {
    // The fixtures above are only worth their name if the doubles' tests really sit off the cents sums.
    const auto goal_side = ev::in_cents(*ev::prepare(F(0.01), F(0.1), F(0.2), F(5)));
    ASSERT_TRUE(goal_side);
    EXPECT_EQ(goal_side->arguments.least_not_short, 31);  // 10 + 20 cents would say 30
    EXPECT_EQ(goal_side->arguments.least_reaching, 31);
    const auto limit_side = ev::in_cents(*ev::prepare(F(0.1), F(0.1), F(1.1), F(0.1)));
    ASSERT_TRUE(limit_side);
    EXPECT_EQ(limit_side->arguments.least_affording[0], 20);
    EXPECT_EQ(limit_side->arguments.least_affording[1], 61);  // 0 + 60 cents would say 60
}

TEST(WholeCents, SameSessionsOnRandomWholeCentArguments) {
    // Small amounts in cents, where the doubles' sums most often miss the cents.
    std::mt19937 rng(2024);
    const auto cents = [&](int lo, int hi) {
        return F(static_cast<double>(std::uniform_int_distribution<int>(lo, hi)(rng)) / 100.0);
    };
    int taken = 0;
    for (int i = 0; i < 300; ++i) {
        const Money b = cents(1, 40), start = cents(0, 3000), goal = cents(0, 600), max_loss = cents(0, 3000);
        SCOPED_TRACE(text(b) + ", " + text(start) + ", " + text(goal) + ", " + text(max_loss));
        taken += agree(b, start, goal, max_loss, 60);
    }
    EXPECT_EQ(taken, 300);
}

}  // namespace
