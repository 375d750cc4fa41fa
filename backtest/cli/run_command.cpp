// `zarn-backtest` run: sessions (or series of them) played on simulated tables, over the shard's slice.

#include <cstdint>
#include <iostream>
#include <limits>

#include "backtest/analyses/series.h"
#include "backtest/cli/pipeline.h"
#include "backtest/cli/subcommands.h"
#include "backtest/documents/commands.h"
#include "backtest/documents/report.h"
#include "backtest/engine/replay.h"
#include "backtest/engine/sample.h"

namespace zarn::backtest {

namespace {

using nlohmann::json;

// Plays config.sessions series of `length` sessions each, sharded by series; every check runs
// before Outputs opens a file, so a refused option leaves no file touched.
int series_command(const OptionTexts& texts) {
    RunConfig config = run_config(texts);
    json config_json = prepared(config);
    const std::int64_t length = series_length(texts.series);
    if (!texts.csv_file.empty() || !texts.trace_file.empty())
        throw BadInput("--series: --csv and --trace are per session; not with --series");
    // The check divides instead of multiplying, so the product never overflows; with length 1000,
    // anything above about 9.2e15 series is refused.
    if (config.sessions > std::numeric_limits<std::int64_t>::max() / length)
        throw BadInput("--series: " + std::to_string(config.sessions) + " series of " + texts.series + " sessions are too many");
    config_json["series"] = length;
    const unsigned threads = threads_of(texts.threads);
    const Slice slice = slice_of(texts.shard, config.sessions);
    if (std::string problem = series_bounds(config, length); !problem.empty()) throw BadInput(problem);
    SeriesOptions options;
    options.engine = engine_of(texts.engine);
    options.threads = threads;
    // Only JSON and HTML are opened here, because CSV and trace are refused above.
    Outputs outputs(texts.json_file, {}, texts.html_file);
    warn(warnings(config));
    Watch watch(slice.size(), texts.quiet, "series");
    options.progress = watch.progress();
    // stop_softly is not called on this path, so a series run is not made interruptible, and this
    // path returns 0.
    options.estimate = [&](double seconds) { watch.estimated(seconds); };
    const SeriesOutput out = run_series(config, length, slice.from, slice.to, options);
    watch.done();
    const json doc = series_document(config_json, out.sessions, out.series, timing_json(out.engine));
    outputs.finish(doc, write_run_html);
    write_summary(std::cout, doc);
    return 0;
}

}  // namespace

// Plays sessions [slice.from, slice.to) of the config, streaming rows to the CSV and trace files
// as sessions finish. It then builds the document, commits the files and prints the summary, and
// the exit status reports any interruption.
int run_command(const OptionTexts& texts) {
    if (!texts.series.empty()) return series_command(texts);
    RunConfig config = run_config(texts);
    const json config_json = prepared(config);
    const unsigned threads = threads_of(texts.threads);
    const Slice slice = slice_of(texts.shard, config.sessions);
    Outputs outputs(texts.json_file, texts.csv_file, texts.html_file, texts.trace_file);
    // The header is written before the run, because the run writes trace lines straight into this
    // stream.
    if (std::ostream* trace = outputs.trace()) *trace << "session,spin,result,table_balance,strategy_balance\n";

    Watch watch(slice.size(), texts.quiet);
    RunOptions options;
    options.engine = engine_of(texts.engine);
    options.threads = threads;
    // Rows are appended by each_row as sessions finish, so finish is later given no CSV writer and
    // commits what was streamed.
    if (std::ostream* csv = outputs.csv()) {
        write_rows_csv_header(*csv);
        options.each_row = [csv](const SessionRow& row) { write_row_csv(*csv, row); };
    }
    options.trace = outputs.trace();
    options.progress = watch.progress();
    warn(warnings(config));
    // This is set after the outputs are open and the warnings shown, so Ctrl-C during the run
    // stops it at a block and still yields a report.
    stop_softly(options);
    RunOutput out = run_timed(config, slice.from, slice.to, options, [&](double seconds) { watch.estimated(seconds); });
    watch.done();

    json doc = run_document(config_json, out.tally, timing_json(out));
    slice.record(doc);
    mark_partial(doc, out.interrupted);
    // The balance sample goes only into the JSON or the page, so it is skipped when neither was
    // asked for.
    if (outputs.any_document()) doc["balance_sample"] = balance_sample(config);
    outputs.finish(doc, write_run_html);
    write_summary(std::cout, doc);
    if (config.results) write_replay_line(std::cout, config.results_path, count_replay(config), out.tally.sessions);
    // slice.size() is what this shard was asked to play; a shard of 250 interrupted after 100
    // prints "100 of 250".
    write_interrupted_line(std::cout, out.interrupted, out.tally.sessions, slice.size());
    return exit_status(out.interrupted);
}

}  // namespace zarn::backtest
