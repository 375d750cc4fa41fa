#pragma once
// The rules the form data and the caller's `number` share: which texts mean "nothing" and which mean
// "yes", the default progression, and the interpreter's conversions and tests. Every value here may be
// a user's object, so each test is the interpreter's own (`==`, `in`, `str`, method calls), applied to
// whatever the previous call returned.

#include <array>
#include <span>

#include "pyapi/pyapi.h"
#include "strategy/placement/placement.h"

namespace zarn::adapters::rules {

// The words that mean nothing: one home, in the core, which reads a dummy type's words by them too.
inline constexpr const auto& kEmptyWords = placement::kNoDummyWords;
inline constexpr std::array<const char*, 5> kTrueWords = {"1", "true", "yes", "y", "on"};

// A new list of session::kDefaultProgression's ints: [1, 2, 3, 4].
pyapi::object default_progression();

pyapi::object stripped(pyapi::handle v);  // str(v).strip()
pyapi::object lower(pyapi::handle text);  // text.lower()
pyapi::object lowered(pyapi::handle v);   // str(v).strip().lower()

bool equals(pyapi::handle a, pyapi::handle b);                           // a == b
bool contains(pyapi::handle container, const char* text);                // text in container
bool is_one_of(pyapi::handle text, std::span<const char* const> words);  // text in words
bool is_blank(pyapi::handle text);                                       // text == ""
bool is_empty_word(pyapi::handle text);                                  // text in ("", "none", "null")
bool is_true_word(pyapi::handle text);                                   // text in ("1", "true", "yes", "y", "on")

pyapi::object to_float(pyapi::handle v);       // float(v)
pyapi::object to_int(pyapi::handle v);         // int(v)
pyapi::object non_negative(pyapi::handle n);   // max(0, n)
pyapi::object floats_of(pyapi::handle items);  // [float(x) for x in items]

}  // namespace zarn::adapters::rules
