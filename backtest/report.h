#pragma once
// What a run shows: the text summary, the JSON document, the per-session CSV and the HTML page with
// its SVG charts. Every figure comes from the summary derived from the counts (stats.h).

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/runner.h"
#include "backtest/series.h"

namespace zarn::backtest {

// {"program", "format", "config", the summary's figures, "counts", "timing"}.
nlohmann::json run_document(const nlohmann::json& config, const Tally& tally, const nlohmann::json& timing);
nlohmann::json timing_json(const RunOutput& out);
// A run of series (--series): the sessions' document, with the series' figures and counts; its
// "sessions" figures are per session, and the final balance is the bankroll's, under "series".
nlohmann::json series_document(const nlohmann::json& config, const Tally& sessions, const SeriesTally& series,
                               const nlohmann::json& timing);

void write_summary(std::ostream& out, const nlohmann::json& doc);
// The document as JSON text, the player's money first.
void write_json(std::ostream& out, const nlohmann::json& doc);
// What every figure means, for --help and the pages.
std::string glossary_text();
void write_rows_csv(std::ostream& out, const std::vector<SessionRow>& rows);

// A sweep: one document per combination, with the values that make it.
struct SweepRow {
    nlohmann::json combination;  // axis name -> value
    nlohmann::json doc;          // as run_document
};
nlohmann::json sweep_document(const std::vector<std::string>& axes, const std::vector<SweepRow>& rows,
                              const nlohmann::json& timing);
void write_sweep_summary(std::ostream& out, const nlohmann::json& sweep);
void write_sweep_csv(std::ostream& out, const nlohmann::json& sweep);

// Self-contained pages: no script, no external file; the charts are inline SVG.
void write_run_html(std::ostream& out, const nlohmann::json& doc);
void write_sweep_html(std::ostream& out, const nlohmann::json& sweep);

// Merges documents of shards of one run (or of one sweep) into the document of the whole; throws
// std::runtime_error when they do not belong together.
nlohmann::json merge_documents(const std::vector<nlohmann::json>& docs);

}  // namespace zarn::backtest
