#pragma once
// Exact odds: one session on a fair single-zero wheel as a finite Markov chain. Its states are the
// compiled plan's phases at every balance the session can hold, its transitions the plan's moves, each
// with probability 1/37; the exits absorb. The solver states no rule of its own.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/engine/plan.h"

namespace zarn::backtest {

// What a solve holds per state at most (its vectors of doubles), and what it may hold by default: a
// quarter of a 24 GB machine. A session that needs more is refused before anything is allocated.
inline constexpr std::int64_t kExactBytesPerState = 128;
inline constexpr double kExactDefaultMaxBytes = 6e9;
// The factors of the preconditioner's lumped chain have at most this many entries (else it lumps
// balances in groups); the phases that stand still are solved exactly when there are at most so many and their inverses fit in so many bytes.
inline constexpr std::int64_t kExactMaxCoarse = 16000000;
inline constexpr std::size_t kExactMaxStill = 600;
inline constexpr double kExactStillBytes = 6e6;
// That solve costs a few spins of the chain: it pays where sessions stand still longer than this on
// average (the six-line dummies' waits: about 80 spins; the black dummies': a few).
inline constexpr double kExactStillWorth = 10.0;
// Below this bound on the sessions that outlive the spin cap, the cap does not bind: the chain is
// solved without it and the bound joins every probability's error bound.
inline constexpr double kExactCapNegligible = 1e-12;
// Following the sessions spin by spin up to a binding cap: at most this many multiply-adds.
inline constexpr double kExactMaxCapWork = 1e12;
// A solve expected to take longer than this says so on the terminal before it goes on.
inline constexpr double kExactTellSeconds = 10.0;

struct ExactOptions {
    double max_bytes = kExactDefaultMaxBytes;
    double max_cap_work = kExactMaxCapWork;
    // The phases that stand still (a wait whose results move no money) are solved exactly within the
    // preconditioner where a session stands still this many spins on average from some phase.
    double still_worth = kExactStillWorth;
    // Each stage as it starts; `lasting`: an estimate of a long solve, to be kept on the screen.
    std::function<void(const std::string& stage, bool lasting)> progress;
    // Asked at every iteration of a solve and every spin of a pass up to the cap; true ends the solve
    // with ExactCancelled. Empty: never.
    std::function<bool()> cancelled;
};

// A solve ended because ExactOptions::cancelled said so: no answer, nothing kept.
class ExactCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "exact: the solve was cancelled"; }
};

struct ExactResult {
    std::int64_t states = 0;                          // phases times balances
    std::int64_t transient = 0;                       // of them, the ones that play a spin
    std::int64_t merged = 0;                          // phases found to be the same as another and merged
    std::int64_t iterations = 0;                      // of the linear solves, or the spins followed up to a binding cap
    double unabsorbed = 0;                            // a bound on every probability's error, from the solve's residual
    double goal_bound = 0;                            // a bound on the goal curve's error
    std::array<double, 5> outcomes{};                 // by Category; Spin Cap: the mass beyond the cap (or its bound)
    bool beyond_cap_exact = false;                    // false: outcomes[SpinCap] is an upper bound
    std::array<double, session::kExitCount> exits{};  // by kExitNames
    std::map<Cents, double> net;                      // net result -> probability
    double spins_mean = 0, staked_mean = 0, returned_mean = 0;
    std::vector<std::pair<Cents, double>> goal_curve;  // balance -> probability of reaching the goal
    Cents unit = 0;                                    // the balances' lattice step
    double estimated_bytes = 0;                        // what the solve was estimated to take at most
};

// Solves the session of `config`; the reason it cannot be solved exactly instead (exit 2 material).
std::variant<ExactResult, std::string> solve_exact(const RunConfig& config);
std::variant<ExactResult, std::string> solve_exact(const RunConfig& config, const ExactOptions& options);
// The memory a solve takes at most, from the plan's entries, the phases they merge into, the balances
// and how far a spin moves the balance.
// `reach`: the most levels one spin moves the balance.
double exact_bytes(double entries, double classes, double levels, double reach);

nlohmann::json exact_document(const nlohmann::json& config, const ExactResult& r, const nlohmann::json& timing);
// A progress line on standard error when it is a terminal and `quiet` is not given, else nothing.
std::function<void(const std::string&, bool)> exact_progress(bool quiet);
void write_exact_summary(std::ostream& out, const nlohmann::json& doc);
void write_exact_html(std::ostream& out, const nlohmann::json& doc);

}  // namespace zarn::backtest
