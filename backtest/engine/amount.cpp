#include "backtest/engine/amount.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "backtest/engine/table_constants.h"

namespace zarn::backtest {

namespace {

constexpr Cents kMax = std::numeric_limits<Cents>::max();
// The bound simhost holds amounts to as well: whole cents of it fit 64 bits, and a float of whole units
// below it is never coarser than 2^-8, so the strategy's sums, rounded twice before it rounds them to
// cents, still land on the right cent.
static_assert(kMaxAmount <= kMax / 100, "whole cents of the largest amount must fit 64 bits");
static_assert(kMaxAmount <= (std::int64_t{1} << 45), "beyond 2^45 units a float's sums lose cents");

bool mul10(Cents& v) {
    if (v > kMax / 10) return false;
    v *= 10;
    return true;
}

}  // namespace

std::optional<CentsOf> to_cents(Money value) {
    if (value.is_int()) {
        const std::int64_t i = value.int_value();
        if (i > kMaxAmount || i < -kMaxAmount) return std::nullopt;
        return CentsOf{i * 100, true};
    }
    const double x = value.float_value();
    if (!std::isfinite(x) || std::fabs(x) > static_cast<double>(kMaxAmount)) return std::nullopt;
    // Most amounts are whole cents: x is then the float nearest to c / 100, and no shorter text than
    // that of c / 100 reads back as x. Only the others need their text.
    if (std::fabs(x) < 1e13) {
        const double scaled = std::nearbyint(x * 100.0);
        if (scaled / 100.0 == x) return CentsOf{static_cast<Cents>(scaled), true};
    }
    // The shortest text that reads back as this float, e.g. "0.1", "2.675", "1e-05", "1e+16".
    const std::string text = value.str();
    std::size_t at = 0;
    const bool negative = text[at] == '-';
    if (negative) ++at;
    Cents digits = 0;
    int exponent = 0;  // value = digits * 10**exponent
    bool seen_point = false;
    for (; at < text.size() && text[at] != 'e'; ++at) {
        if (text[at] == '.') {
            seen_point = true;
            continue;
        }
        if (!mul10(digits)) return std::nullopt;
        digits += text[at] - '0';
        if (seen_point) --exponent;
    }
    if (at < text.size()) exponent += std::atoi(text.c_str() + at + 1);
    int shift = exponent + 2;  // to cents
    for (; shift > 0; --shift)
        if (!mul10(digits)) return std::nullopt;
    bool exact = true;
    if (shift < 0) {
        // Drop the digits below a cent, keeping what decides the rounding.
        Cents divisor = 1;
        for (; shift < 0 && divisor <= kMax / 10; ++shift) divisor *= 10;
        const Cents whole = shift < 0 ? 0 : digits / divisor;
        const Cents rest = shift < 0 ? digits : digits % divisor;
        exact = rest == 0;
        Cents rounded = whole;
        if (shift == 0) {
            // rest against divisor / 2, without overflow
            if (rest > divisor - rest || (rest == divisor - rest && (whole % 2) == 1)) ++rounded;
        }
        digits = rounded;
    }
    return CentsOf{negative ? -digits : digits, exact};
}

std::optional<Money> parse_amount(std::string_view text) {
    std::string s(text);
    if (s.empty()) return std::nullopt;
    std::size_t at = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    bool all_digits = at < s.size();
    for (std::size_t i = at; i < s.size(); ++i) all_digits = all_digits && s[i] >= '0' && s[i] <= '9';
    if (all_digits) {
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(s.c_str(), &end, 10);
        if (errno == ERANGE) return std::nullopt;
        return Money::integer(v);
    }
    // Only plain decimal notation: strtod would also take hex floats, "inf" and "nan".
    for (std::size_t i = at; i < s.size(); ++i) {
        const char c = s[i];
        const bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' ||
                        ((c == '+' || c == '-') && i > 0 && (s[i - 1] == 'e' || s[i - 1] == 'E'));
        if (!ok) return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(d)) return std::nullopt;
    return Money::real(d);
}

nlohmann::json money_json(Money m) { return m.is_int() ? nlohmann::json(m.int_value()) : nlohmann::json(m.float_value()); }

std::string cents_text(Cents c) {
    const bool negative = c < 0;
    // Magnitude as unsigned, so the most negative value prints too.
    const unsigned long long m = negative ? 0ULL - static_cast<unsigned long long>(c) : static_cast<unsigned long long>(c);
    std::string frac = std::to_string(m % 100);
    if (frac.size() < 2) frac = "0" + frac;
    return (negative ? "-" : "") + std::to_string(m / 100) + "." + frac;
}

std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

}  // namespace zarn::backtest
