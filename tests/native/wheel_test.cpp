/*
 * Checks the European wheel tables and the target choice built on them. The small helpers turn a
 * number into its wheel position, gather every number a set of targets covers, list the numbers
 * two sectors share, and check that each centre's sector is keyed in centre order and equals
 * wheel_segment of that centre. The tests run from the fixed tables (positions, colours, neighbour
 * centres, double streets, limits) through sector building to the targets of both modes and the
 * French table names.
 */
#include "strategy/wheel/targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

namespace {

using zarn::wheel::EU_WHEEL;
using zarn::wheel::Number;
using zarn::wheel::Numbers;
using zarn::wheel::Targets;
using zarn::wheel::targets_for_last_result;
using zarn::wheel::V2_NEIGHBOR_CENTERS;
using zarn::wheel::WHEEL_POS;
using zarn::wheel::wheel_segment;

// Indexes WHEEL_POS by the number itself, so n must lie in 0..36; every caller here stays in that
// range.
int pos(Number n) { return WHEEL_POS[static_cast<std::size_t>(n)]; }

// A set counts a number once even when two sectors hold it, so three disjoint nine-number sectors
// give 27 and one shared number gives 26.
std::set<Number> union_of(const Targets& t) {
    std::set<Number> all;
    for (const auto& e : t.segments.entries) all.insert(e.second.begin(), e.second.end());
    return all;
}

// Plain linear search over b is enough for nine-number sectors.
std::set<Number> shared(const Numbers& a, const Numbers& b) {
    std::set<Number> out;
    for (Number n : a)
        if (std::find(b.begin(), b.end(), n) != b.end()) out.insert(n);
    return out;
}

// The sector of each centre, keyed in the order of the centres.
void expect_segments_follow_centres(const Targets& t) {
    // Asserting here stops the loop from indexing entries past their end when the counts differ.
    ASSERT_EQ(t.segments.entries.size(), t.centers.size());
    for (std::size_t i = 0; i < t.centers.size(); ++i) {
        EXPECT_EQ(t.segments.entries[i].first, t.centers[i]);
        EXPECT_EQ(t.segments.entries[i].second, wheel_segment(t.centers[i]));
    }
}

TEST(WheelTables, PositionsAndColoursFollowTheWheel) {
    EXPECT_EQ(pos(0), 0);
    EXPECT_EQ(pos(32), 1);
    EXPECT_EQ(pos(26), 36);
    EXPECT_EQ(pos(36), 13);
    // Colours alternate round the wheel from zero: black sits at every even position after it.
    std::set<Number> black(zarn::wheel::BLACK_NUMBERS.begin(), zarn::wheel::BLACK_NUMBERS.end());
    std::set<Number> even_positions;
    // Positions 2, 4, ... 36 give 18 numbers, one per black number when the colours alternate.
    for (std::size_t p = 2; p < 37; p += 2) even_positions.insert(EU_WHEEL[p]);
    EXPECT_EQ(black.size(), 18u);
    EXPECT_EQ(black, even_positions);
    EXPECT_TRUE(std::is_sorted(zarn::wheel::BLACK_NUMBERS.begin(), zarn::wheel::BLACK_NUMBERS.end()));
}

TEST(WheelTables, NeighbourCentres) {
    EXPECT_EQ(V2_NEIGHBOR_CENTERS[6], V2_NEIGHBOR_CENTERS[7]);
    EXPECT_EQ(V2_NEIGHBOR_CENTERS[6], (std::array<Number, 3>{5, 6, 7}));
    std::vector<Number> without_own_key;
    for (Number n = 0; n <= 36; ++n) {
        const auto& c = V2_NEIGHBOR_CENTERS[static_cast<std::size_t>(n)];
        if (std::find(c.begin(), c.end(), n) == c.end()) without_own_key.push_back(n);
    }
    // Only 3, 5 and 19 are missing from their own centres; 5, for one, gives 4, 36 and 33.
    EXPECT_EQ(without_own_key, (std::vector<Number>{3, 5, 19}));
}

TEST(WheelTables, DoubleStreetsAndLimits) {
    // Settlement finds a number's double street as ((n - 1) div 6) * 2 + 1; each is in placing order.
    for (Number n = 1; n <= 36; ++n) {
        // For n = 7, (6 / 6) * 2 + 1 = 3, and the street of 3 spans 7 to 12; n = 36 gives k = 11,
        // spanning 31 to 36.
        const Number k = ((n - 1) / 6) * 2 + 1;
        EXPECT_NE(std::find(zarn::wheel::SIX_DS.begin(), zarn::wheel::SIX_DS.end(), k), zarn::wheel::SIX_DS.end());
        EXPECT_TRUE(3 * k - 2 <= n && n <= 3 * k + 3) << n;
    }
    EXPECT_EQ(zarn::wheel::MAX_INDEX[0].name, "straight_up");
    for (std::size_t i = 0; i < zarn::wheel::MAX_INDEX.size(); ++i)
        EXPECT_EQ(zarn::wheel::MAX_INDEX[i].index, static_cast<std::int64_t>(i));
}

TEST(WheelSegment, NineNumbersInWheelOrderAroundEveryCentre) {
    for (Number c = 0; c <= 36; ++c) {
        SCOPED_TRACE(c);
        const Numbers s = wheel_segment(c);
        ASSERT_EQ(s.size(), 9u);
        EXPECT_EQ(s[4], c);
        // Each next number sits one position further round, and % 37 carries position 36 back to
        // position 0.
        for (std::size_t i = 0; i + 1 < s.size(); ++i) EXPECT_EQ(pos(s[i + 1]), (pos(s[i]) + 1) % 37);
        EXPECT_EQ(std::set<Number>(s.begin(), s.end()).size(), 9u);
    }
}

TEST(WheelSegment, WrapsAtPositionZeroAndTakesAnyRadius) {
    struct Case {
        Number center;
        std::int64_t radius;
        Numbers want;
    } cases[] = {
        {0, 4, {12, 35, 3, 26, 0, 32, 15, 19, 4}},
        {26, 4, {28, 12, 35, 3, 26, 0, 32, 15, 19}},
        {5, 0, {5}},
        {5, -1, {}},
        {37, 4, {}},
        {-1, 4, {}},
    };
    // Centre 0 borrows the last four positions and 26 borrows the first four; radius 0 gives the
    // centre alone, while a negative radius or a centre off the wheel gives an empty list.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.center << " radius " << c.radius);
        EXPECT_EQ(wheel_segment(c.center, c.radius), c.want);
    }
    // Past 18 the sector runs all the way round and meets itself.
    const Numbers full = wheel_segment(0, 19);
    // Radius 19 gives 2 * 19 + 1 = 39 entries, so the first two numbers come round again at the
    // end while only 37 stay distinct.
    ASSERT_EQ(full.size(), 39u);
    EXPECT_EQ(full.front(), full[37]);
    EXPECT_EQ(std::set<Number>(full.begin(), full.end()).size(), 37u);
}

TEST(Targets, NothingToBetOnWithoutAResult) {
    for (bool old_mode : {false, true})
        for (std::optional<Number> last : {std::optional<Number>{}, std::optional<Number>{-1}, std::optional<Number>{37}}) {
            // -1 and 37 are not wheel numbers and are treated the same as no result.
            const Targets t = targets_for_last_result(last, old_mode);
            EXPECT_TRUE(t.centers.empty());
            EXPECT_TRUE(t.segments.empty());
        }
}

TEST(Targets, NewModeTakesTheNeighbourCentresAndNeverOverlapsButAfterTen) {
    for (Number n = 0; n <= 36; ++n) {
        SCOPED_TRACE(n);
        const Targets t = targets_for_last_result(n, false);
        const auto& entry = V2_NEIGHBOR_CENTERS[static_cast<std::size_t>(n)];
        EXPECT_EQ(t.centers, Numbers(entry.begin(), entry.end()));
        expect_segments_follow_centres(t);
        // Only last result 10 picks centres (6, 9, 10) whose sectors overlap, sharing the single
        // number 11.
        EXPECT_EQ(union_of(t).size(), n == 10 ? 26u : 27u);
    }
    EXPECT_EQ(targets_for_last_result(5, false).centers, (Numbers{4, 36, 33}));
    const Targets ten = targets_for_last_result(10, false);
    EXPECT_EQ(ten.centers, (Numbers{6, 9, 10}));
    EXPECT_EQ(shared(*ten.segments.find(6), *ten.segments.find(10)), std::set<Number>{11});
}

TEST(Targets, OldModeTakesConsecutiveNumbersExceptAtTheEnds) {
    for (Number n = 0; n <= 36; ++n) {
        SCOPED_TRACE(n);
        const Targets t = targets_for_last_result(n, true);
        // Mostly the result and its two numeric neighbours; 0, 1 and 36 swap in other numbers
        // where n - 1 or n + 1 would fall off the list.
        Numbers want = {n - 1, n, n + 1};
        if (n == 36) want = {36, 35, 14};
        if (n == 1) want = {1, 2, 11};
        if (n == 0) want = {0, 1, 36};
        EXPECT_EQ(t.centers, want);
        expect_segments_follow_centres(t);
    }
    struct Case {
        Number last;
        std::size_t covered;
    } cases[] = {{5, 24}, {36, 27}, {1, 26}};
    // The sectors around 4, 5 and 6 overlap and cover 24 numbers, while 36's centres cover three
    // full disjoint sectors.
    for (const auto& c : cases) EXPECT_EQ(union_of(targets_for_last_result(c.last, true)).size(), c.covered) << c.last;
    const Targets one = targets_for_last_result(1, true);
    EXPECT_EQ(shared(*one.segments.find(2), *one.segments.find(11)), std::set<Number>{6});
}

TEST(Targets, FrenchTablesByExactName) {
    struct Case {
        const char* table;
        bool french;
    } cases[] = {{"French Roulette Gold", true},
                 {"French Roulette La Partage", true},
                 {"French Roulette gold", false},
                 {" French Roulette Gold", false},
                 {"French Roulette Gold ", false},
                 {"European Roulette", false},
                 {"", false}};
    // The match is exact: any change of case or a leading or trailing space fails.
    for (const auto& c : cases) EXPECT_EQ(zarn::wheel::is_french_table(c.table), c.french) << c.table;
}

}  // namespace
