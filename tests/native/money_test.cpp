/*
 * Checks Money against the interpreter's number rules: ints stay exact until a float enters, int
 * overflow raises OverflowError, true division always gives a float, division by zero raises with
 * the interpreter's messages, and int–float comparisons are exact. It also holds the inline
 * rounding and comparison paths to the exact money_detail functions bit for bit, and replays a
 * file of the interpreter's own answers.
 */
#include "strategy/core/money.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "money_values.h"
#include "strategy/core/failure.h"

using zarn::Money;

namespace {

using zarn::testing::F;
using zarn::testing::I;

TEST(Money, IntsStayIntsUntilAFloatEnters) {
    EXPECT_TRUE((I(100) + I(5)).is_int());
    EXPECT_EQ((I(100) - I(5) * I(3)).str(), "85");
    // A float zero is enough to make the sum a float, shown by the trailing ".0".
    EXPECT_FALSE((I(100) + F(0.0)).is_int());
    EXPECT_EQ((I(100) + F(0.0)).str(), "100.0");
    EXPECT_EQ((I(3) / I(2)).str(), "1.5");  // true division is always a float
    EXPECT_EQ((I(4) / I(2)).str(), "2.0");
    // Rounding an int keeps it an int.
    EXPECT_EQ(zarn::round(I(100), 2).str(), "100");
    EXPECT_EQ(zarn::round(F(100.456), 2).str(), "100.46");
}

TEST(Money, IntOverflowIsRefusedNotWrapped) {
    const Money big = I(INT64_MAX);
    // True only for an OverflowError; any other CoreError kind, or no error at all, gives false.
    const auto overflows = [](auto f) {
        try {
            f();
        } catch (const zarn::CoreError& e) {
            return e.kind() == zarn::ErrorKind::OverflowError;
        }
        return false;
    };
    EXPECT_TRUE(overflows([&] { (void)(big + I(1)); }));
    EXPECT_TRUE(overflows([&] { (void)(I(INT64_MIN) - I(1)); }));
    EXPECT_TRUE(overflows([&] { (void)(big * I(2)); }));
    EXPECT_TRUE(overflows([&] { (void)(-I(INT64_MIN)); }));
    // With a float operand, the sum goes to double instead of raising.
    EXPECT_EQ((big + F(1.0)).str(), "9.223372036854776e+18");
}

TEST(Money, DivisionByZeroRaisesLikeTheInterpreter) {
    struct Case {
        Money a, b;
        const char* message;
    } cases[] = {{I(1), I(0), "division by zero"},
                 {I(1), F(0.0), "float division by zero"},
                 {F(1.0), F(-0.0), "float division by zero"}};
    // A -0.0 divisor counts as zero too; the message tells int division from float division.
    for (const auto& c : cases) {
        try {
            (void)(c.a / c.b);
            ADD_FAILURE() << "no error for " << c.a.str() << "/" << c.b.str();
        } catch (const zarn::CoreError& e) {
            EXPECT_EQ(e.kind(), zarn::ErrorKind::ZeroDivisionError);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(Money, ZeroOverAnIntBeyondTwoTo53IsASignedZero) {
    // The long-division path once never ended for a zero dividend.
    EXPECT_EQ((I(0) / I(INT64_MAX)).str(), "0.0");
    EXPECT_EQ((I(0) / I(INT64_MIN)).str(), "-0.0");
    // The sign follows float division's rule: 0 over a negative divisor gives -0.0.
    EXPECT_EQ((I(0) / I(-(std::int64_t{1} << 60))).str(), "-0.0");
}

TEST(Money, ComparesIntAndFloatExactly) {
    EXPECT_TRUE(I(9007199254740993) > F(9007199254740992.0));  // 2**53 + 1 against 2**53
    EXPECT_FALSE(I(9007199254740993) == F(9007199254740992.0));
    EXPECT_TRUE(I(100) == F(100.0));
    EXPECT_FALSE(I(0) == F(std::nan("")));
    EXPECT_FALSE(I(0) < F(std::nan("")));
    // This float is the one that INT64_MAX rounds to when converted to double, so only an exact
    // comparison sees the int as smaller.
    EXPECT_TRUE(I(INT64_MAX) < F(9223372036854775808.0));
    // py_max keeps its first argument unless the second compares greater: -0.0 is not greater than
    // 0.0, and NaN compares greater than nothing.
    EXPECT_EQ(zarn::py_max(F(0.0), F(-0.0)).str(), "0.0");
    EXPECT_EQ(zarn::py_max(F(0.0), F(std::nan(""))).str(), "0.0");
}

// The inline paths against the out-of-line ones they stand in for, bit for bit.
TEST(Money, InlinePathsGiveTheExactPathsAnswers) {
    std::mt19937_64 rng(17);
    std::vector<double> xs = {0.0,    -0.0, 0.125, 0.375, 2.675, 1.005, 0.005,    0.015,     -0.125,      5e-324,
                              1e-300, 0.5,  1.5,   2.5,   -2.5,  1e300, INFINITY, -INFINITY, std::nan("")};
    for (int ndigits = 0; ndigits <= 6; ++ndigits) {
        // Adds each edge and its neighbours on both sides, for both signs, so the switch between
        // the fast and exact paths is covered.
        const double edge = 2251799813685248.0 / std::pow(10.0, ndigits);  // where the fast path ends
        for (const double e : {edge, -edge}) xs.insert(xs.end(), {std::nextafter(e, 0.0), e, std::nextafter(e, 2 * e)});
    }
    // Steps of 0.005 from -10 to 10.
    for (int k = -2000; k <= 2000; ++k) xs.push_back(k / 200.0);  // the half cents, ties and near-ties
    for (int i = 0; i < 200000; ++i) {
        // A power of two from 2^-60 to 2^49, times a uniform value in [-0.5, 0.5) built from the
        // top 53 bits of a 64-bit draw.
        const double magnitude = std::ldexp(1.0, static_cast<int>(rng() % 110) - 60);
        xs.push_back(magnitude * (static_cast<double>(rng() >> 11) / 9007199254740992.0 - 0.5));
    }
    std::size_t mismatches = 0;
    for (const double x : xs) {
        for (const int ndigits : {0, 1, 2, 3, 4, 6, 7}) {
            const double fast = zarn::round_float(x, ndigits), exact = zarn::money_detail::round_float_exact(x, ndigits);
            // All mismatches are counted, but only the first 19 are reported; the final EXPECT_EQ
            // fails on any.
            if (std::bit_cast<std::uint64_t>(fast) != std::bit_cast<std::uint64_t>(exact) && ++mismatches < 20)
                ADD_FAILURE() << "round(" << zarn::float_repr(x) << ", " << ndigits << ")";
        }
    }
    // Ints about 2**53, where the inline comparison hands over, against floats about them.
    const std::int64_t two53 = std::int64_t{1} << 53;
    for (std::int64_t i = two53 - 3; i <= two53 + 3; ++i) {
        for (const std::int64_t j : {i, -i}) {
            // Each int j is set against double(j) and its neighbours toward and away from zero;
            // near 2^53, double(j) may itself differ from j.
            for (const double d : {static_cast<double>(j), std::nextafter(static_cast<double>(j), 0.0),
                                   std::nextafter(static_cast<double>(j), 2.0 * static_cast<double>(j))}) {
                const Money a = I(j), b = F(d);
                const bool want[] = {zarn::money_detail::int_less_float(j, d), zarn::money_detail::float_less_int(d, j),
                                     zarn::money_detail::int_equals_float(j, d)};
                const bool got[] = {a < b, b < a, a == b};
                for (int k = 0; k < 3; ++k) {
                    if (got[k] != want[k] && ++mismatches < 20) ADD_FAILURE() << j << " against " << zarn::float_repr(d);
                }
                // <= and >= must agree with the exact < and ==.
                EXPECT_EQ(a <= b, want[0] || want[2]);
                EXPECT_EQ(a >= b, want[1] || want[2]);
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

double from_bits(const std::string& hex) { return std::bit_cast<double>(std::stoull(hex, nullptr, 16)); }

// Every line of the interpreter's answers, written by money_cases.py.
TEST(Money, AgreesWithTheInterpreter) {
    // The test must run with this variable set; without it the test fails rather than skipping.
    const char* path = std::getenv("ZARN_MONEY_CASES");
    ASSERT_NE(path, nullptr) << "ZARN_MONEY_CASES names the file of the interpreter's answers";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::string line;
    std::size_t floats = 0, mismatches = 0;
    // Lines are "F hex repr round2 round4", "C int hex lt eq gt" or "D dividend divisor hex"; any
    // other tag is ignored.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        if (tag == "F") {
            std::string hex, repr, r2, r4;
            fields >> hex >> repr >> r2 >> r4;
            const double x = from_bits(hex);
            ++floats;
            const std::string got[] = {zarn::float_repr(x), zarn::float_repr(zarn::round_float(x, 2)),
                                       zarn::float_repr(zarn::round_float(x, 4))};
            if (got[0] != repr || got[1] != r2 || got[2] != r4) {
                if (++mismatches < 20)
                    ADD_FAILURE() << hex << ": want " << repr << " " << r2 << " " << r4 << ", got " << got[0] << " " << got[1]
                                  << " " << got[2];
            }
        } else if (tag == "C") {
            std::string i, hex;
            int lt, eq, gt;
            fields >> i >> hex >> lt >> eq >> gt;
            const Money a = I(std::stoll(i)), b = F(from_bits(hex));
            // gt is checked as b < a.
            if ((a < b) != bool(lt) || (a == b) != bool(eq) || (b < a) != bool(gt)) {
                if (++mismatches < 20) ADD_FAILURE() << "compare " << i << " with " << hex;
            }
        } else if (tag == "D") {
            std::string a, b, hex;
            fields >> a >> b >> hex;
            const double q = zarn::int_true_divide(std::stoll(a), std::stoll(b));
            // The quotient is compared with the interpreter's by its bits.
            if (std::bit_cast<std::uint64_t>(q) != std::stoull(hex, nullptr, 16)) {
                if (++mismatches < 20) ADD_FAILURE() << a << " / " << b;
            }
        }
    }
    // A floor on the number of F lines, so a truncated or wrong file cannot pass with only a few
    // cases.
    EXPECT_GE(floats, 100000u);
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
