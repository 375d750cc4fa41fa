#pragma once
// What a pass needs that depends only on the last result and the mode: the targets, the plan, what the
// sector bet clicks and how much each number then holds, and the texts the log shows for them. Worked
// out once for each of the 37 numbers (and for no readable result) in each mode, so a pass builds nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "strategy/placement/placement.h"
#include "strategy/wheel/targets.h"

namespace zarn::session {

// The two ways of laying the sectors: every centre's sector, overlaps stacking (allow_intersection,
// "OLD" in the log), or a plan that bets each number once ("NEW"). This header and its source are the
// one place that tells them apart.
enum class Mode { Overlapping, Plan };

inline Mode mode_of(bool allow_intersection) { return allow_intersection ? Mode::Overlapping : Mode::Plan; }

// The texts and names of a mode.
struct ModeRules {
    const char* tag;      // "OLD" or "NEW", as the bet, win and loss lines name the mode
    const char* placer;   // the placing operation a failure names
    const char* hit;      // how a win line says where the result lies
    bool counts_sectors;  // the win line adds how many sectors hold the result
    const char* miss;     // how the progression's loss line says the result missed
};
const ModeRules& rules(Mode mode);

struct Outlook {
    wheel::Targets targets;
    placement::NumberSet wait_targets;  // every number of every sector: a virtual win while waiting
    placement::Plan plan;
    placement::NumberSet unique_targets;
    std::vector<placement::Target> bet;    // what the sector bet clicks, in order
    bool planned = false;                  // something to lay: centres, or plan steps
    std::array<std::int64_t, 37> cover{};  // how many of the bet's positions hold each number
    std::int64_t heaviest = 1;             // the most positions any one number lies in (1 when none overlap)
    std::int64_t factor = 0, times = 1;    // the planned total bet is per number * factor * times
    std::string spin_text;                 // the spin line's mode part, up to ", waiting_phase="
    std::string bet_text, bet_tail;        // the bet line's pieces before and after ", total_bet=..."
    std::string centers_text;
};

const Outlook& outlook(Mode mode, std::optional<wheel::Number> last_result);

// The str() of a plan summary, e.g. [('wheel', 17, 9), ('table', None, 5)].
std::string plan_summary(const placement::Plan& plan);

}  // namespace zarn::session
