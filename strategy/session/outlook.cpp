/*
 * Precomputes everything a pass needs that depends only on the mode and the last result: the
 * sector targets, the set of numbers that counts as a virtual win while waiting, the no-overlap
 * plan, the targets the sector bet clicks, how many positions cover each number, and the log
 * texts. work_out fills one Outlook. The Outlooks constructor fills 38 entries per mode: one for
 * each wheel number and a final one for no readable result. outlook() builds that table once, on
 * its first call, in a function-local static and then only looks entries up, so the pointers later
 * kept to an Outlook stay valid.
 */
#include "strategy/session/outlook.h"

#include <algorithm>
#include <tuple>

#include "strategy/core/text.h"

namespace zarn::session {

using text::cat;
using wheel::Number;

namespace {

// Index kNumbers, one past the last wheel number, is the entry for no readable result.
constexpr std::size_t kNumbers = 37;

// Indexed by the Mode's value: Overlapping (0) reads the first row, Plan (1) the second.
constexpr ModeRules kRules[] = {
    {"OLD", "place_zarn_sectors_old_way", " covered in ", true, " not in any sector"},
    {"NEW", "place_zarn_plan_old_way", " in unique_targets", false, " not in any UNIQUE target"},
};

std::int64_t count(std::size_t n) { return static_cast<std::int64_t>(n); }

void work_out(Outlook& o, Mode mode, std::optional<Number> last) {
    const bool overlapping = mode == Mode::Overlapping;
    // The plan and unique_targets are built in both modes, though the overlapping mode's bet
    // ignores the plan.
    o.targets = wheel::targets_for_last_result(last, overlapping);
    for (const auto& entry : o.targets.segments.entries)
        for (Number n : entry.second) o.wait_targets.insert(n);
    std::tie(o.plan, o.unique_targets) = placement::build_zarn_plan(o.targets.centers, o.targets.segments);
    o.bet = overlapping ? placement::sector_targets(o.targets.centers) : placement::plan_targets(o.plan);
    // With nothing planned, place_sector_targets lays nothing even if the list of targets is not
    // empty.
    o.planned = overlapping ? !o.targets.centers.empty() : !o.plan.empty();

    for (const placement::Target& t : o.bet) {
        // A wheel click lays a chip on each number of the centre's sector, a table step on each of its numbers.
        const wheel::Numbers held = t.kind == placement::Target::Kind::Wheel ? wheel::wheel_segment(t.id) : *t.numbers;
        for (Number n : held)
            if (wheel::on_wheel(n)) o.heaviest = std::max(o.heaviest, ++o.cover[static_cast<std::size_t>(n)]);
    }

    o.centers_text = text::list(o.targets.centers);
    const std::string unique = cat(count(o.unique_targets.size()));
    if (overlapping) {
        // plan_bet multiplies these factors, so 3 centres at 0.10 per number give 0.10 * 9 * 3 =
        // 2.70.
        o.factor = 9;
        o.times = count(o.targets.centers.size());
        o.spin_text = ", MODE=OLD(intersection)";
        o.bet_text = ", centers=" + o.centers_text;
    } else {
        // For example, 14 unique numbers at 0.10 per number plan 0.10 * 14 * 1 = 1.40.
        o.factor = count(o.unique_targets.size());
        o.times = 1;  // an exact factor: the planned total stays per number * unique targets
        const std::string plan = plan_summary(o.plan);
        o.spin_text = ", MODE=NEW(no-intersection), plan=" + plan + ", unique_targets=" + unique;
        o.bet_text = ", unique_targets=" + unique;
        o.bet_tail = ", plan=" + plan;
    }
}

// Built in place once and never moved: the bet targets point into the plan beside them.
struct Outlooks {
    std::array<std::array<Outlook, kNumbers + 1>, 2> by_mode;
    Outlooks() {
        for (Mode mode : {Mode::Overlapping, Mode::Plan}) {
            auto& entries = by_mode[static_cast<std::size_t>(mode)];
            for (std::size_t n = 0; n < kNumbers; ++n) work_out(entries[n], mode, static_cast<Number>(n));
            work_out(entries[kNumbers], mode, std::nullopt);
        }
    }
};

}  // namespace

const ModeRules& rules(Mode mode) { return kRules[static_cast<std::size_t>(mode)]; }

const Outlook& outlook(Mode mode, std::optional<Number> last_result) {
    // Built on the first call; every later call only indexes into it.
    static const Outlooks outlooks;
    const auto& entries = outlooks.by_mode[static_cast<std::size_t>(mode)];
    // No result, or one off the wheel, gives nothing to bet on.
    if (!last_result || !wheel::on_wheel(*last_result)) return entries[kNumbers];
    return entries[static_cast<std::size_t>(*last_result)];
}

std::string plan_summary(const placement::Plan& plan) {
    std::string out = "[";
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const auto& step = plan[i];
        if (i) out += ", ";
        // Each step becomes a tuple: the quoted method, the centre, and the count of its numbers.
        out += cat("(", text::repr(step.method == placement::PlanStep::Method::Wheel ? "wheel" : "table"), ", ", step.center,
                   ", ", count(step.numbers.size()), ")");
    }
    return out + "]";
}

}  // namespace zarn::session
