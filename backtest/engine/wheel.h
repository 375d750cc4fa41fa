#pragma once
// Where the simulated table's results come from: a fair single-zero wheel on PCG32, seeded from the
// run's seed and the session's index alone, or a results file replayed from its start.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pcg_random.hpp>

#include "strategy/wheel/tables.h"

namespace zarn::backtest {

// A 0..36 draw by Lemire's multiply-and-reject: every number takes exactly the same share of the
// generator's 2**32 outputs, on every platform and standard library.
inline int draw_0_36(pcg32& rng) {
    constexpr auto range = static_cast<std::uint32_t>(wheel::kNumbers);
    constexpr std::uint32_t threshold = static_cast<std::uint32_t>((0x100000000ULL) % range);
    for (;;) {
        const std::uint64_t m = static_cast<std::uint64_t>(rng()) * range;
        if (static_cast<std::uint32_t>(m) >= threshold) return static_cast<int>(m >> 32);
    }
}

// The generator of one session: the seed picks the state, the session's index the stream.
inline pcg32 session_generator(std::uint64_t seed, std::uint64_t session) { return pcg32(seed, session); }

// A results file, in the grammar the README gives (simhost/results.py reads it the same way): numbers
// oldest first, ASCII digits 0 to 36 separated by spaces, tabs or commas; LF, CRLF or CR end a line;
// '#' starts a comment; a line "# KEY: VALUE" with KEY one of kResultsSettings is a setting of the
// session that wrote it, "# history: N" how many of the first results the table showed before.
struct Results {
    std::vector<int> numbers;
    std::optional<std::int64_t> history;
    std::vector<std::pair<std::string, std::string>> settings;  // key in lower case, value as written

    const std::string* setting(const std::string& key) const;
};

class BadInput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Results parse_results(const std::string& text, const std::string& source);
Results read_results(const std::string& path);  // BadInput when unreadable or malformed

// The results one session's table deals, in order: the history first, then one per spin.
class Wheel {
public:
    static Wheel fair(std::uint64_t seed, std::uint64_t session) { return Wheel(session_generator(seed, session)); }
    static Wheel replay(const std::vector<int>& numbers) { return Wheel(&numbers); }

    bool has_next() const { return !replay_ || at_ < replay_->size(); }
    int next() { return replay_ ? (*replay_)[at_++] : draw_0_36(rng_); }

private:
    explicit Wheel(pcg32 rng) : rng_(rng) {}
    explicit Wheel(const std::vector<int>* numbers) : replay_(numbers) {}

    pcg32 rng_;
    const std::vector<int>* replay_ = nullptr;
    std::size_t at_ = 0;
};

}  // namespace zarn::backtest
