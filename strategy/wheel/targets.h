#pragma once
// Sectors and target centres chosen from the last result.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "strategy/wheel/tables.h"

namespace zarn::wheel {

using Numbers = std::vector<Number>;

// Centre -> sector, in the order of the centres; only centres that are wheel numbers have an entry.
struct Segments {
    std::vector<std::pair<Number, Numbers>> entries;
    const Numbers* find(Number centre) const {
        for (const auto& e : entries)
            if (e.first == centre) return &e.second;
        return nullptr;
    }
    bool empty() const { return entries.empty(); }
};

struct Targets {
    Numbers centers;
    Segments segments;
};

// "Return the 9-number segment around 'center' on the wheel."
Numbers wheel_segment(Number center, std::int64_t radius = 4);

// OLD mode (allow_intersection) "uses original center rule"; NEW mode "uses the exact Version-2
// neighbor mapping". None, negative or above 36 gives nothing to bet on.
Targets targets_for_last_result(std::optional<Number> last_n, bool allow_intersection);

// The black dummy gets half back on zero only at these two tables; the names compare exactly.
bool is_french_table(std::string_view table);

}  // namespace zarn::wheel
