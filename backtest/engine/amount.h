#pragma once
// Amounts as the table counts them: whole cents in 64-bit integers, read from the same decimal text
// the host's own number would print as, so a float like 0.1 is ten cents and not a binary fraction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "strategy/core/money.h"

namespace zarn::backtest {

using Cents = std::int64_t;

// The value's str() read as a decimal and rounded to cents, ties to even; nothing when it is not
// finite or beyond kMaxAmount, the most an amount may be (2^45: where the strategy's floats keep every cent). `exact` says
// whether no digit was lost.
struct CentsOf {
    Cents cents = 0;
    bool exact = false;
};
std::optional<CentsOf> to_cents(Money value);

// A command-line amount as the host would pass it: an int when written as one, else a float.
// Nothing when the text is no finite number.
std::optional<Money> parse_amount(std::string_view text);

// An amount as the documents hold it: an int stays a JSON integer, a float a JSON number.
nlohmann::json money_json(Money m);

// 1234.5 as "1234.50", -3 as "-0.03".
std::string cents_text(Cents c);

// The text without its leading and trailing blanks and tabs, as every option and list item is read.
std::string trim(const std::string& s);

}  // namespace zarn::backtest
