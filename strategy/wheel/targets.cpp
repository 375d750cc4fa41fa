/*
 * Turns the last result into bet targets. targets_for_last_result picks three centres, either by
 * the adjacent-number rule or from V2_NEIGHBOR_CENTERS, and wheel_segment expands each centre into
 * its neighbours along EU_WHEEL. is_french_table matches table names.
 */
#include "strategy/wheel/targets.h"

#include <algorithm>

namespace zarn::wheel {

// Returns 2*radius+1 numbers in wheel order. A radius above 18 wraps past the whole wheel, so
// numbers repeat.
Numbers wheel_segment(Number center, std::int64_t radius) {
    Numbers out;
    if (!on_wheel(center)) return out;
    if (radius < 0) return out;
    const std::int64_t idx = WHEEL_POS[static_cast<std::size_t>(center)];
    // Walk from the first position on; counting offsets up to radius would overflow at the largest.
    std::int64_t pos = ((idx - radius % 37) % 37 + 37) % 37;
    for (std::int64_t offset = -radius;; ++offset) {
        out.push_back(EU_WHEEL[static_cast<std::size_t>(pos)]);
        if (offset == radius) break;
        pos = pos == 36 ? 0 : pos + 1;
    }
    return out;
}

namespace {
// Neighbours n-1, n, n+1, with the ends replaced: 17 gives 16,17,18, while 0, 1 and 36 use fixed
// triples.
Numbers old_rule_centres(Number n) {
    if (n == 36) return {36, 35, 14};
    if (n == 1) return {1, 2, 11};
    if (n == 0) return {0, 1, 36};
    return {n - 1, n, n + 1};
}
}  // namespace

Targets targets_for_last_result(std::optional<Number> last_n, bool allow_intersection) {
    Targets t;
    if (!last_n || *last_n < 0 || *last_n > 36) return t;
    if (allow_intersection) {
        t.centers = old_rule_centres(*last_n);
    } else {
        const auto& c = V2_NEIGHBOR_CENTERS[static_cast<std::size_t>(*last_n)];
        t.centers.assign(c.begin(), c.end());
    }
    // A centre already present is skipped, so each centre is expanded once.
    for (Number c : t.centers) {
        if (on_wheel(c) && !t.segments.find(c)) t.segments.entries.emplace_back(c, wheel_segment(c, 4));
    }
    return t;
}

bool is_french_table(std::string_view table) {
    return std::find(FRENCH_TABLES.begin(), FRENCH_TABLES.end(), table) != FRENCH_TABLES.end();
}

}  // namespace zarn::wheel
