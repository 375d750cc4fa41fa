// `zarn-backtest merge`: the shards' results as the result of the whole run, sweep or advice.

#include <iostream>

#include "backtest/cli/advise.h"
#include "backtest/cli/pipeline.h"
#include "backtest/cli/subcommands.h"
#include "backtest/documents/merge.h"
#include "backtest/documents/report.h"

namespace zarn::backtest {

int merge_command(const MergeTexts& texts) {
    std::vector<MergePart> parts;
    for (const std::string& f : texts.files) parts.push_back(MergePart{f, read_result_file(f)});
    if (!parts.empty() && is_advice(parts.front().doc)) return merge_advice_command(parts, texts.json_file, texts.html_file);
    // Checked before any output is opened, so a refused merge leaves an earlier result as it was.
    const Merged merged = merge_parts(parts, texts.allow_partial);
    check_distinct_outputs({{"--json", texts.json_file}, {"--html", texts.html_file}});
    Outputs outputs(texts.json_file, {}, texts.html_file);
    const nlohmann::json& doc = merged.doc;
    const bool sweep = doc.contains("rows");
    outputs.finish(doc, sweep ? write_sweep_html : write_run_html);
    sweep ? write_sweep_summary(std::cout, doc) : write_summary(std::cout, doc);
    write_partial_line(std::cout, merged);
    return 0;
}

}  // namespace zarn::backtest
