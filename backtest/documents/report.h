#pragma once
// What a run shows: the text summary, the JSON document, the per-session CSV and the HTML page with
// its SVG charts. Every figure comes from the summary derived from the counts (stats.h).

#include <ostream>
#include <string>
#include <vector>

#include <optional>

#include <nlohmann/json.hpp>

#include "backtest/analyses/series.h"
#include "backtest/engine/runner.h"

namespace zarn::backtest {

// v with `digits` decimals: how every document, summary and page writes a figure.
std::string fixed(double v, int digits);

// The "format" of every results document.
inline constexpr int kResultsFormat = 1;
// What every document opens with: the program, the format, the units of its amounts and, where
// given, the kind of document ("exact", "exact_series", "advice"; a run or a sweep has none).
nlohmann::json document_head(const std::string& kind = {});

// The head (document_head), "config", the summary's figures, "counts", "timing".
nlohmann::json run_document(const nlohmann::json& config, const Tally& tally, const nlohmann::json& timing);
nlohmann::json timing_json(const RunOutput& out);
// Which engine played the run, and why the general one where it was.
nlohmann::json engine_json(const RunOutput& out);
// The summary's line that names the engine.
void write_engine_line(std::ostream& out, const nlohmann::json& engine);
// A run of series (--series): the sessions' document, with the series' figures and counts; its
// "sessions" figures are per session, and the final balance is the bankroll's, under "series".
nlohmann::json series_document(const nlohmann::json& config, const Tally& sessions, const SeriesTally& series,
                               const nlohmann::json& timing);

void write_summary(std::ostream& out, const nlohmann::json& doc);
// The document as JSON text, the player's money first, then the rest by name: the keys in that order.
void write_json(std::ostream& out, const nlohmann::json& doc);
std::vector<std::string> json_key_order(const nlohmann::json& doc);
// What every figure means, for --help and the pages.
std::string glossary_text();
// An exit's name in the reports' words (by kExitNames' index), never one of the record's labels.
const char* exit_words(std::size_t exit);
// What a record label means (by kCategoryNames' index), in the reports' words.
const char* outcome_words(std::size_t category);
void write_rows_csv(std::ostream& out, const std::vector<SessionRow>& rows);
// The same table a line at a time: its header, then one row per session.
void write_rows_csv_header(std::ostream& out);
void write_row_csv(std::ostream& out, const SessionRow& row);

// A sweep: one document per combination, with the values that make it.
struct SweepRow {
    nlohmann::json combination;    // axis name -> value
    nlohmann::json doc;            // as run_document
    std::optional<Paired> paired;  // its net results less the first row's, session by session
};
// The mean difference with its 95 % interval, and the sums it comes from.
nlohmann::json paired_json(const Paired& p);
Paired paired_from_json(const nlohmann::json& j);
// The rows are moved into the document (pass a copy to keep them).
nlohmann::json sweep_document(const std::vector<std::string>& axes, std::vector<SweepRow> rows, const nlohmann::json& timing);
void write_sweep_summary(std::ostream& out, const nlohmann::json& sweep);
void write_sweep_csv(std::ostream& out, const nlohmann::json& sweep);

// Self-contained pages: no script, no external file; the charts are inline SVG.
void write_run_html(std::ostream& out, const nlohmann::json& doc);
void write_sweep_html(std::ostream& out, const nlohmann::json& sweep);
// The frame of every page: its head (the title, the style, the opened body) and its foot (the
// timing's line, the closed body).
std::string html_page_head(const std::string& title);
std::string html_page_foot(const nlohmann::json& timing);
// The exact page's charts (the distribution of the result, the goal curve) as inline SVG figures.
std::string exact_figures(const nlohmann::json& doc);

}  // namespace zarn::backtest
