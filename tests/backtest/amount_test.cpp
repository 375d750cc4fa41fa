// Amounts as the table counts them: the decimal the host's number prints as, in whole cents.

#include <gtest/gtest.h>

#include <cmath>

#include "backtest/amount.h"
#include "backtest/table_constants.h"

namespace zarn::backtest {
namespace {

TEST(Amount, CentsOfTheNumberAsItPrints) {
    struct Case {
        Money value;
        std::optional<Cents> cents;
        bool exact;
    };
    const Case cases[] = {
        {Money::real(0.1), 10, true},          // not the binary fraction below 0.1
        {Money::real(2.675), 268, false},      // 267.5 cents, the tie to even
        {Money::real(1.005), 100, false},      // 100.5 cents, the tie to even
        {Money::real(-0.125), -12, false},
        {Money::real(0.35), 35, true},
        {Money::real(1e-05), 0, false},
        {Money::real(1e+16), 1000000000000000000, true},
        {Money::real(1e+17), std::nullopt, false},  // beyond 64 bits of cents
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

TEST(Amount, ParsedAsTheHostWouldPassIt) {
    struct Case {
        const char* text;
        std::optional<Money> want;
    };
    const Case cases[] = {{"1", Money::integer(1)},      {"-2", Money::integer(-2)},  {"1.0", Money::real(1.0)},
                          {"0.5", Money::real(0.5)},     {"1e3", Money::real(1000.0)}, {"abc", std::nullopt},
                          {"", std::nullopt},            {"inf", std::nullopt},        {"nan", std::nullopt},
                          {"0x10", std::nullopt},        {"1.5.2", std::nullopt},      {"99999999999999999999", std::nullopt}};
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
