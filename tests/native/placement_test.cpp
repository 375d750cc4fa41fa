/*
 * Tests for the placement operations, run against a fake host that writes each table call, pause
 * and log line into a journal of strings. Each test builds a Context on the fixture's FakeHost and
 * may script the host's chip decomposition with decompose_as or a failure with host.failures.fail.
 * It then calls one placement function and compares the Money it returns, by its text, and the
 * whole journal with a sequence put together from the click helpers. Because the journal is
 * compared as an ordered vector, the order of decomposition, chip selection and clicks is part of
 * what each test checks. Failures are checked by their kind or text and by the operation names
 * they carry.
 */
#include "strategy/placement/placement.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fake_ports.h"
#include "money_values.h"
#include "strategy/core/failure.h"
#include "strategy/wheel/targets.h"

namespace {

using zarn::Chip;
using zarn::ChipCount;
using zarn::ChipCounts;
using zarn::CoreError;
using zarn::ErrorKind;
using zarn::Money;
using zarn::placement::Context;
using zarn::placement::DummyKind;
using zarn::placement::Plan;
using zarn::placement::PlanStep;
using zarn::testing::F;
using zarn::testing::FakeHost;
using zarn::testing::FakeHostError;
using zarn::testing::I;
using zarn::testing::Journal;
using zarn::wheel::Number;
using zarn::wheel::Numbers;
namespace pl = zarn::placement;

// A chip with a value and no host object; how many of it are laid comes from the count paired with
// it in ChipCounts.
Chip chip(Money v) { return Chip{v, nullptr}; }

// One target click and its pause, `times` in a row.
Journal click(const std::string& target, int times = 1) {
    // Each click is followed by a "sleep(0.05)" entry, so click("x", 2) gives x, sleep, x, sleep.
    Journal out;
    for (int k = 0; k < times; ++k) {
        out.push_back(target);
        out.push_back("sleep(0.05)");
    }
    return out;
}
// The target's number goes through std::to_string, so wheel(4, 2) is two clicks on centre 4, each
// with its pause.
Journal wheel(Number c, int times = 1) { return click("click_on_the_wheel(" + std::to_string(c) + ")", times); }
Journal number(Number n, int times = 1) { return click("click_on_number(" + std::to_string(n) + ")", times); }
Journal six(Number ds) { return click("click_on_six(" + std::to_string(ds) + ")"); }
Journal black(int times = 1) { return click("click_on_black()", times); }

// Parts are joined in the order given; the order matters because journals are compared element by
// element.
Journal seq(std::initializer_list<Journal> parts) {
    Journal out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The zeros match the balances that the keep-alive dummy passes when it selects its chip, as in
// click_at_base_unit(0.5, 0, 0).
const std::string kUndo = "click_at_undo(balance=0, initial_balance=0)";
// The log line written after a successful undo, journaled with the "log: " prefix right after the
// undo call.
const std::string kUndoCalled = "log: [ZARN] WAIT: keep-alive dummy on black (UNDO called)";

// Each test gets a fresh FakeHost, so the journal, the scripted failures and the decomposition
// start empty.
struct Placement : ::testing::Test {
    FakeHost host;
    // The last argument is the flag that the settlement tests pass as french; here it is off.
    Context ctx{host.table, host.clock, host.log, false};

    // The host's decomposition from now on; none given: one chip of the amount.
    void decompose_as(ChipCounts chips) {
        // The lambda holds its own copy of the chips and answers with the same chips whatever
        // amount is asked for; with an empty list it answers with one chip of exactly the amount
        // asked.
        host.table.chips = [chips](Money amount) { return chips.empty() ? ChipCounts{{Chip{amount, nullptr}, 1}} : chips; };
    }
    // targets_for_last_result with false gives the centres and segments of the non-old mode;
    // build_zarn_plan returns the plan with the covered set, and only the plan is kept.
    pl::Plan plan_after(Number last) {
        const auto t = zarn::wheel::targets_for_last_result(last, false);
        return pl::build_zarn_plan(t.centers, t.segments).first;
    }
};

// ---------------------------------------------------------------------------------------------
// Chip layering

TEST_F(Placement, ChipByChipThenTargetByTargetWithAPauseAfterEveryTargetClick) {
    // 2.5 as {1: 2, 0.5: 1} on three centres: 3 * (1*2*9) + 3 * (0.5*1*9).
    decompose_as({{chip(I(1)), 2}, {chip(F(0.5)), 1}});
    // The balance F(90.5) and initial I(100) reach each chip selection unchanged, and they print
    // as "90.5" and "100" because one is a float and the other an int.
    const Money staked = pl::place_zarn_sectors_old_way({ctx, F(90.5), I(100)}, F(2.5), {1, 2, 3});
    EXPECT_EQ(staked.str(), "67.5");
    EXPECT_EQ(host.journal, seq({{"find_best_combination(2.5)", "click_at_base_unit(1, 90.5, 100)"},
                                 wheel(1, 2),
                                 wheel(2, 2),
                                 wheel(3, 2),
                                 {"click_at_base_unit(0.5, 90.5, 100)"},
                                 wheel(1),
                                 wheel(2),
                                 wheel(3)}));
}

// Rounding goes by the double's binary value: 0.125 and 0.375 are exact halves and go to the even
// cent, while 2.675 and 1.005 are stored just below their halves and round down.
TEST_F(Placement, AmountIsRoundedToCentsOnItsBinaryValue) {
    struct Case {
        Money stake;
        const char* asked;
        const char* staked;  // one wheel click: 9 * the rounded amount
    } cases[] = {
        {F(0.125), "0.12", "1.08"}, {F(0.375), "0.38", "3.42"}, {F(2.675), "2.67", "24.03"},
        {F(1.005), "1.0", "9.0"},   {I(2), "2", "18.0"},  // an int amount stays an int; the total is a float
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        host.journal.clear();
        // One centre means nine numbers, so the stake is nine times the rounded amount; only the
        // first journal entry is checked, which is the amount asked of the decomposition.
        EXPECT_EQ(pl::place_zarn_sectors_old_way({ctx, F(1.0), F(1.0)}, c.stake, {5}).str(), c.staked);
        ASSERT_FALSE(host.journal.empty());
        EXPECT_EQ(host.journal.front(), std::string("find_best_combination(") + c.asked + ")");
    }
}

// Each case either rounds to zero cents, is negative, or has no target, and each must return a
// float zero without even asking for a decomposition.
TEST_F(Placement, NothingToPlaceClicksNothingAndAsksNothing) {
    const Plan plan = plan_after(10);
    struct Case {
        const char* label;
        std::function<Money()> run;
    } cases[] = {
        {"sectors, 0.004",
         [&] {
             return pl::place_zarn_sectors_old_way({ctx, F(1), F(1)}, F(0.004), {1, 2, 3});
         }},
        {"plan, 0.004",
         [&] {
             return pl::place_zarn_plan_old_way({ctx, F(1), F(1)}, F(0.004), plan);
         }},
        {"sectors, negative",
         [&] {
             return pl::place_zarn_sectors_old_way({ctx, F(1), F(1)}, F(-1.0), {1});
         }},
        {"sectors, no centres",
         [&] {
             return pl::place_zarn_sectors_old_way({ctx, F(1), F(1)}, F(1.0), {});
         }},
        {"plan, empty",
         [&] {
             return pl::place_zarn_plan_old_way({ctx, F(1), F(1)}, F(1.0), {});
         }},
        {"six-line, 0.004",
         [&] {
             // The six-line placement's result is not checked, so the case returns F(0.0) to fit
             // the shape of the others.
             pl::place_ds_optimized({ctx, F(1), F(1)}, F(0.004), 1);
             return F(0.0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        host.journal.clear();
        EXPECT_EQ(c.run().str(), "0.0");
        EXPECT_EQ(host.journal, Journal{});
    }
}

// The four operations with a fallback place one chip of the amount asked for, silently; an interrupt
// goes through, as does any failure of the black staying dummy's decomposition.
TEST_F(Placement, FailingDecompositionFallsBackToOneChipOfTheAmount) {
    // expected starts at the chip selection because a failing decomposition call leaves no journal
    // entry of its own.
    struct Case {
        const char* label;
        std::function<Money()> run;
        Journal expected;
        const char* result;
    } cases[] = {
        {"sectors",
         [&] {
             return pl::place_zarn_sectors_old_way({ctx, F(9), F(10)}, F(2.5), {1, 2, 3});
         },
         seq({{"click_at_base_unit(2.5, 9.0, 10.0)"}, wheel(1), wheel(2), wheel(3)}), "67.5"},
        {"plan",
         [&] {
             // 2.504 rounds to 2.5, and the plan after 5 is three disjoint wheel sectors of nine
             // numbers each: 27 * 2.5 = 67.5.
             return pl::place_zarn_plan_old_way({ctx, F(9), F(10)}, F(2.504), plan_after(5));
         },
         seq({{"click_at_base_unit(2.5, 9.0, 10.0)"}, wheel(4), wheel(36), wheel(33)}), "67.5"},
        {"six-line",
         [&] {
             pl::place_ds_optimized({ctx, F(9), F(10)}, F(2.504), 7);
             return F(0.0);
         },
         seq({{"click_at_base_unit(2.5, 9.0, 10.0)"}, six(7)}), "0.0"},
        {"keep-alive",
         [&] {
             pl::keepalive_dummy_black(ctx, F(0.504));  // asked for unrounded
             return F(0.0);
         },
         seq({{"click_at_base_unit(0.504, 0, 0)"}, black(), {kUndo, kUndoCalled}}), "0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case runs twice: an ordinary failure falls back to one chip of the amount, while a
        // non-ordinary one must escape with nothing clicked.
        for (bool ordinary : {true, false}) {
            host.journal.clear();
            // The third argument marks the failure as ordinary (true) or an interrupt (false).
            host.failures.fail("find_best_combination", "no chips", ordinary);
            if (ordinary) {
                EXPECT_EQ(c.run().str(), c.result);
                EXPECT_EQ(host.journal, c.expected);
                continue;
            }
            try {
                c.run();
                ADD_FAILURE() << "interrupt swallowed";
            } catch (const FakeHostError& e) {
                EXPECT_FALSE(e.ordinary());
                EXPECT_EQ(host.journal, Journal{});
            }
        }
    }
    // The black staying dummy is outside the four with a fallback: its decomposition failure
    // escapes with the dummy's operation name, before any click.
    host.journal.clear();
    host.failures.fail("find_best_combination", "no chips");
    try {
        pl::place_wait_dummy_and_cost({ctx, F(9), F(10)}, DummyKind::Black, F(0.5));
        ADD_FAILURE() << "black staying dummy fell back";
    } catch (const FakeHostError& e) {
        EXPECT_EQ(e.text(), "no chips");
        EXPECT_EQ(e.frames, (std::vector<std::string>{"place_wait_dummy_and_cost"}));
    }
    EXPECT_EQ(host.journal, Journal{});
}

// Only the call itself falls back: an answer that cannot be read fails as any host error does, after
// the chips of the items read before it were laid.
TEST_F(Placement, AnAnswerThatCannotBeReadFailsAndKeepsWhatWasLaid) {
    // 1.5 is read as one chip of 1.0 followed by one of 0.5, so the second read is the one that
    // can fail after the first chip is laid.
    decompose_as({{chip(F(1.0)), 1}, {chip(F(0.5)), 1}});
    struct Case {
        int after;  // items read before the one that fails
        Journal clicked;
    } cases[] = {
        {0, {"find_best_combination(1.5)"}},
        {1, seq({{"find_best_combination(1.5)", "click_at_base_unit(1.0, 1, 1)"}, wheel(4), wheel(5)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        host.journal.clear();
        // The fourth argument is how many next_chip calls succeed first; with 1 the 1.0 chip is
        // selected and clicked on both centres before the read fails.
        host.failures.fail("next_chip", "not a pair", true, c.after);
        try {
            pl::place_zarn_sectors_old_way({ctx, I(1), I(1)}, F(1.5), {4, 5});
            ADD_FAILURE() << "fell back on an unreadable answer";
        } catch (const FakeHostError& e) {
            EXPECT_EQ(e.text(), "not a pair");
            EXPECT_EQ(e.frames, (std::vector<std::string>{"place_zarn_sectors_old_way"}));
        }
        EXPECT_EQ(host.journal, c.clicked);
    }
    // A count below one lays no chip and stakes nothing.
    host.journal.clear();
    // A count of -2 still selects the 1.0 chip, as the journal shows, but clicks it nowhere and
    // adds nothing: only 0.5 * 9 = 4.5 is staked.
    decompose_as({{chip(F(1.0)), -2}, {chip(F(0.5)), 1}});
    EXPECT_EQ(pl::place_zarn_sectors_old_way({ctx, I(1), I(1)}, F(1.5), {4}).str(), "4.5");
    EXPECT_EQ(host.journal,
              seq({{"find_best_combination(1.5)", "click_at_base_unit(1.0, 1, 1)", "click_at_base_unit(0.5, 1, 1)"}, wheel(4)}));
}

// Forwards to the fake table and keeps the host object of every chip selected.
class ChipSpy final : public zarn::Table {
public:
    // Holds a reference, so the table passed in must outlive the spy.
    explicit ChipSpy(zarn::Table& inner) : t_(inner) {}
    // Host objects in the order click_at_base_unit received them, including for a selection that
    // then fails in the inner table.
    std::vector<zarn::HostValue> selected;

    void find_best_combination(Money a) override { t_.find_best_combination(a); }
    bool next_chip(ChipCount& out) override { return t_.next_chip(out); }
    // Recording comes before forwarding, so a failing selection still appears here.
    void click_at_base_unit(const Chip& c, Money b, Money ib) override {
        selected.push_back(c.host);
        t_.click_at_base_unit(c, b, ib);
    }
    void click_on_number(std::int64_t n) override { t_.click_on_number(n); }
    void click_on_the_wheel(std::int64_t c) override { t_.click_on_the_wheel(c); }
    void click_on_six(std::int64_t d) override { t_.click_on_six(d); }
    void click_on_black() override { t_.click_on_black(); }
    void click_at_undo() override { t_.click_at_undo(); }
    void adjust_length_section(std::int64_t l) override { t_.adjust_length_section(l); }
    void max_bets() override { t_.max_bets(); }
    bool within_max_bet(std::int64_t i, double stake) override { return t_.within_max_bet(i, stake); }
    std::vector<double> base_unit_values() override { return t_.base_unit_values(); }
    bool is_light() override { return t_.is_light(); }
    bool bet_time_closed() override { return t_.bet_time_closed(); }
    bool can_I_bet() override { return t_.can_I_bet(); }
    std::int64_t result_check(std::int64_t k) override { return t_.result_check(k); }

private:
    zarn::Table& t_;
};

TEST_F(Placement, HostChipObjectsGoBackUnchangedAndAnUncountableChipFailsOnlyWhereCounted) {
    ChipSpy spy(host.table);
    Context spied{spy, host.clock, host.log, false};
    // Shared pointers act as opaque host objects, so equality below is identity of the same
    // object.
    const auto first = std::make_shared<int>(1);
    const auto odd = std::make_shared<int>(2);  // a chip the host made that is no number
    // The second chip has no numeric value and a count of 2, so each target gets two clicks of it.
    decompose_as({{Chip{F(0.5), first}, 1}, {Chip{std::nullopt, odd}, 2}});

    // The keep-alive dummy lays the valueless chip, journaled as "<chip>", without a failure, and
    // then takes everything back with undo.
    pl::keepalive_dummy_black(spied, F(0.5));
    EXPECT_EQ(host.journal, seq({{"find_best_combination(0.5)", "click_at_base_unit(0.5, 0, 0)"},
                                 black(),
                                 {"click_at_base_unit(<chip>, 0, 0)"},
                                 black(2),
                                 {kUndo, kUndoCalled}}));
    ASSERT_EQ(spy.selected.size(), 2u);
    EXPECT_EQ(spy.selected[0], first);
    EXPECT_EQ(spy.selected[1], odd);

    // Counting stops at the first target that gets the uncountable chip, after its clicks.
    host.journal.clear();
    try {
        // The 0.5 chip goes on 7 and 8, then the valueless chip is clicked twice on 7 and counting
        // it raises a TypeError before 8 is reached.
        pl::place_zarn_sectors_old_way({spied, F(1), F(1)}, F(0.5), {7, 8});
        ADD_FAILURE() << "uncountable chip counted";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::TypeError);
        ASSERT_EQ(e.frames().size(), 1u);
        EXPECT_STREQ(e.frames()[0], "place_zarn_sectors_old_way");
    }
    EXPECT_EQ(host.journal, seq({{"find_best_combination(0.5)", "click_at_base_unit(0.5, 1.0, 1.0)"},
                                 wheel(7),
                                 wheel(8),
                                 {"click_at_base_unit(<chip>, 1.0, 1.0)"},
                                 wheel(7, 2)}));
}

// A host failure part-way leaves what was clicked and names the operations it leaves, innermost first.
TEST_F(Placement, HostFailurePartWayKeepsTheClicksAndNamesTheOperation) {
    // after is how many calls of op succeed before the failing one; the failing call leaves no
    // entry, and frames lists the operations left, innermost first.
    struct Case {
        const char* label;
        const char* op;
        int after;
        std::function<void()> run;
        Journal clicked;
        std::vector<std::string> frames;
    } cases[] = {
        {"second wheel click",
         "click_on_the_wheel",
         1,
         [&] {
             // The first wheel click on 4 succeeds and the second, on 5, fails, so only wheel(4)
             // appears.
             pl::place_zarn_sectors_old_way({ctx, F(1), F(1)}, F(1.0), {4, 5, 6});
         },
         seq({{"find_best_combination(1.0)", "click_at_base_unit(1.0, 1.0, 1.0)"}, wheel(4)}),
         {"place_zarn_sectors_old_way"}},
        {"a table-step number",
         "click_on_number",
         2,
         [&] {
             // Both wheel clicks succeed because they are a different operation; the table step's
             // numbers 30 and 8 succeed and the third number fails.
             pl::place_zarn_plan_old_way({ctx, F(1), F(1)}, F(1.0), plan_after(10));
         },
         seq({{"find_best_combination(1.0)", "click_at_base_unit(1.0, 1.0, 1.0)"}, wheel(6), wheel(9), number(30), number(8)}),
         {"place_zarn_plan_old_way"}},
        {"third six-line",
         "click_on_six",
         2,
         [&] {
             // Each six-line asks for and selects its own chip; the lines on 1 and 3 are laid, and
             // the click on 5 fails after its selection, naming place_ds_optimized inside
             // place_wait_dummy_and_cost.
             pl::place_wait_dummy_and_cost({ctx, F(1), F(1)}, DummyKind::SixDs, F(0.5));
         },
         seq({{"find_best_combination(0.5)", "click_at_base_unit(0.5, 1.0, 1.0)"},
              six(1),
              {"find_best_combination(0.5)", "click_at_base_unit(0.5, 1.0, 1.0)"},
              six(3),
              {"find_best_combination(0.5)", "click_at_base_unit(0.5, 1.0, 1.0)"}}),
         {"place_ds_optimized", "place_wait_dummy_and_cost"}},
        {"keep-alive black click: no undo",
         "click_on_black",
         0,
         [&] { pl::keepalive_dummy_black(ctx, F(0.5)); },
         {"find_best_combination(0.5)", "click_at_base_unit(0.5, 0, 0)"},
         {"keepalive_dummy_black"}},
        {"chip selection",
         "click_at_base_unit",
         0,
         [&] {
             // The very first chip selection fails, so only the decomposition request is
             // journaled.
             pl::place_wait_dummy_and_cost({ctx, F(1), F(1)}, DummyKind::Black, F(0.5));
         },
         {"find_best_combination(0.5)"},
         {"place_wait_dummy_and_cost"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (bool ordinary : {true, false}) {
            host.journal.clear();
            host.failures.fail(c.op, "click failed", ordinary, c.after);
            try {
                c.run();
                ADD_FAILURE() << "failure swallowed";
            } catch (const FakeHostError& e) {
                EXPECT_EQ(e.text(), "click failed");
                EXPECT_EQ(e.frames, c.frames);
            }
            EXPECT_EQ(host.journal, c.clicked);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Sector plans

std::vector<std::tuple<PlanStep::Method, std::optional<Number>, Numbers>> steps(const Plan& plan) {
    std::vector<std::tuple<PlanStep::Method, std::optional<Number>, Numbers>> out;
    for (const auto& s : plan) out.emplace_back(s.method, s.center, s.numbers);
    return out;
}

// A centre's sector becomes a wheel step only if none of its numbers is covered yet; otherwise its
// still uncovered numbers become a table step. After 10, centre 10's sector shares 1 with centre
// 9's, so its other 8 numbers go to the table: 9 + 9 + 8 = 26 covered.
TEST_F(Placement, PlanCoversEachNumberOnceWheelWhereDisjointTableForTheRest) {
    constexpr auto W = PlanStep::Method::Wheel;
    constexpr auto T = PlanStep::Method::Table;
    // Uses the real wheel segments, so the expected numbers are the nine of each centre's sector.
    const auto seg = [](Number c) { return zarn::wheel::wheel_segment(c); };
    const auto segments = [&](std::initializer_list<Number> cs) {
        zarn::wheel::Segments s;
        // Entries are keyed by centre; a centre absent from them, such as 37, has no sector and is
        // skipped.
        for (Number c : cs) s.entries.emplace_back(c, seg(c));
        return s;
    };
    using Steps = decltype(steps({}));
    struct Case {
        const char* label;
        Numbers centers;
        zarn::wheel::Segments segments;
        Steps expected;
        std::size_t covered;
    } cases[] = {
        {"after 10",
         {6, 9, 10},
         segments({6, 9, 10}),
         {{W, 6, {2, 25, 17, 34, 6, 27, 13, 36, 11}},
          {W, 9, {1, 20, 14, 31, 9, 22, 18, 29, 7}},
          {T, std::nullopt, {30, 8, 23, 10, 5, 24, 16, 33}}},
         26},
        {"after 5", {4, 36, 33}, segments({4, 36, 33}), {{W, 4, seg(4)}, {W, 36, seg(36)}, {W, 33, seg(33)}}, 27},
        {"no centres", {}, segments({4}), {}, 0},
        // A skipped first centre leaves the next to meet an empty covered set.
        {"first centre without a sector",
         {37, 4, 6},
         segments({4, 6}),
         {{W, 4, seg(4)}, {T, std::nullopt, {34, 6, 27, 13, 36, 11}}},
         15},
        // The disjointness test is against everything covered, not just the previous step.
        {"later overlap with the first only",
         {4, 9, 6},
         segments({4, 9, 6}),
         {{W, 4, seg(4)}, {W, 9, seg(9)}, {T, std::nullopt, {34, 6, 27, 13, 36, 11}}},
         24},
        {"a sector already covered", {6, 6}, segments({6}), {{W, 6, seg(6)}, {T, std::nullopt, {}}}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto [plan, covered] = pl::build_zarn_plan(c.centers, c.segments);
        EXPECT_EQ(steps(plan), c.expected);
        EXPECT_EQ(covered.size(), c.covered);
        // Every number a step places is also in the covered set the builder returns.
        for (const auto& s : plan)
            for (Number n : s.numbers) EXPECT_TRUE(covered.contains(n)) << n;
    }
}

TEST_F(Placement, PlanIsPlacedStepByStepOncePerChipValue) {
    const Plan after10 = plan_after(10);
    const Journal table_step = seq(
        {number(30), number(8), number(23), number(10), number(5), number(24), number(16), number(33)});
    // 9 + 9 + 8 numbers at 1.0 each make 26, printed as a float because the amount is one.
    EXPECT_EQ(pl::place_zarn_plan_old_way({ctx, F(50), F(100)}, F(1.0), after10).str(), "26.0");
    EXPECT_EQ(host.journal,
              seq({{"find_best_combination(1.0)", "click_at_base_unit(1.0, 50.0, 100.0)"}, wheel(6), wheel(9), table_step}));

    host.journal.clear();
    EXPECT_EQ(pl::place_zarn_plan_old_way({ctx, F(50), F(100)}, F(1.5), plan_after(5)).str(), "40.5");  // 27 * 1.5
    EXPECT_EQ(host.journal,
              seq({{"find_best_combination(1.5)", "click_at_base_unit(1.5, 50.0, 100.0)"}, wheel(4), wheel(36), wheel(33)}));

    // Two chips: the whole plan once per chip value, each table number clicked as often as the chip is needed.
    // 1*1*(9+9+8) + 0.25*2*(9+9+8) = 39.
    host.journal.clear();
    // The whole plan runs once for the 1.0 chip and once more for the 0.25 chip with each click
    // doubled: 26 + 0.5 * 26 = 39.
    decompose_as({{chip(F(1.0)), 1}, {chip(F(0.25)), 2}});
    EXPECT_EQ(pl::place_zarn_plan_old_way({ctx, F(50), F(100)}, F(1.5), after10).str(), "39.0");
    EXPECT_EQ(host.journal, seq({{"find_best_combination(1.5)", "click_at_base_unit(1.0, 50.0, 100.0)"},
                                 wheel(6),
                                 wheel(9),
                                 table_step,
                                 {"click_at_base_unit(0.25, 50.0, 100.0)"},
                                 wheel(6, 2),
                                 wheel(9, 2),
                                 number(30, 2),
                                 number(8, 2),
                                 number(23, 2),
                                 number(10, 2),
                                 number(5, 2),
                                 number(24, 2),
                                 number(16, 2),
                                 number(33, 2)}));

    // Steps with nothing to click are passed over: a wheel step without a centre, an empty table step.
    host.journal.clear();
    decompose_as({});
    // The wheel step without a centre and the empty table step are skipped; the repeated 7 is
    // clicked twice and counted twice, giving 2.0.
    const Plan odd{{PlanStep::Method::Wheel, std::nullopt, {1, 2}},
                   {PlanStep::Method::Table, std::nullopt, {}},
                   {PlanStep::Method::Table, std::nullopt, {7, 7}}};
    EXPECT_EQ(pl::place_zarn_plan_old_way({ctx, F(50), F(100)}, F(1.0), odd).str(), "2.0");
    EXPECT_EQ(host.journal, seq({{"find_best_combination(1.0)", "click_at_base_unit(1.0, 50.0, 100.0)"}, number(7), number(7)}));
}

TEST_F(Placement, OldModeWheelClicksEveryCentreAndOverlapsCarryMoreChips) {
    const auto t = zarn::wheel::targets_for_last_result(5, true);
    ASSERT_EQ(t.centers, (Numbers{4, 5, 6}));
    EXPECT_EQ(pl::place_zarn_sectors_old_way({ctx, F(50), F(100)}, F(1.5), t.centers).str(), "40.5");
    EXPECT_EQ(host.journal,
              seq({{"find_best_combination(1.5)", "click_at_base_unit(1.5, 50.0, 100.0)"}, wheel(4), wheel(5), wheel(6)}));
    // Chips per number from the wheel clicks made.
    std::map<Number, int> chips;
    // substr(19) drops "click_on_the_wheel(" and std::stoll stops at the closing parenthesis,
    // leaving the centre.
    for (const auto& line : host.journal)
        if (line.rfind("click_on_the_wheel(", 0) == 0)
            for (Number n : zarn::wheel::wheel_segment(std::stoll(line.substr(19)))) ++chips[n];
    std::map<Number, int> doubled;
    for (const auto& [n, k] : chips)
        if (k > 1) doubled[n] = k;
    EXPECT_EQ(doubled, (std::map<Number, int>{{2, 2}, {17, 2}, {25, 2}}));
}

// ---------------------------------------------------------------------------------------------
// Waiting-phase dummies

TEST_F(Placement, SixLineDummyGetsItsOwnChipsOnEachLineAndCostsWhatTheyMakeUp) {
    // The six lines are the double streets 1, 3, 5, 7, 9 and 11, each getting its own
    // decomposition and chips, and the cost is six times what one line carries.
    struct Case {
        const char* label;
        Money min_chip;
        ChipCounts chips;  // empty: one chip of the amount
        Journal per_line;  // from the decomposition up to the six-line's clicks
        int clicks;        // of the last chip on each line
        const char* cost;
        const char* line;  // what each line carries
    } cases[] = {
        {"0.5", F(0.5), {}, {"find_best_combination(0.5)", "click_at_base_unit(0.5, 20.0, 30)"}, 1, "3.0", "0.5"},
        {"int 1", I(1), {}, {"find_best_combination(1)", "click_at_base_unit(1, 20.0, 30)"}, 1, "6.0", "1.0"},
        // Chips that fall short of the amount cost what they make up: that is what lies on the table.
        {"two chips, short",
         F(0.5),
         {{chip(F(0.2)), 1}, {chip(F(0.1)), 2}},
         seq({{"find_best_combination(0.5)", "click_at_base_unit(0.2, 20.0, 30)"},
              {"<six>"},
              {"click_at_base_unit(0.1, 20.0, 30)"}}),
         2,
         "2.4",
         "0.4"},
        // What is laid is the amount in cents; below a cent nothing is laid and nothing is owed.
        {"0.006", F(0.006), {}, {"find_best_combination(0.01)", "click_at_base_unit(0.01, 20.0, 30)"}, 1, "0.06", "0.01"},
        {"0.004", F(0.004), {}, {}, 0, "0.0", "0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        host.journal.clear();
        decompose_as(c.chips);
        // Filled with the total stake and, line by line, what each six-line carries, checked
        // against the returned cost.
        pl::DummyLaid laid;
        EXPECT_EQ(pl::place_wait_dummy_and_cost({ctx, F(20), I(30)}, DummyKind::SixDs, c.min_chip, &laid).str(), c.cost);
        EXPECT_EQ(laid.stake.str(), c.cost);
        for (const Money& line : laid.lines) EXPECT_EQ(line.str(), c.line);
        Journal expected;
        for (Number ds : {1, 3, 5, 7, 9, 11}) {
            // "<six>" marks where the first chip's single click on the line goes; the last chip's
            // clicks follow, so 0.2 + 2 * 0.1 = 0.4 per line and 6 * 0.4 = 2.4.
            for (const auto& line : c.per_line) expected = seq({expected, line == "<six>" ? six(ds) : Journal{line}});
            for (int k = 0; k < c.clicks; ++k) expected = seq({expected, six(ds)});
        }
        EXPECT_EQ(host.journal, expected);
    }
}

// The cost is the sum of the chips laid, rounded to cents: 2 * 0.25 + 0.004 = 0.504 gives 0.5.
TEST_F(Placement, BlackStayingDummyCountsTheChipsPlaced) {
    struct Case {
        Money min_chip;
        ChipCounts chips;
        Journal expected;
        const char* cost;
    } cases[] = {
        {I(1), {{chip(I(1)), 1}}, seq({{"find_best_combination(1)", "click_at_base_unit(1, 5.0, 6.0)"}, black()}), "1.0"},
        // The black dummy is not rounded before it is asked for; the sum of its chips is.
        {F(0.504),
         {{chip(F(0.25)), 2}, {chip(F(0.004)), 1}},
         seq({{"find_best_combination(0.504)", "click_at_base_unit(0.25, 5.0, 6.0)"},
              black(2),
              {"click_at_base_unit(0.004, 5.0, 6.0)"},
              black()}),
         "0.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cost);
        host.journal.clear();
        decompose_as(c.chips);
        EXPECT_EQ(pl::place_wait_dummy_and_cost({ctx, F(5), F(6)}, DummyKind::Black, c.min_chip).str(), c.cost);
        EXPECT_EQ(host.journal, c.expected);
    }
}

// A dummy taken back costs nothing; when undo fails, the failure is logged and the chip's amount
// is returned as a dummy that stays on black.
TEST_F(Placement, KeepAliveDummyIsTakenBackAndAFailedUndoLeavesAStayingDummy) {
    EXPECT_EQ(pl::keepalive_dummy_black(ctx, F(0.5)).str(), "0.0");
    EXPECT_EQ(host.journal,
              seq({{"find_best_combination(0.5)", "click_at_base_unit(0.5, 0, 0)"}, black(), {kUndo, kUndoCalled}}));

    host.journal.clear();
    host.failures.fail("click_at_undo", "undo button not found");
    EXPECT_EQ(pl::keepalive_dummy_black(ctx, F(0.5)).str(), "0.5");
    const std::string failed =
        "[ZARN] WAIT: keep-alive dummy on black but UNDO failed: undo button not found -> it stays as a dummy on "
        "black, stake=0.5";
    EXPECT_EQ(host.journal, seq({{"find_best_combination(0.5)", "click_at_base_unit(0.5, 0, 0)"}, black(), {"log: " + failed}}));

    // What stays is what the chips laid, also when they fall short of the amount asked for.
    host.journal.clear();
    // Two chips of 0.2 lay 0.4, so 0.4 stays even though 0.5 was asked for.
    decompose_as({{chip(F(0.2)), 2}});
    host.failures.fail("click_at_undo", "undo button not found");
    EXPECT_EQ(pl::keepalive_dummy_black(ctx, F(0.5)).str(), "0.4");
    // The default decomposition is restored and this run's failure log line removed, so the final
    // log check sees only the first two runs' lines.
    decompose_as({});
    host.log.lines.pop_back();

    host.journal.clear();
    // An interrupt from undo escapes instead of leaving a staying dummy, and it logs nothing, as
    // the final log check shows.
    host.failures.fail("click_at_undo", "interrupted", false);
    try {
        pl::keepalive_dummy_black(ctx, F(0.5));
        ADD_FAILURE() << "interrupt swallowed";
    } catch (const FakeHostError& e) {
        EXPECT_EQ(e.frames, (std::vector<std::string>{"keepalive_dummy_black"}));
    }
    EXPECT_EQ(host.log.lines, (std::vector<std::string>{"[ZARN] WAIT: keep-alive dummy on black (UNDO called)", failed}));
}

// Gross pay back: black pays twice its stake, and on zero with the French flag half its stake,
// else nothing; a six-line dummy pays back its stake rounded to cents on any number from 1 to 36.
// Results outside 0 to 36 pay nothing, and 0.25 / 2 = 0.125 rounds to 0.12.
TEST_F(Placement, SettlementPaysGrossByKindAndResult) {
    struct Case {
        Number r;
        DummyKind kind;
        Money stake;
        bool french;
        const char* paid;
    } cases[] = {
        {-1, DummyKind::Black, F(5.0), true, "0.0"},
        {0, DummyKind::Black, F(5.0), true, "2.5"},
        {0, DummyKind::Black, F(5.0), false, "0.0"},
        {2, DummyKind::Black, F(5.0), false, "10.0"},
        {35, DummyKind::Black, F(0.125), false, "0.25"},
        {1, DummyKind::Black, F(5.0), true, "0.0"},  // red
        {37, DummyKind::Black, F(5.0), false, "0.0"},
        {0, DummyKind::Black, F(0.25), true, "0.12"},  // half of it, rounded on the binary value
        {-1, DummyKind::SixDs, F(3.0), false, "0.0"},
        {0, DummyKind::SixDs, F(3.0), true, "0.0"},
        {17, DummyKind::SixDs, F(3.0), false, "3.0"},
        {1, DummyKind::SixDs, F(3.005), false, "3.0"},
        {36, DummyKind::SixDs, I(3), false, "3"},  // the stake back as it was recorded
        {37, DummyKind::SixDs, F(3.0), false, "0.0"},
    };
    for (const auto& c : cases) {
        // The French flag only matters for zero, so the trace shows it with the result and kind.
        SCOPED_TRACE(testing::Message() << "r=" << c.r << " black=" << (c.kind == DummyKind::Black) << " french=" << c.french);
        // A Context per case, carrying that case's French flag.
        const Context at{host.table, host.clock, host.log, c.french};
        EXPECT_EQ(pl::settle_wait_dummy(at, c.r, c.kind, c.stake).str(), c.paid);
    }
    // Settlement makes no host call at all.
    EXPECT_EQ(host.journal, Journal{});
}

// A dummy is paid on what it laid: a six-line dummy on the line that won, whatever the others hold.
TEST_F(Placement, LaidDummyIsPaidOnTheChipsOfTheWinningPosition) {
    // Lines are in double-street order 1, 3, 5, 7, 9, 11: 6 is on the first line (0.5 * 6 = 3.0),
    // 7 on the second (0.4 * 6 = 2.4) and 36 on the last (0.3 * 6 = 1.8).
    pl::DummyLaid six{DummyKind::SixDs, F(2.1), {F(0.5), F(0.4), F(0.3), F(0.3), F(0.3), F(0.3)}};
    // A black dummy has no lines; it is paid on its stake: 2 gives 0.8, and zero with the French
    // flag gives 0.2.
    const pl::DummyLaid black{DummyKind::Black, F(0.4), {}};
    struct Case {
        Number r;
        const pl::DummyLaid* dummy;
        bool french;
        const char* paid;
    } cases[] = {
        {6, &six, false, "3.0"},   {7, &six, false, "2.4"},  {36, &six, false, "1.8"},  {0, &six, true, "0.0"},
        {-1, &six, false, "0.0"},  {37, &six, false, "0.0"}, {2, &black, false, "0.8"}, {0, &black, true, "0.2"},
        {0, &black, false, "0.0"}, {1, &black, true, "0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "r=" << c.r << " french=" << c.french);
        const Context at{host.table, host.clock, host.log, c.french};
        EXPECT_EQ(pl::settle_laid_dummy(at, c.r, *c.dummy).str(), c.paid);
    }
}

// ds k takes the numbers 3k - 2 through 3k + 3: ds 3 is 7 to 12 and ds 11 is 31 to 36; zero and
// out-of-range numbers belong to none.
TEST_F(Placement, DoubleStreetMembership) {
    struct Case {
        Number n, ds;
        bool in;
    } cases[] = {{6, 1, true},  {7, 3, true},    {36, 11, true}, {1, 1, true},   {0, 1, false},
                 {7, 1, false}, {37, 13, false}, {-1, 1, false}, {-5, -1, false}};
    for (const auto& c : cases) EXPECT_EQ(pl::in_ds(c.n, c.ds), c.in) << c.n << " in " << c.ds;
}

// ---------------------------------------------------------------------------------------------
// Table limit

TEST_F(Placement, TableLimitComparesTheRoundedStakeWithTheMaximumOfItsKind) {
    // The maxima are read by index in the order straight_up, split, street, corner, double_street,
    // dozen_or_column, even_chance.
    host.table.maxima = {F(5.0), F(1.0), F(2.0), F(3.0), F(4.0), F(6.0), F(7.0)};
    struct Case {
        const char* kind;
        Money stake;
        bool ok;
    } cases[] = {
        {"straight_up", F(5.004), true},  {"straight_up", F(5.005), true},  // 5.005 is just below the midpoint
        {"straight_up", F(5.006), false}, {"straight_up", I(5), true},     {"straight_up", F(-1.0), true},
        {"split", F(1.0), true},          {"split", F(1.01), false},       {"street", F(2.0), true},
        {"corner", F(3.01), false},       {"double_street", F(4.0), true}, {"dozen_or_column", F(6.0), true},
        {"even_chance", F(7.0), true},    {"even_chance", F(7.01), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.stake.str());
        host.journal.clear();
        // The stake is rounded to cents before the comparison, so 5.004 passes, 5.006 fails, and a
        // negative stake passes.
        EXPECT_EQ(pl::table_limit_ok(ctx, c.kind, c.stake), c.ok);
        EXPECT_EQ(host.journal, Journal{"max_bets()"});  // asked afresh every time
    }
}

// Nothing is caught inside the check: an unknown kind, too short a maxima list and a host failure
// all escape.
TEST_F(Placement, TableLimitLetsEveryFailureThrough) {
    // An unknown kind fails after the maxima were asked for, with the kind as the message.
    for (const char* kind : {"straight", "Straight_up", ""}) {
        host.journal.clear();
        try {
            pl::table_limit_ok(ctx, kind, F(1.0));
            ADD_FAILURE() << kind;
        } catch (const CoreError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::KeyError);
            EXPECT_EQ(e.message(), kind);
            ASSERT_EQ(e.frames().size(), 1u);
            EXPECT_STREQ(e.frames()[0], "table_limit_ok");
        }
        EXPECT_EQ(host.journal, Journal{"max_bets()"});
    }

    // even_chance reads index 6, past the two maxima given, which raises an IndexError.
    host.table.maxima = {F(5.0), F(5.0)};
    try {
        pl::table_limit_ok(ctx, "even_chance", F(1.0));
        ADD_FAILURE() << "short maxima";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::IndexError);
    }

    // An interrupt from max_bets escapes with only the check's name among its frames.
    host.failures.fail("max_bets", "no table", false);
    try {
        pl::table_limit_ok(ctx, "straight_up", F(1.0));
        ADD_FAILURE() << "max_bets failure swallowed";
    } catch (const FakeHostError& e) {
        EXPECT_EQ(e.frames, (std::vector<std::string>{"table_limit_ok"}));
    }
}

}  // namespace
