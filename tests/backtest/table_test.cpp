// The native simulated table: what it books from the clicks, what it pays, what it refuses, and the
// wheel that deals its results.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "backtest/table.h"
#include "backtest/wheel.h"

namespace zarn::backtest {
namespace {

Money i(std::int64_t v) { return Money::integer(v); }
Money f(double v) { return Money::real(v); }

TableSetup setup(std::string name = "Simulated Roulette") {
    TableSetup s;
    s.name = std::move(name);
    s.chips = {f(0.1), f(0.2), f(0.5), i(1), i(2), i(5), i(10), i(25), i(100), i(500)};
    s.maxima = {i(100), i(200), i(300), i(400), i(600), i(1500), i(3000)};
    s.opening = 100000;
    s.history = 0;
    const std::string problem = s.prepare();
    EXPECT_EQ(problem, "");
    return s;
}

// A table whose wheel deals these results, in order.
struct Fixture {
    TableSetup s;
    std::vector<int> results;
    SimTable table;
    Fixture(TableSetup setup_, std::vector<int> r)
        : s(std::move(setup_)), results(std::move(r)), table(s, Wheel::replay(results)) {}
    void select(Money chip) { table.click_at_base_unit(Chip{chip, nullptr}, i(0), i(0)); }
    void deal() {
        table.bet_time_closed();
        table.can_I_bet();
    }
};

TEST(SimTable, PaysEachBetAtTheTablesOdds) {
    enum Bet { Number17, SixLine5, Black };
    struct Case {
        const char* table;
        Bet bet;
        double chip;
        int result;
        Cents returned;
    };
    const Case cases[] = {
        {"Simulated Roulette", Number17, 1, 17, 3600},  // 35:1 plus the stake
        {"Simulated Roulette", Number17, 1, 16, 0},
        {"Simulated Roulette", SixLine5, 1, 13, 600},   // six-line 5 is 13..18: 5:1 plus the stake
        {"Simulated Roulette", SixLine5, 1, 18, 600},
        {"Simulated Roulette", SixLine5, 1, 19, 0},
        {"Simulated Roulette", Black, 1, 2, 200},       // 1:1 plus the stake
        {"Simulated Roulette", Black, 1, 1, 0},
        {"Simulated Roulette", Black, 1, 0, 0},
        {"French Roulette Gold", Black, 1, 0, 50},      // half back on zero
        {"French Roulette La Partage", Black, 1, 0, 50},
        {"French Roulette Gold", Number17, 1, 0, 0},
        {"French Roulette Gold", Black, 0.1, 0, 5},
    };
    for (const Case& c : cases) {
        Fixture fx(setup(c.table), {c.result});
        fx.select(f(c.chip));
        if (c.bet == Number17) fx.table.click_on_number(17);
        if (c.bet == SixLine5) fx.table.click_on_six(5);
        if (c.bet == Black) fx.table.click_on_black();
        const Cents stake = static_cast<Cents>(c.chip * 100);
        EXPECT_EQ(fx.table.account().balance, 100000 - stake);
        fx.deal();
        const Account& a = fx.table.account();
        EXPECT_EQ(a.returned, c.returned) << c.table << " result " << c.result;
        EXPECT_EQ(a.balance, 100000 - stake + c.returned);
        EXPECT_EQ(a.staked, stake);
    }
}

TEST(SimTable, HalfBackOnZeroKeepsTheSplitCent) {
    TableSetup s = setup("French Roulette Gold");
    s.chips = {f(0.15)};
    ASSERT_EQ(s.prepare(), "");
    Fixture fx(s, {0});
    fx.select(f(0.15));
    fx.table.click_on_black();
    fx.table.click_on_black();
    fx.deal();
    EXPECT_EQ(fx.table.account().returned, 14);  // 7 + 7, not 15
    EXPECT_EQ(fx.table.account().expected_x37, 2 * (36 * 15 + 7));
}

TEST(SimTable, RacetrackClickCoversTheSectorOfTheSetLength) {
    // Around 0 the wheel reads ... 12 35 3 26 [0] 32 15 19 4 ...
    struct Case {
        std::int64_t length;
        int result;
        bool pays;
    };
    const Case cases[] = {{9, 4, true}, {9, 12, true}, {9, 21, false}, {9, 28, false}, {5, 15, true}, {5, 19, false}};
    for (const Case& c : cases) {
        Fixture fx(setup(), {c.result});
        if (c.length != 5) fx.table.adjust_length_section(c.length);
        fx.select(i(1));
        fx.table.click_on_the_wheel(0);
        EXPECT_EQ(fx.table.account().balance, 100000 - 100 * c.length);
        fx.deal();
        EXPECT_EQ(fx.table.account().returned, c.pays ? 3600 : 0) << c.length << " around 0, result " << c.result;
    }
    Fixture fx(setup(), {0});
    EXPECT_THROW(fx.table.adjust_length_section(8), CoreError);
}

TEST(SimTable, RefusesWhatARealTableWould) {
    Fixture fx(setup(), {5});
    fx.table.click_on_number(3);  // no chip chosen yet
    fx.select(i(100));
    fx.table.click_on_number(3);  // 100 on a straight-up maximum of 100: taken
    fx.select(f(0.1));
    fx.table.click_on_number(3);  // one more chip passes the maximum: refused
    fx.select(i(25));
    fx.table.adjust_length_section(9);
    fx.table.click_on_the_wheel(3);  // 3 is in its own sector: the whole click is refused
    fx.select(i(500));
    fx.table.click_on_black();       // even-chance maximum 3000: fine
    fx.select(i(1));
    fx.table.bet_time_closed();
    fx.table.click_on_number(7);     // betting closed
    const auto& found = fx.table.findings();
    EXPECT_EQ(found[static_cast<std::size_t>(Finding::NoChip)], 1);
    EXPECT_EQ(found[static_cast<std::size_t>(Finding::OverLimit)], 2);
    EXPECT_EQ(found[static_cast<std::size_t>(Finding::LateClick)], 1);
    EXPECT_EQ(fx.table.account().balance, 100000 - 10000 - 50000);

    // Not enough money left for a click of nine chips.
    TableSetup poor = setup();
    poor.opening = 800;
    Fixture broke(poor, {1});
    broke.select(i(1));
    broke.table.adjust_length_section(9);
    broke.table.click_on_the_wheel(0);
    EXPECT_EQ(broke.table.findings()[static_cast<std::size_t>(Finding::InsufficientFunds)], 1);
    EXPECT_EQ(broke.table.account().balance, 800);

    // A chip the table does not offer is noted, and still placed.
    broke.select(f(0.3));
    broke.table.click_on_number(1);
    EXPECT_EQ(broke.table.findings()[static_cast<std::size_t>(Finding::ChipNotOffered)], 1);
    EXPECT_EQ(broke.table.account().balance, 770);
}

TEST(SimTable, UndoTakesBackTheChipsSinceTheLastUndo) {
    Fixture fx(setup(), {2});
    fx.select(i(5));
    fx.table.click_on_number(17);
    fx.table.click_at_undo();
    fx.select(f(0.5));
    fx.table.click_on_black();
    fx.table.click_on_black();
    fx.table.click_at_undo();
    fx.table.click_at_undo();  // nothing left to take back
    EXPECT_EQ(fx.table.account().balance, 100000);
    fx.table.click_on_number(2);
    fx.deal();
    EXPECT_EQ(fx.table.account().staked, 50);
    EXPECT_EQ(fx.table.account().balance, 100000 - 50 + 1800);
}

TEST(SimTable, DecomposesAmountsExactlyOrNotAtAll) {
    Fixture fx(setup(), {0});
    auto text = [&](Money amount) {
        fx.table.find_best_combination(amount);
        std::string out;
        for (ChipCount c; fx.table.next_chip(c);) out += c.chip.value->str() + "x" + std::to_string(c.count) + " ";
        return out;
    };
    EXPECT_EQ(text(f(2.5)), "2x1 0.5x1 ");
    EXPECT_EQ(text(f(0.3)), "0.2x1 0.1x1 ");
    EXPECT_EQ(text(i(1234)), "500x2 100x2 25x1 5x1 2x2 ");
    for (Money bad : {f(0.15), f(0.0), f(-1.0), f(0.001)}) {
        EXPECT_THROW(fx.table.find_best_combination(bad), CoreError) << bad.str();
        ChipCount c;
        EXPECT_FALSE(fx.table.next_chip(c)) << "nothing left of an earlier answer after " << bad.str();
    }
}

TEST(SimTable, ShowsTheHistoryAndClosesAfterItsLastSpin) {
    TableSetup s = setup();
    s.history = 3;
    s.max_spins = 2;
    ASSERT_EQ(s.prepare(), "");
    const std::vector<int> results = {4, 5, 6, 7, 8, 9};
    SimTable table(s, Wheel::replay(results));
    EXPECT_EQ(table.result_check(1), 6);
    EXPECT_EQ(table.result_check(3), 4);
    EXPECT_EQ(table.result_check(4), -1);  // nothing shown that far back
    for (int spin = 0; spin < 2; ++spin) {
        table.bet_time_closed();
        table.can_I_bet();
    }
    EXPECT_EQ(table.result_check(1), 8);
    EXPECT_THROW(table.bet_time_closed(), TableClosed);
    EXPECT_FALSE(TableClosed().ordinary());

    TableSetup longer = setup();
    longer.history = 7;
    ASSERT_EQ(longer.prepare(), "");
    EXPECT_THROW(SimTable(longer, Wheel::replay(results)), CoreError);
}

TEST(TableSetup, RefusesChipsAndMaximaItCannotCount) {
    struct Case {
        std::vector<Money> chips;
        Money straight_max;
        const char* problem;
    };
    const Case cases[] = {
        {{}, i(100), "the table needs at least one chip"},
        {{f(0.005)}, i(100), "every chip must be a whole number of cents, not 0.005"},
        {{i(0)}, i(100), "every chip must be worth more than 0, not 0"},
        {{i(1)}, f(99.999), "every table maximum must be a whole number of cents, at least 0, not 99.999"},
    };
    for (const Case& c : cases) {
        TableSetup s = setup();
        s.chips = c.chips;
        s.maxima[0] = c.straight_max;
        EXPECT_EQ(s.prepare(), c.problem);
    }
}

TEST(Wheel, GeneratorFollowsItsPublishedStreamAndDrawsWithoutBias) {
    // pcg32 seeded with 42 on stream 54 gives the sequence its authors publish.
    pcg32 rng(42, 54);
    const std::array<std::uint32_t, 6> published = {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e};
    for (std::uint32_t want : published) EXPECT_EQ(rng(), want);
    // The same outputs as wheel numbers: floor(x * 37 / 2**32), none of them in the rejected sliver.
    pcg32 again(42, 54);
    for (int want : {23, 17, 26, 19, 27, 29}) EXPECT_EQ(draw_0_36(again), want);

    // Each number about 1/37 of the draws: within 5 standard deviations over 370000 draws.
    Wheel w = Wheel::fair(1, 0);
    std::array<int, 37> seen{};
    for (int k = 0; k < 370000; ++k) ++seen[static_cast<std::size_t>(w.next())];
    for (int n = 0; n < 37; ++n) EXPECT_NEAR(seen[static_cast<std::size_t>(n)], 10000, 5 * 98.6) << n;
    // Sessions draw from their own streams.
    Wheel a = Wheel::fair(1, 0), b = Wheel::fair(1, 1);
    int same = 0;
    for (int k = 0; k < 100; ++k) same += a.next() == b.next();
    EXPECT_LT(same, 15);
}

TEST(Results, ReadsTheSimulatedHostsFormat) {
    const Results r = parse_results("# history: 3\n# a comment\n1, 2 3\n\n36 # the last\r\n0\n", "f");
    EXPECT_EQ(r.numbers, (std::vector<int>{1, 2, 3, 36, 0}));
    EXPECT_EQ(r.history, 3);
    EXPECT_EQ(parse_results("#History : 12\n5", "f").history, 12);
    EXPECT_EQ(parse_results("5 6", "f").history, std::nullopt);
    struct Bad {
        const char* text;
        const char* message;
    };
    const Bad bad[] = {{"1\n37\n", "f:2: 37 is not a wheel number (0-36)"},
                       {"1 x 3", "f:1: 'x' is not a wheel number"},
                       {"2.5", "f:1: '2.5' is not a wheel number"},
                       {"-1", "f:1: -1 is not a wheel number (0-36)"}};
    for (const Bad& b : bad) {
        try {
            parse_results(b.text, "f");
            ADD_FAILURE() << b.text;
        } catch (const BadInput& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
}

}  // namespace
}  // namespace zarn::backtest
