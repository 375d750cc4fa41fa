#pragma once
// Putting chips on the table through the Table port: chip layering (one procedure for all five
// placing operations), the table limit, the waiting-phase dummies and the sector plans.
// Each operation names itself in a failure that leaves it.

#include <array>
#include <bitset>
#include <optional>
#include <span>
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

// What every chip laid is laid with: the table, and the balances the host shows beside each chip it selects.
struct Layering {
    Context& ctx;
    Money balance, initial_balance;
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

// The waiting-phase dummy of the parameters, and of a dummy laid: None lays nothing; every kind but
// Black is placed and settled as six-lines.
enum class DummyKind { None, Black, SixDs };
inline constexpr std::array<const char*, 3> kDummyKindNames = {"none", "black", "six_ds"};
constexpr const char* dummy_kind_name(DummyKind k) { return kDummyKindNames[static_cast<std::size_t>(k)]; }

// How the parameters read a dummy type's words, on its text already stripped and lowered: "black"
// anywhere is Black; the six-line spellings, blanks left out, or a 6 with "ds" or "double", are SixDs;
// anything else lays none. `known` says whether the words named a kind (or one of the empty words).
inline constexpr std::array<const char*, 7> kSixDsWords = {"six_ds", "6ds", "6-lines", "6lines", "sixds", "6double", "6doubles"};
inline constexpr std::array<const char*, 3> kNoDummyWords = {"", "none", "null"};  // every parameter's empty words
struct DummyReading {
    DummyKind kind = DummyKind::None;
    bool known = false;
};
// The text with its blanks left out equals the word.
constexpr bool same_without_blanks(std::string_view text, std::string_view word) {
    std::size_t at = 0;
    for (char c : text) {
        if (c == ' ') continue;
        if (at == word.size() || word[at] != c) return false;
        ++at;
    }
    return at == word.size();
}
constexpr DummyReading read_dummy_words(std::string_view lowered) {
    for (std::string_view w : kNoDummyWords)
        if (lowered == w) return {DummyKind::None, true};
    if (lowered.find("black") != std::string_view::npos) return {DummyKind::Black, true};
    for (std::string_view w : kSixDsWords)
        if (same_without_blanks(lowered, w)) return {DummyKind::SixDs, true};
    if (lowered.find('6') != std::string_view::npos &&
        (lowered.find("ds") != std::string_view::npos || lowered.find("double") != std::string_view::npos))
        return {DummyKind::SixDs, true};
    return {DummyKind::None, false};
}

struct PlanStep {
    enum class Method { Wheel, Table } method;
    std::optional<Number> center;  // wheel steps only
    Numbers numbers;               // wheel: the whole sector; table: the numbers no earlier step covers
};
using Plan = std::vector<PlanStep>;

// One bet position as chip layering clicks it. A table step is one target: its numbers are clicked
// one after the other, each as often as the chip is needed, and it counts as many positions.
struct Target {
    enum class Kind { Wheel, Table, Six, Black } kind;
    Number id = 0;                     // the centre or the six-line index
    const Numbers* numbers = nullptr;  // Table only
    std::int64_t positions = 1;        // what one click of the target stakes, in chip values
};

// What one chip layering put on the table.
struct Laid {
    Money total;      // the running total, rounded to cents (0.0 when the operation does not count)
    Money per_click;  // what one click of a target laid on each of its positions: the chips' sum in
                      // cents, or the amount asked for when a chip is no number the core can count
};

// What a staying dummy laid: its cost and, for six-lines, what each line of SIX_DS carries.
struct DummyLaid {
    DummyKind kind = DummyKind::Black;
    Money stake;
    std::array<Money, 6> lines{};
};

// Returns what a failed undo left on black (0.0 when the undo took it back); the session books it.
Money keepalive_dummy_black(Context& ctx, Money min_chip);
void place_ds_optimized(const Layering& at, Money total_amount, Number ds_idx);
Money place_wait_dummy_and_cost(const Layering& at, DummyKind kind, Money min_chip, DummyLaid* laid = nullptr);
Money settle_wait_dummy(const Context& ctx, Number r, DummyKind kind, Money stake);
// settle_wait_dummy of a dummy as it was laid: a six-line dummy is paid on the chips of the line that won.
Money settle_laid_dummy(const Context& ctx, Number r, const DummyLaid& dummy);
bool in_ds(Number n, Number ds_idx);

// The sector bet of either mode: round the stake, nothing when it rounds to nothing or nothing is
// planned, decompose, layer onto the targets. `operation` names it in a failure.
Laid place_sector_targets(const Layering& at, const char* operation, Money per_number_stake, std::span<const Target> targets,
                          bool planned);
// The targets of a plan as place_zarn_plan_old_way clicks them: a wheel step without a centre and a table
// step without numbers are passed over.
std::vector<Target> plan_targets(const Plan& plan);
std::vector<Target> sector_targets(const Numbers& centers);

// "Old behavior: Always wheel-click for each center. Overlaps allowed."
Money place_zarn_sectors_old_way(const Layering& at, Money per_number_stake, const Numbers& centers);
// "Returns (plan, covered_set)": first segment always wheel; later ones wheel if disjoint from all
// covered so far, else a table step for the new numbers only.
std::pair<Plan, NumberSet> build_zarn_plan(const Numbers& centers, const wheel::Segments& segments);
Money place_zarn_plan_old_way(const Layering& at, Money per_number_stake, const Plan& plan);

// round(stake, 2) <= max_bets(...)[MAX_INDEX[kind]]; an unknown kind raises KeyError.
bool table_limit_ok(Context& ctx, std::string_view kind, Money stake_per_number);

}  // namespace zarn::placement
