// Amounts as the table counts them: the decimal the host's number prints as, in whole cents.

#include <gtest/gtest.h>

#include <cmath>

#include "backtest/engine/amount.h"
#include "backtest/engine/table_constants.h"

namespace zarn::backtest {
namespace {

TEST(Amount, CentsOfTheNumberAsItPrints) {
    struct Case {
        Money value;
        std::optional<Cents> cents;
        bool exact;
    };
    const Case cases[] = {
        {Money::real(0.1), 10, true},      // not the binary fraction below 0.1
        {Money::real(2.675), 268, false},  // 267.5 cents, the tie to even
        {Money::real(1.005), 100, false},  // 100.5 cents, the tie to even
        {Money::real(-0.125), -12, false},
        {Money::real(0.35), 35, true},
        {Money::real(1e-05), 0, false},
        {Money::real(1e+13), 1000000000000000, true},
        {Money::real(35184372088831.99), 3518437208883199, true},  // a cent below the bound, kept apart
        {Money::real(80000000000000.01), std::nullopt, false},     // a float that cannot hold its cent
        {Money::real(1e+16), std::nullopt, false},
        {Money::integer(kMaxAmount), kMaxAmount * 100, true},
        {Money::integer(kMaxAmount + 1), std::nullopt, false},  // beyond the amount simhost takes too
        {Money::integer(-kMaxAmount - 1), std::nullopt, false},
        {Money::real(std::nan("")), std::nullopt, false},
        {Money::real(INFINITY), std::nullopt, false},
        {Money::integer(5), 500, true},
        {Money::integer(-7), -700, true},
    };
    for (const Case& c : cases) {
        const auto got = to_cents(c.value);
        ASSERT_EQ(got.has_value(), c.cents.has_value()) << c.value.str();
        if (!got) continue;
        EXPECT_EQ(got->cents, *c.cents) << c.value.str();
        EXPECT_EQ(got->exact, c.exact) << c.value.str();
    }
}

// The bound is where the strategy's float arithmetic keeps every cent: a settlement takes the stake off
// and adds the return, each rounded to the float, before the balance is rounded to cents. Below 2^45
// units every such sum lands on its cent; just past 2^45 some do not.
TEST(Amount, TheBoundIsWhereFloatSumsKeepEveryCent) {
    const auto settles_true = [](Cents balance, Cents stake, Cents back) {
        const double after = (static_cast<double>(balance) / 100.0 - static_cast<double>(stake) / 100.0) +
                             static_cast<double>(back) / 100.0;
        const auto got = to_cents(zarn::round(Money::real(after), 2));
        return got && got->cents == balance - stake + back;
    };
    // Every balance up to `top` a settlement can leave, from balances just below it.
    const auto all_true_below = [&](Cents top) {
        for (Cents b = top - 30000; b <= top; ++b)
            for (Cents stake : {1, 10, 30, 777, 13900})
                for (Cents back : {0, 36, 360, 1080})
                    if (b - stake + back <= top && !settles_true(b, stake, back)) return false;
        return true;
    };
    EXPECT_TRUE(all_true_below(kMaxAmount * 100));
    EXPECT_FALSE(all_true_below(kMaxAmount * 200));  // one power of two further, cents are lost
}

TEST(Amount, ParsedAsTheHostWouldPassIt) {
    struct Case {
        const char* text;
        std::optional<Money> want;
    };
    const Case cases[] = {{"1", Money::integer(1)},  {"-2", Money::integer(-2)},   {"1.0", Money::real(1.0)},
                          {"0.5", Money::real(0.5)}, {"1e3", Money::real(1000.0)}, {"abc", std::nullopt},
                          {"", std::nullopt},        {"inf", std::nullopt},        {"nan", std::nullopt},
                          {"0x10", std::nullopt},    {"1.5.2", std::nullopt},      {"99999999999999999999", std::nullopt}};
    for (const Case& c : cases) {
        const auto got = parse_amount(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->is_int(), c.want->is_int()) << c.text;
        EXPECT_EQ(got->str(), c.want->str()) << c.text;
    }
    EXPECT_EQ(cents_text(123450), "1234.50");
    EXPECT_EQ(cents_text(-3), "-0.03");
    EXPECT_EQ(cents_text(0), "0.00");
}

}  // namespace
}  // namespace zarn::backtest
