#pragma once
// A sweep's rows kept compact while the sweep is reported. As a tree of values a row's counts (its
// histograms) hold several times what is written, so each row keeps them as the text of their values,
// the sessions they cover aside: the reports compare rows by that text, and the JSON is written row by
// row with the counts put back, the same bytes as write_json of the whole document.

#include <ostream>
#include <vector>

#include <nlohmann/json.hpp>

namespace zarn::backtest {

// The sessions each row's counts cover ("ranges"), by row.
using SweepRanges = std::vector<nlohmann::json>;

// `doc` (a run_document) with its counts replaced by their text; their ranges are added to `ranges`.
nlohmann::json compact_row(nlohmann::json doc, SweepRanges& ranges);

// The sweep document of compact rows, written as write_json writes the whole one.
void write_compact_sweep_json(std::ostream& out, const nlohmann::json& sweep, const SweepRanges& ranges);

// Gives the memory freed so far back to the system, where the allocator keeps what each thread freed
// for that thread (glibc): a sweep's tallies, filled on the worker threads, are freed while its rows
// are made on this one, which could not reuse it.
void release_freed_memory();

}  // namespace zarn::backtest
