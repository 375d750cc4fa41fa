// The native simulated table: what it books from the clicks, what it pays, what it refuses, and the
// wheel that deals its results.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include <nlohmann/json.hpp>

#include "backtest/engine/table.h"
#include "backtest/engine/wheel.h"
#include "money_values.h"
#include "table_cases.h"

namespace zarn::backtest {
namespace {

using zarn::testing::F;
using zarn::testing::I;

TableSetup setup(std::string name = "Simulated Roulette") {
    TableSetup s;
    s.name = std::move(name);
    s.chips = {F(0.1), F(0.2), F(0.5), I(1), I(2), I(5), I(10), I(25), I(100), I(500)};
    s.maxima = {I(100), I(200), I(300), I(400), I(600), I(1500), I(3000)};
    s.opening = 100000;
    s.history = 0;
    const std::string problem = s.prepare();
    EXPECT_EQ(problem, "");
    return s;
}

// A table whose wheel deals these results, in order.
struct Fixture {
    // The declaration order matters: s and results are declared before table, so both are built
    // before the table's constructor reads them.
    TableSetup s;
    std::vector<int> results;
    SimTable table;
    Fixture(TableSetup setup_, std::vector<int> r)
        : s(std::move(setup_)), results(std::move(r)), table(s, Wheel::replay(results)) {}
    // Selects a chip through a base-unit click with both amounts zero, so the chip becomes the
    // table's current chip.
    void select(Money chip) { table.click_at_base_unit(Chip{chip, nullptr}, I(0), I(0)); }
    // One full spin: closing the betting time and opening it again deals the next replayed result,
    // which result_check(1) then shows.
    void deal() {
        table.bet_time_closed();
        table.can_I_bet();
    }
};

// The cases simhost's table is held to as well.
Money amount_of(const nlohmann::json& text) { return *parse_amount(text.get<std::string>()); }
Cents cents_of(const nlohmann::json& text) { return to_cents(amount_of(text))->cents; }

TableSetup setup_of(const nlohmann::json& c) {
    // The table name comes from the case, or else from the declared default of the "table" option.
    TableSetup s = setup(c.value("table", std::string(declared("table").default_text)));
    if (c.contains("chips")) {
        s.chips.clear();
        for (const auto& t : c["chips"]) s.chips.push_back(amount_of(t));
    }
    if (c.contains("maxima"))
        for (std::size_t k = 0; k < s.maxima.size(); ++k) s.maxima[k] = amount_of(c["maxima"].at(k));
    // Opening amounts are decimal text; a case without one opens with "1000".
    s.opening = cents_of(c.value("opening", nlohmann::json("1000")));
    // Prepared again because chips, maxima and opening changed after setup() had already prepared
    // them.
    EXPECT_EQ(s.prepare(), "");
    return s;
}

// A step's error, or empty when it went through.
std::string error_of(const std::function<void()>& step) {
    // Only CoreError is turned into its message; any other exception still escapes and fails the
    // test.
    try {
        step();
    } catch (const CoreError& e) {
        return e.message();
    }
    return {};
}

TEST(SimTable, AnswersTheSharedCasesOfClicksUndosRefusalsAndPayouts) {
    const auto cases = nlohmann::json::parse(kTableCases);
    for (const auto& c : cases["clicks"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const std::vector<int> results = c["results"].get<std::vector<int>>();
        Fixture fx(setup_of(c), results);
        std::size_t dealt = 0;
        auto open = [&] {
            fx.table.can_I_bet();
            // Each opening must show the next replayed result, so dealt counts the openings and
            // indexes results.
            EXPECT_EQ(fx.table.result_check(1), results.at(dealt++));
        };
        for (const auto& step : c["steps"]) {
            const std::string op = step[0];
            // n is the step's numeric argument; "chip" and "balance" carry amount text there, so n
            // stays 0 for them.
            const std::int64_t n = step.size() > 1 && step[1].is_number() ? step[1].get<std::int64_t>() : 0;
            const std::string error = error_of([&] {
                if (op == "chip") fx.select(amount_of(step[1]));
                else if (op == "number") fx.table.click_on_number(n);
                else if (op == "wheel") fx.table.click_on_the_wheel(n);
                else if (op == "six") fx.table.click_on_six(n);
                else if (op == "black") fx.table.click_on_black();
                else if (op == "undo") fx.table.click_at_undo();
                else if (op == "length") fx.table.adjust_length_section(n);
                else if (op == "close") fx.table.bet_time_closed();
                else if (op == "open") open();
                else if (op == "deal") fx.table.bet_time_closed(), open();
                else if (op == "balance") EXPECT_EQ(fx.table.account().balance, cents_of(step[1])) << step.dump();
                else ADD_FAILURE() << "no such step: " << step.dump();
            });
            // An expected error is matched as a prefix of the message; an empty expectation
            // demands that the step raised nothing.
            const std::string expected = step.size() > 2 ? step[2].get<std::string>() : "";
            EXPECT_EQ(expected.empty() ? error : error.substr(0, expected.size()), expected) << step.dump();
        }
        const Account& a = fx.table.account();
        EXPECT_EQ(a.balance, cents_of(c["balance"]));
        if (c.contains("staked")) {
            EXPECT_EQ(a.staked, cents_of(c["staked"]));
            EXPECT_EQ(a.returned, cents_of(c["returned"]));
        }
        // Findings are counted per kind, at the kind's position in kFindingNames, so a case may
        // list one kind several times; an unknown name stops the case.
        std::array<std::int64_t, kFindingNames.size()> found{};
        for (const auto& kind : c["findings"]) {
            const auto at = std::find(kFindingNames.begin(), kFindingNames.end(), kind.get<std::string>());
            ASSERT_NE(at, kFindingNames.end()) << kind;
            ++found[static_cast<std::size_t>(at - kFindingNames.begin())];
        }
        EXPECT_EQ(fx.table.findings(), found);
    }
    for (const auto& c : cases["combinations"]) {
        SCOPED_TRACE(c.dump());
        // A single replayed 0 is enough here, since finding a combination deals no spin.
        Fixture fx(setup_of(c), {0});
        nlohmann::json answer = nlohmann::json::array();
        const std::string error = error_of([&] {
            fx.table.find_best_combination(amount_of(c["amount"]));
            // next_chip hands out the answer one chip value at a time until it returns false; each
            // is recorded as the chip's text and its count.
            for (ChipCount chip; fx.table.next_chip(chip);) answer.push_back({chip.chip.value->str(), chip.count});
        });
        const std::string expected = c.value("error", "");
        EXPECT_EQ(expected.empty() ? error : error.substr(0, expected.size()), expected);
        if (expected.empty()) {
            EXPECT_EQ(answer, c["answer"]);
        }
    }
}

TEST(SimTable, HalfBackOnZeroKeepsTheSplitCent) {
    TableSetup s = setup("French Roulette Gold");
    s.chips = {F(0.15)};
    ASSERT_EQ(s.prepare(), "");
    Fixture fx(s, {0});
    fx.select(F(0.15));
    fx.table.click_on_black();
    fx.table.click_on_black();
    fx.deal();
    // Each 15-cent black bet loses on zero and gets half back, 7.5 cents, which is kept as 7; two
    // bets give 14.
    EXPECT_EQ(fx.table.account().returned, 14);  // 7 + 7, not 15
    // Per 15-cent bet, times 37: the 18 black numbers each return 30, which is 36 × 15 = 540, and
    // zero returns 7, making 547; two bets give 1094.
    EXPECT_EQ(fx.table.account().expected_x37, 2 * (36 * 15 + 7));
}

TEST(SimTable, LeavesNothingOfAnEarlierAnswerAfterARefusal) {
    Fixture fx(setup(), {0});
    fx.table.find_best_combination(F(2.5));
    // After 2.5 has been answered, each of these refused amounts must clear that answer, so
    // next_chip finds nothing left.
    for (Money bad : {F(0.15), F(0.0), F(-1.0), F(0.001)}) {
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
    // With a history of 3, the replay's first three results are already shown, newest first: 6,
    // then 5, then 4.
    EXPECT_EQ(table.result_check(1), 6);
    EXPECT_EQ(table.result_check(3), 4);
    EXPECT_EQ(table.result_check(4), -1);  // nothing shown that far back
    for (int spin = 0; spin < 2; ++spin) {
        table.bet_time_closed();
        table.can_I_bet();
    }
    // Two spins dealt 7 and 8; with max_spins at 2, the next close throws TableClosed.
    EXPECT_EQ(table.result_check(1), 8);
    EXPECT_THROW(table.bet_time_closed(), TableClosed);
    EXPECT_FALSE(TableClosed().ordinary());

    TableSetup longer = setup();
    longer.history = 7;
    ASSERT_EQ(longer.prepare(), "");
    // A history of 7 asks for more shown results than the six replayed, and construction throws
    // CoreError.
    EXPECT_THROW(SimTable(longer, Wheel::replay(results)), CoreError);
}

TEST(TableSetup, RefusesChipsAndMaximaItCannotCount) {
    struct Case {
        std::vector<Money> chips;
        Money straight_max;
        const char* problem;
    };
    // prepare returns the text of the problem it finds, or an empty string when the setup is
    // accepted.
    const Case cases[] = {
        {{}, I(100), "the table needs at least one chip"},
        {{F(0.005)}, I(100), "every chip must be a whole number of cents, not 0.005"},
        {{I(0)}, I(100), "every chip must be worth more than 0, not 0"},
        {{I(1)}, F(99.999), "every table maximum must be a whole number of cents, at least 0, not 99.999"},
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
    // The same seed and stream as above, read through draw_0_36, so these numbers follow from the
    // outputs just checked.
    for (int want : {23, 17, 26, 19, 27, 29}) EXPECT_EQ(draw_0_36(again), want);

    // Each number about 1/37 of the draws: within 5 standard deviations over 370000 draws.
    Wheel w = Wheel::fair(1, 0);
    std::array<int, 37> seen{};
    for (int k = 0; k < 370000; ++k) ++seen[static_cast<std::size_t>(w.next())];
    // The standard deviation of one number's count is sqrt(370000 × 1/37 × 36/37) ≈ 98.6.
    for (int n = 0; n < 37; ++n) EXPECT_NEAR(seen[static_cast<std::size_t>(n)], 10000, 5 * 98.6) << n;
    // Sessions draw from their own streams.
    Wheel a = Wheel::fair(1, 0), b = Wheel::fair(1, 1);
    // Streams 0 and 1 share a seed; independent draws match with chance 1/37, about 2.7 in 100, so
    // fewer than 15 matches shows the streams differ.
    int same = 0;
    for (int k = 0; k < 100; ++k) same += a.next() == b.next();
    EXPECT_LT(same, 15);
}

TEST(Results, ReadsTheSimulatedHostsFormat) {
    // Commas and spaces both separate numbers; text after # is a comment, blank lines and CRLF
    // endings are skipped, and a "# history: N" line sets the history.
    const Results r = parse_results("# history: 3\n# a comment\n1, 2 3\n\n36 # the last\r\n0\n", "f");
    EXPECT_EQ(r.numbers, (std::vector<int>{1, 2, 3, 36, 0}));
    EXPECT_EQ(r.history, 3);
    // The history header is read with any letter case and with spaces before the colon.
    EXPECT_EQ(parse_results("#History : 12\n5", "f").history, 12);
    EXPECT_EQ(parse_results("5 6", "f").history, std::nullopt);
    struct Bad {
        const char* text;
        const char* message;
    };
    // Messages name the source, then the line, then the offending text; range errors add (0-36).
    const Bad bad[] = {{"1\n37\n", "f:2: 37 is not a wheel number (0-36)"},
                       {"1 x 3", "f:1: 'x' is not a wheel number"},
                       {"2.5", "f:1: '2.5' is not a wheel number"},
                       {"-1", "f:1: -1 is not a wheel number (0-36)"}};
    for (const Bad& b : bad) {
        try {
            parse_results(b.text, "f");
            // This line is reached only if the bad text was accepted.
            ADD_FAILURE() << b.text;
        } catch (const BadInput& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
}

}  // namespace
}  // namespace zarn::backtest
