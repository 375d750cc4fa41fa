#pragma once
// Exact odds: one session on a fair single-zero wheel as a finite Markov chain. Its states are the
// compiled plan's phases at every balance the session can hold, its transitions the plan's moves, each
// with probability 1/37; the exits absorb. The solver states no rule of its own.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/plan.h"

namespace zarn::backtest {

// More states than this are refused before any work: a Monte Carlo run answers such a session.
inline constexpr std::int64_t kMaxExactStates = 20000000;

struct ExactResult {
    std::int64_t states = 0;        // phases times balances
    std::int64_t transient = 0;     // of them, the ones that play a spin
    std::int64_t merged = 0;        // phases found to be the same as another and merged
    std::int64_t iterations = 0;    // of the linear solves
    double unabsorbed = 0;          // a bound on every probability's error, from the solve's residual
    double goal_bound = 0;          // a bound on the goal curve's error
    std::array<double, 5> outcomes{};  // by Category; Spin Cap: the mass beyond the cap (or its bound)
    bool beyond_cap_exact = false;  // false: outcomes[SpinCap] is an upper bound
    std::array<double, session::kExitCount> exits{};  // by kExitNames
    std::map<Cents, double> net;       // net result -> probability
    double spins_mean = 0, staked_mean = 0, returned_mean = 0;
    std::vector<std::pair<Cents, double>> goal_curve;  // balance -> probability of reaching the goal
    Cents unit = 0;                 // the balances' lattice step
};

// Solves the session of `config`; the reason it cannot be solved exactly instead (exit 2 material).
std::variant<ExactResult, std::string> solve_exact(const RunConfig& config);

nlohmann::json exact_document(const nlohmann::json& config, const ExactResult& r, const nlohmann::json& timing);
void write_exact_summary(std::ostream& out, const nlohmann::json& doc);
void write_exact_html(std::ostream& out, const nlohmann::json& doc);

}  // namespace zarn::backtest
