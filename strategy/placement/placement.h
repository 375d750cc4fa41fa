#pragma once
// Putting chips on the table through the Table port: chip layering (one procedure for all five
// placing operations), the table limit, the waiting-phase dummies and the sector plans.
// Each operation names itself in a failure that leaves it.

#include <bitset>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "strategy/core/money.h"
#include "strategy/core/ports.h"
#include "strategy/wheel/targets.h"

namespace zarn::placement {

using wheel::Number;
using wheel::Numbers;

// The session values the placing operations read.
struct Context {
    Table& table;
    Clock& clock;
    Log& log;
    bool french_table = false;
};

// A set of wheel numbers 0..36.
class NumberSet {
public:
    bool contains(Number n) const { return wheel::on_wheel(n) && bits_.test(static_cast<std::size_t>(n)); }
    void insert(Number n) {
        if (wheel::on_wheel(n)) bits_.set(static_cast<std::size_t>(n));
    }
    std::size_t size() const { return bits_.count(); }
    bool empty() const { return bits_.none(); }
    bool operator==(const NumberSet&) const = default;

private:
    std::bitset<37> bits_;
};

enum class DummyKind { Black, SixDs };  // every kind but "black" is placed and settled as six-lines

struct PlanStep {
    enum class Method { Wheel, Table } method;
    std::optional<Number> center;  // wheel steps only
    Numbers numbers;               // wheel: the whole sector; table: the numbers no earlier step covers
};
using Plan = std::vector<PlanStep>;

void keepalive_dummy_black(Context& ctx, Money min_chip);
void place_ds_optimized(Context& ctx, Money total_amount, Number ds_idx, Money balance, Money initial_balance);
Money place_wait_dummy_and_cost(Context& ctx, DummyKind kind, Money min_chip, Money balance, Money initial_balance);
Money settle_wait_dummy(const Context& ctx, Number r, DummyKind kind, Money stake);
bool in_ds(Number n, Number ds_idx);

// "Old behavior: Always wheel-click for each center. Overlaps allowed."
Money place_zarn_sectors_old_way(Context& ctx, Money per_number_stake, const Numbers& centers, Money balance,
                                 Money initial_balance);
// "Returns (plan, covered_set)": first segment always wheel; later ones wheel if disjoint from all
// covered so far, else a table step for the new numbers only.
std::pair<Plan, NumberSet> build_zarn_plan(const Numbers& centers, const wheel::Segments& segments);
Money place_zarn_plan_old_way(Context& ctx, Money per_number_stake, const Plan& plan, Money balance,
                              Money initial_balance);

// round(stake, 2) <= max_bets(...)[MAX_INDEX[kind]]; an unknown kind raises KeyError.
bool table_limit_ok(Context& ctx, std::string_view kind, Money stake_per_number);

}  // namespace zarn::placement
