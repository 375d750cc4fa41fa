#pragma once
// A bankroll series solved exactly: the distribution of the bankroll session by session, from the
// exact distribution of one session's net result at each opening balance the bankroll can hold, under
// the series' own rule (series.h, can_fund).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/analyses/exact.h"
#include "backtest/engine/plan.h"

namespace zarn::backtest {

struct ExactSeries {
    std::int64_t length = 0;
    Cents opening = 0;
    std::vector<double> ruin;          // [k - 1]: ruined within k sessions (one of sessions 1..k unfunded)
    std::map<Cents, double> bankroll;  // where the series ends, ruined or not
    double played_mean = 0;            // sessions played per series
    double unaccounted = 0;            // at most this of the probability is missing from the figures
    std::int64_t openings = 0;         // distinct opening balances the sessions hold
    std::int64_t solves = 0;           // sessions solved: one per set of openings whose plans are shifts of another
};

// Solves a session once per set of opening balances at which the plan is the same up to a shift of
// every balance test (then the session's net result has the same distribution, the chain being the
// same chain moved), and keeps the solves for the next question on the same session.
class SeriesSolver {
public:
    explicit SeriesSolver(const RunConfig& config, const ExactOptions& options = {});
    // The series of `length` sessions opening at `opening`; the reason it cannot be solved instead.
    std::variant<ExactSeries, std::string> solve(Cents opening, std::int64_t length);
    Cents step() const { return step_; }  // the balance lattice's step: every net result is a multiple
    std::int64_t solves() const { return static_cast<std::int64_t>(solved_.size()); }

private:
    struct Solved {
        std::vector<std::pair<Cents, double>> net;  // net result -> probability
        double unaccounted = 0;                     // of one session's probability, missing from its net result
        Cents lowest_verified = 0;                  // the least opening solved in this set: above it the solve holds too
    };
    // The set of `opening`, solved; or why not.
    std::variant<const Solved*, std::string> session_at(Cents opening);
    std::variant<const std::vector<Cents>*, std::string> key_at(Cents opening);

    RunConfig config_;
    ExactOptions options_;
    std::optional<std::string> refused_;
    std::shared_ptr<RunPlan> plan_;
    Cents step_ = 0;
    std::map<std::vector<Cents>, Solved> solved_;        // by the plan's balance tests less its opening
    std::map<Cents, const std::vector<Cents>*> key_of_;  // opening -> its set
};

// An inverse answer: the value asked for at `at`, and at one step beside it on the far side.
struct Target {
    Cents at = 0, beside = 0, step = 0;
    double value = 0, value_beside = 0;
};

// The smallest opening bankroll whose ruin within `length` sessions is at most `at_most` (a share),
// on the balance lattice above the max loss; where the session's plan is the same shifted at every
// balance the ruin only falls as the bankroll grows, so the boundary found is the smallest.
std::variant<Target, std::string> smallest_bankroll(SeriesSolver& solver, std::int64_t length, double at_most, Cents max_loss);

// The largest base unit, searched from --base-unit up in steps of the smallest chip, at which one
// session reaches its goal with at least `at_least` (a share), and the step above it, which does not.
std::variant<Target, std::string> largest_base_unit(const RunConfig& config, double at_least, const ExactOptions& options = {});

// The series' figures: the ruin curve, the bankroll after the series, the sessions played.
nlohmann::json exact_series_json(const ExactSeries& s, Cents max_loss);
// {"program", "format", "kind": "exact_series", "config", "series", "timing"} and a "target" when asked.
// The line that answers --target-ruin or --target-goal.
void write_target_line(std::ostream& out, const nlohmann::json& target, std::int64_t length);
void write_exact_series_summary(std::ostream& out, const nlohmann::json& doc);
void write_exact_series_html(std::ostream& out, const nlohmann::json& doc);  // report.cpp, with the other pages

}  // namespace zarn::backtest
