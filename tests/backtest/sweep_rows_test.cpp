// A sweep's rows kept compact are written as the same bytes as the whole document, and the reports
// still tell which rows played the very same sessions.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "backtest/documents/report.h"
#include "backtest/documents/sweep_rows.h"
#include "backtest/engine/runner.h"
#include "backtest/engine/settings.h"
#include "money_values.h"

namespace zarn::backtest {
namespace {

using nlohmann::json;
using zarn::testing::F;
using zarn::testing::I;

TEST(SweepRows, CompactRowsAreWrittenAsTheWholeDocument) {
    // Two base units, each with two progressions that differ in a step the maximum loss never lets a
    // session reach: rows that played the very same sessions. No row and one row are written alike too.
    std::vector<RunConfig> configs;
    for (Money base : {F(0.5), I(1)})
        for (const char* progression : {"1,2", "1,2,3"}) {
            OptionTexts texts;
            texts.progression = progression;
            RunConfig c = run_config(texts);
            c.base_unit = base;
            c.max_loss = I(60);
            c.sessions = 300;
            ASSERT_EQ(c.prepare(), "");
            configs.push_back(c);
        }
    RunOptions options;
    options.threads = 2;
    std::vector<Paired> paired;
    EXPECT_TRUE(run_configs({}, 0, 300, options, &paired).empty());  // no combination plays nothing
    const auto outs = run_configs(configs, 0, 300, options, &paired);
    const json timing{{"seconds", 0.5}};
    for (std::size_t rows : {std::size_t{0}, std::size_t{1}, configs.size()}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        std::vector<SweepRow> whole, compact;
        SweepRanges ranges;
        for (std::size_t i = 0; i < rows; ++i) {
            const json combination{{"row", i}, {"name", "a \"quoted\"\nname"}};
            const json doc = run_document(configs[i].json(), outs[i].tally, nullptr);
            const auto pairs = i ? std::optional<Paired>(paired[i]) : std::nullopt;
            whole.push_back(SweepRow{combination, doc, pairs});
            compact.push_back(SweepRow{combination, compact_row(doc, ranges), pairs});
        }
        json full = sweep_document({"row"}, whole, timing), small = sweep_document({"row"}, compact, timing);
        full["partial"] = small["partial"] = true;
        std::ostringstream a, b;
        write_json(a, full);
        write_compact_sweep_json(b, small, ranges);
        EXPECT_EQ(a.str(), b.str());
        std::ostringstream sa, sb;
        write_sweep_summary(sa, full);
        write_sweep_summary(sb, small);
        EXPECT_EQ(sa.str(), sb.str());
        if (rows == configs.size()) {
            EXPECT_NE(sa.str().find("the same sessions as the row"), std::string::npos) << sa.str();
        }
    }
}

}  // namespace
}  // namespace zarn::backtest
