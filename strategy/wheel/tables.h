/*
 * Holds the wheel's number order and its inverse, the three-centre mapping per last number, the
 * double streets, the black numbers, the bet kinds and the French table names, all fixed at
 * compile time. WHEEL_POS is computed from EU_WHEEL by inverting it, so the two stay consistent by
 * construction. The checks namespace evaluates three invariants with static_assert: the position
 * table inverts the wheel, each centre row holds three distinct wheel numbers, and the double
 * streets cover 1..36 once. Editing a table so that one of these fails stops the build.
 */
#pragma once
// Constant tables of the single-zero wheel and the bet layout. Nothing ever changes them, so every
// session shares these instead of building its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zarn::wheel {

using Number = std::int64_t;

// The numbers of the single-zero wheel, 0 to 36.
inline constexpr std::size_t kNumbers = 37;

// The index is the position around the wheel; code walking a sector wraps from position 36 back to
// 0.
inline constexpr std::array<Number, kNumbers> EU_WHEEL = {0, 32, 15, 19, 4, 21, 2,  25, 17, 34, 6,  27, 13, 36, 11, 30, 8, 23, 10,
                                                          5, 24, 16, 33, 1, 20, 14, 31, 9,  22, 18, 29, 7,  28, 12, 35, 3, 26};

// Every slot starts at -1, so a number absent from EU_WHEEL would keep -1 and fail
// every_number_has_one_position. Example: EU_WHEEL[1] is 32, so WHEEL_POS[32] is 1.
inline constexpr std::array<int, 37> WHEEL_POS = [] {
    std::array<int, 37> pos{};
    for (auto& p : pos) p = -1;
    for (int i = 0; i < 37; ++i) pos[static_cast<std::size_t>(EU_WHEEL[static_cast<std::size_t>(i)])] = i;
    return pos;
}();

// Guards each index into the 37-entry tables.
inline constexpr bool on_wheel(Number n) { return n >= 0 && n <= 36; }

// Version-2 neighbour mapping: the centres planned after each last number, in placing order.
inline constexpr std::array<std::array<Number, 3>, 37> V2_NEIGHBOR_CENTERS = {{
    {0, 1, 11},   {1, 21, 11},  {1, 2, 35},   {4, 36, 28},  {4, 5, 28},   {4, 36, 33},  {5, 6, 7},    {5, 6, 7},
    {8, 9, 26},   {9, 10, 34},  {6, 9, 10},   {11, 12, 1},  {12, 10, 34}, {13, 12, 20}, {13, 14, 15}, {15, 16, 29},
    {26, 16, 17}, {17, 18, 24}, {6, 18, 32},  {1, 4, 28},   {19, 20, 13}, {21, 20, 12}, {22, 21, 23}, {23, 31, 3},
    {24, 27, 15}, {3, 25, 24},  {26, 17, 23}, {26, 27, 9},  {28, 27, 1},  {29, 30, 15}, {30, 31, 3},  {31, 32, 30},
    {32, 18, 24}, {0, 33, 34},  {34, 35, 33}, {35, 34, 10}, {36, 35, 14},
}};

// Double-street indices that do not overlap, in placing order; index k covers 3k-2 .. 3k+3.
inline constexpr std::array<Number, 6> SIX_DS = {1, 3, 5, 7, 9, 11};

// The eighteen black numbers in ascending order.
inline constexpr std::array<Number, 18> BLACK_NUMBERS = {2, 4, 6, 8, 10, 11, 13, 15, 17, 20, 22, 24, 26, 28, 29, 31, 33, 35};

struct BetKind {
    std::string_view name;
    std::int64_t index;
};
// Each bet kind's index equals its position in the array, running from 0 for straight_up to 6 for
// even_chance.
inline constexpr std::array<BetKind, 7> MAX_INDEX = {{{"straight_up", 0},
                                                      {"split", 1},
                                                      {"street", 2},
                                                      {"corner", 3},
                                                      {"double_street", 4},
                                                      {"dozen_or_column", 5},
                                                      {"even_chance", 6}}};

// Matched by exact string comparison, so case and spacing must agree.
inline constexpr std::array<std::string_view, 2> FRENCH_TABLES = {"French Roulette Gold", "French Roulette La Partage"};

namespace checks {
// A number missing from EU_WHEEL keeps -1. A number listed twice leaves another number missing, so
// either fault fails here.
constexpr bool every_number_has_one_position() {
    for (int n = 0; n < 37; ++n) {
        const int p = WHEEL_POS[static_cast<std::size_t>(n)];
        if (p < 0 || EU_WHEEL[static_cast<std::size_t>(p)] != n) return false;
    }
    return true;
}
// Checks all 37 rows: each centre must be a wheel number, and the three must be pairwise
// different.
constexpr bool centres_are_three_distinct_numbers() {
    for (const auto& c : V2_NEIGHBOR_CENTERS) {
        for (auto n : c)
            if (!on_wheel(n)) return false;
        if (c[0] == c[1] || c[0] == c[2] || c[1] == c[2]) return false;
    }
    return true;
}
// Counts how often each number is covered. Example: k=1 covers 1..6 and k=11 covers 31..36. Zero
// must stay uncovered, and each of 1..36 must be covered exactly once.
constexpr bool double_streets_partition_1_to_36() {
    std::array<int, 37> seen{};
    for (auto k : SIX_DS)
        for (Number n = 3 * k - 2; n <= 3 * k + 3; ++n) ++seen[static_cast<std::size_t>(n)];
    if (seen[0] != 0) return false;
    for (int n = 1; n <= 36; ++n)
        if (seen[static_cast<std::size_t>(n)] != 1) return false;
    return true;
}
// A table that breaks an invariant is a compile error, not a runtime fault.
static_assert(every_number_has_one_position());
static_assert(centres_are_three_distinct_numbers());
static_assert(double_streets_partition_1_to_36());
}  // namespace checks

}  // namespace zarn::wheel
