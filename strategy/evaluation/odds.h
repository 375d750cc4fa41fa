#pragma once
// The planning functions' answers without a draw: the exact chance that one session of the simulator
// reaches its goal on a fair single-zero wheel, and the chance that the host's estimate of the win
// percentage then picks each candidate base unit. The session's rules stay the simulator's own (its
// condition, pay() and settle()); this only follows both outcomes of every spin.

#include <cstdint>
#include <optional>
#include <vector>

#include "strategy/core/money.h"

namespace zarn::evaluation {

// States (balance, losses in a row) beyond this are not followed: the solve is refused.
inline constexpr std::int64_t kMaxOddsStates = 20000000;

struct SessionOdds {
    double goal = 0;          // the chance of the answer "yes"
    double spins_mean = 0;    // the expected spins of a session
    std::int64_t states = 0;  // top-of-spin states the session can reach
};

// The chance a spin of the fair single-zero wheel wins: the share of its 37 numbers winning_number takes.
double spin_win_chance();

// The session ZARN_Numbers_Simulator plays over these arguments, solved; nothing when it cannot be
// carried in whole cents (then only a simulation answers) or has too many states.
std::optional<SessionOdds> simulator_odds(Money base_unit, Money initial_balance, Money goal, Money max_loss);

// For candidates whose estimate is the share of kRepetition independent sessions that reach the goal
// (each with the given chance; nothing for a candidate that is not estimated and scores 0.0), the
// chance that each is the first with the largest estimate: the candidate the host recommends.
std::vector<double> pick_chances(const std::vector<std::optional<double>>& goal_chances);

}  // namespace zarn::evaluation
