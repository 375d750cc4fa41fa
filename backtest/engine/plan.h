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
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "backtest/engine/run_config.h"
#include "strategy/wheel/tables.h"

namespace zarn::backtest {

// What a result did to the session's real bets: none settled, or settled as lost or as won.
enum class Settled : std::uint8_t { None, Lost, Won };

struct PlanMove {
    std::int32_t next = 0;  // the entry the result leads to
    Settled settled = Settled::None;
    bool touches = false;  // a stake or a payout changed the balance (an int balance turns float)
    Cents strategy = 0;    // the change of the strategy's balance over the pass
    Cents table = 0;       // the change of the table's account over the pass
    Cents returned = 0;    // what the table paid back on the chips, stakes included
};

struct PlanEntry {
    bool real = false;         // the pass tests the stop-loss and the goal before a real bet
    bool table_limit = false;  // ... and then stops at the table limit
    Cents stop_below = 0;      // stop-loss before the bet when the balance is below this
    Cents need = 0;            // what the table's account must hold for every click to be accepted
    Cents staked = 0;          // the chips that meet the result
    Cents expected_x37 = 0;    // 37 times what they return on average on a fair wheel
    std::array<PlanMove, wheel::kNumbers> moves{};
};

struct RunPlan {
    std::vector<PlanEntry> entries;
    std::array<std::int32_t, 38> start{};   // the first entry, by the last result shown before it (-1 first)
    std::int64_t dealt_before = 0;          // results the table deals before the first pass (history, sitting down)
    Cents opening = 0;                      // the session's balance at the start
    Cents goal_at = 0;                      // goal reached when the balance is at least this
    Cents loss_below = 0;                   // max loss reached when the balance is below this
    Money initial_balance, goal, max_loss;  // as the session rounded them
    std::int64_t probes = 0;                // passes played to work the plan out
    // What moves it to another opening balance (rebase_plan): by entry, the total the stop-loss weighs
    // before its real bet; the largest amount a move or a need holds.
    std::vector<Money> bet_totals;
    Cents largest = 0;
};

// The plan of a run, or why the run cannot be played from one (it then plays on the general engine).
std::variant<RunPlan, std::string> compile_plan(const RunConfig& config);

// Moves `plan` to the opening balance, goal and maximum loss of `config`, which differs from the
// configuration the plan was compiled for in these alone: the phases, moves and needs do not depend on
// them (every pass is tried with neutral money), so only the session's tests on the balance are asked
// again, as compile_plan asks them. Then it is the plan compile_plan gives for `config`; else the
// reason it cannot be one, and the plan is left unfit for play.
std::optional<std::string> rebase_plan(RunPlan& plan, const RunConfig& config);

// The plan as the loop plays it, derived from a RunPlan and saying nothing more: the before-bet tests
// of all entries in one small array, the moves as narrow as the plan's figures allow, the entries
// renumbered so that the ones a session visits most lie together.
struct PlanLoop {
    // One entry's tests: a session stops before the bet when its balance is below `low` (the
    // stop-loss) or at least `high` (the goal; a table-limit entry always stops), and leaves the plan
    // when the table's account is below `need`.
    struct Tests {
        Cents low = 0, high = 0, need = 0;
        Cents staked = 0, expected_x37 = 0;
    };
    // What a session's stake returns is what the table's account gained plus the stake, in every plan
    // worked out so far: the moves then leave it out (checked when the plan is laid out), and carry
    // their changes in `unit`s, the largest amount every change is a multiple of.
    struct Narrow {
        std::uint16_t next;
        Settled settled;
        std::uint8_t touches;
        std::int16_t strategy, table;
        bool operator==(const Narrow&) const = default;
    };
    struct Wide {
        std::int32_t next;
        Settled settled;
        std::uint8_t touches;
        Cents strategy, table, returned;
        bool operator==(const Wide&) const = default;
    };
    // The moves and the entries' order: the same for plans that differ only in their thresholds (a
    // sweep's goals and maximum losses), and then shared by them.
    struct Moves {
        std::vector<Narrow> narrow;  // by entry * 37 + result, when every figure fits
        Cents unit = 1;
        std::vector<Wide> wide;                // else these
        std::vector<std::int32_t> original;    // the plan's entry for each entry here
        std::array<std::int32_t, 38> start{};  // as the plan's, renumbered
        bool operator==(const Moves&) const = default;
    };
    const void* source = nullptr;   // the plan it was laid out from (never read through: it may be gone)
    std::int64_t dealt_before = 0;  // the plan's figures the loop reads, so it needs no more of it
    Cents opening = 0, goal_at = 0, loss_below = 0;
    Money initial_balance, goal, max_loss;
    std::vector<Tests> tests;
    std::shared_ptr<const Moves> moves;
};

// The loop's layout of a plan; `config` (the run it is played in) only decides the renumbering. With
// `like`, the layout takes like's moves when they are the same, entry for entry.
std::shared_ptr<const PlanLoop> lay_out(const RunPlan& plan, const RunConfig& config, const PlanLoop* like = nullptr);
// After rebase_plan moved the plan `loop` was laid out from: the loop's tests and figures read from it
// afresh, its moves and order kept (a move of the plan changes its tests on the balance alone).
void move_tests(PlanLoop& loop, const RunPlan& plan);

// What a session played from a plan leaves for the run's statistics.
struct PlannedSession {
    SessionRow row;
    std::size_t exit = 0;
    Cents expected_x37 = 0;
};

// Per thread: how often each move (entry * 37 + result, the loop's numbering) was made over the
// sessions played since they were last added up.
struct PlanScratch {
    std::vector<std::int64_t> move_counts;
    std::shared_ptr<const PlanLoop> loop;  // the layout play_planned(RunPlan...) made
};

// Plays session `index` from the plan. False when the table would refuse a click for lack of funds:
// the plan cannot say what the session then does, and nothing of the session was counted.
bool play_planned(const PlanLoop& loop, const RunConfig& config, std::int64_t index, std::vector<std::int64_t>& move_counts,
                  PlannedSession& out);
// The same on a plan not laid out yet: the layout is kept in `scratch` for the next call.
bool play_planned(const RunPlan& plan, const RunConfig& config, std::int64_t index, PlanScratch& scratch, PlannedSession& out);

// The per-result figures of every move counted, into the tally's spin sums; `clear` counts afresh after.
void add_moves(const PlanLoop& loop, std::vector<std::int64_t>& move_counts, Tally& tally, bool clear);
void add_moves(const RunPlan& plan, PlanScratch& scratch, Tally& tally, bool clear);

}  // namespace zarn::backtest
