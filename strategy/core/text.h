#pragma once
// The interpreter's str() of the few value shapes that log lines show.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "strategy/core/money.h"

namespace zarn::text {

inline std::string str(bool b) { return b ? "True" : "False"; }
inline std::string str(std::int64_t i) { return std::to_string(i); }
inline std::string str(int i) { return std::to_string(i); }
inline std::string str(Money m) { return m.str(); }
inline std::string str(const std::string& s) { return s; }
inline std::string str(const char* s) { return s; }
inline std::string str(std::optional<std::int64_t> v) { return v ? std::to_string(*v) : "None"; }

// repr() of a plain ASCII string, as list and tuple items show it.
inline std::string repr(const std::string& s) { return "'" + s + "'"; }

template <class T>
std::string list(const std::vector<T>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += str(items[i]);
    }
    out += "]";
    return out;
}

// Joins pieces that are already text with the values' str() forms.
template <class... Pieces>
std::string cat(const Pieces&... pieces) {
    std::string out;
    ((out += str(pieces)), ...);
    return out;
}

}  // namespace zarn::text
