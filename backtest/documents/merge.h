#pragma once
// Merging the results of shards. Every file is taken as hostile: its counts must agree with each other
// and with the sessions they claim, no session may be counted twice, and a merge that leaves sessions
// out says which and is refused unless asked for.

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zarn::backtest {

// No result nests deeper than this; a file that does is refused before it is parsed.
inline constexpr int kMaxResultDepth = 64;

// A results file read as JSON; BadInput when it is unreadable, no JSON, or nested too deep.
nlohmann::json read_result_file(const std::string& path);

struct MergePart {
    std::string name;  // the file, for the messages
    nlohmann::json doc;
};

struct Merged {
    nlohmann::json doc;
    std::string missing;  // what the result lacks ("shard 3/4 (sessions 500 to 749)"); empty when whole
    std::int64_t covered = 0, sessions = 0;
};

// The document of the whole run (or sweep) the parts are shards of. BadInput, with the reason, when a
// part is malformed, the parts overlap or differ in a setting, or (unless allow_partial) some sessions
// are missing; a partial result has "partial": true.
Merged merge_parts(const std::vector<MergePart>& parts, bool allow_partial);

// The line a partial result adds to the summary.
void write_partial_line(std::ostream& out, const Merged& merged);

}  // namespace zarn::backtest
