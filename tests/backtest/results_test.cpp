// The results-file grammar, held to the table of files simhost's parser is held to as well.

#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "backtest/engine/wheel.h"
#include "results_files.h"

namespace zarn::backtest {
namespace {

nlohmann::json cases() { return nlohmann::json::parse(kResultsCases); }

// A case gives its file either as plain text or as hex, read two digits per byte; a trailing odd
// digit is ignored.
std::string bytes_of(const nlohmann::json& c) {
    if (!c.contains("hex")) return c["text"].get<std::string>();
    const std::string hex = c["hex"];
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

TEST(ResultsFile, AcceptedFilesMeanWhatTheTableSays) {
    const nlohmann::json all = cases();  // kept alive: the loop walks inside it
    for (const auto& c : all["accepted"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const Results r = parse_results(bytes_of(c), "results");
        EXPECT_EQ(r.numbers, c["numbers"].get<std::vector<int>>());
        if (c["history"].is_null()) EXPECT_FALSE(r.history.has_value());
        else EXPECT_EQ(r.history, std::optional<std::int64_t>(c["history"].get<std::int64_t>()));
        // Copying into a map sorts the pairs and merges repeated keys, so equal sizes show the
        // parser returned no key twice.
        std::map<std::string, std::string> settings(r.settings.begin(), r.settings.end());
        EXPECT_EQ(settings.size(), r.settings.size());
        EXPECT_EQ(settings, (c["settings"].get<std::map<std::string, std::string>>()));
    }
}

// Each refused file must throw BadInput whose message is the name passed, "results", followed by
// the table's message; a file that parses is a failure.
TEST(ResultsFile, RefusedFilesNameTheirLineAndWhy) {
    const nlohmann::json all = cases();
    for (const auto& c : all["refused"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        try {
            parse_results(bytes_of(c), "results");
            ADD_FAILURE() << "accepted";
        } catch (const BadInput& e) {
            EXPECT_EQ(std::string(e.what()), "results" + c["message"].get<std::string>());
        }
    }
}

}  // namespace
}  // namespace zarn::backtest
