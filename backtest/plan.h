#pragma once
// A compiled run plan: what every pass of a run's sessions can do, worked out once by playing single
// passes of the real session on the real table, so a session then plays from tables in whole cents.
//
// Between two passes a session is in a phase (waiting or betting, its counters, the progression's step
// and stake, the last result) and holds a balance. The plan has one entry per phase a session can
// reach: the before-bet tests as thresholds in cents, what the table's account needs for every click
// to be accepted, and for each of the 37 results the phase it leads to and what both accounts gain.
// Every rule stays the session's: the plan only asks it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "backtest/runner.h"

namespace zarn::backtest {

struct PlanMove {
    std::int32_t next = 0;         // the entry the result leads to
    std::uint8_t settled = 0;      // 0: no real bet was settled; 1: lost; 2: won
    bool touches = false;          // a stake or a payout changed the balance (an int balance turns float)
    Cents strategy = 0;            // the change of the strategy's balance over the pass
    Cents table = 0;               // the change of the table's account over the pass
    Cents returned = 0;            // what the table paid back on the chips, stakes included
};

struct PlanEntry {
    bool real = false;             // the pass tests the stop-loss and the goal before a real bet
    bool table_limit = false;      // ... and then stops at the table limit
    Cents stop_below = 0;          // stop-loss before the bet when the balance is below this
    Cents need = 0;                // what the table's account must hold for every click to be accepted
    Cents staked = 0;              // the chips that meet the result
    Cents expected_x37 = 0;        // 37 times what they return on average on a fair wheel
    std::array<PlanMove, 37> moves{};
};

struct RunPlan {
    std::vector<PlanEntry> entries;
    std::array<std::int32_t, 38> start{};  // the first entry, by the last result shown before it (-1 first)
    std::int64_t dealt_before = 0; // results the table deals before the first pass (history, sitting down)
    Cents opening = 0;             // the session's balance at the start
    Cents goal_at = 0;             // goal reached when the balance is at least this
    Cents loss_below = 0;          // max loss reached when the balance is below this
    Money initial_balance, goal, max_loss;  // as the session rounded them
    std::int64_t probes = 0;       // passes played to work the plan out
    // What moves it to another opening balance (rebase_plan): by entry, the total the stop-loss weighs
    // before its real bet; the largest amount a move or a need holds.
    std::vector<Money> bet_totals;
    Cents largest = 0;
};

// The plan of a run, or why the run cannot be played from one (it then plays on the general engine).
std::variant<RunPlan, std::string> compile_plan(const RunConfig& config);

// Moves `plan` to the opening balance of `config`, which differs from the configuration the plan was
// compiled for in its balance alone: the phases, moves and needs do not depend on the balance (every
// pass is tried with neutral money), so only the session's tests on the balance are asked again, as
// compile_plan asks them. Then it is the plan compile_plan gives for `config`; else the reason it
// cannot be one, and the plan is left unfit for play.
std::optional<std::string> rebase_plan(RunPlan& plan, const RunConfig& config);

// What a session played from a plan leaves for the run's statistics.
struct PlannedSession {
    SessionRow row;
    std::size_t exit = 0;
    Cents expected_x37 = 0;
};

// Per thread: the moves each session made, and how often each was made over the run.
struct PlanScratch {
    std::vector<std::uint32_t> path;        // entry * 37 + result, for the session being played
    std::vector<std::int64_t> move_counts;  // by entry * 37 + result, over every session played
};

// Plays session `index` from the plan. False when the table would refuse a click for lack of funds:
// the plan cannot say what the session then does, and nothing of the session was counted.
bool play_planned(const RunPlan& plan, const RunConfig& config, std::int64_t index, PlanScratch& scratch,
                  PlannedSession& out);

// The per-result figures of every move made, into the tally's spin sums; `clear` counts afresh after.
void add_moves(const RunPlan& plan, PlanScratch& scratch, Tally& tally, bool clear);

}  // namespace zarn::backtest
