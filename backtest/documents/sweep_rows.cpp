/*
 * Keeps sweep rows small and writes them back out. compact_row moves each row's counts "ranges"
 * into a side list and turns the rest of the counts into one text string. write_compact_sweep_json
 * then writes the keys in json_key_order and rebuilds one row at a time, putting the ranges back
 * by row position. For that to line up, compact_row must be called in row order.
 */
#include "backtest/documents/sweep_rows.h"

#include "backtest/documents/report.h"

#include <string>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zarn::backtest {

using nlohmann::json;

json compact_row(json doc, SweepRanges& ranges) {
    json& counts = doc.at("counts");
    // The ranges go in before the erase, so ranges[i] matches the i-th row compacted.
    ranges.push_back(std::move(counts.at("ranges")));
    counts.erase("ranges");
    counts = counts.dump();
    return doc;
}

namespace {

// `v` as dump(2) prints it `depth` levels down: every line after the first indented as far again.
void put(std::ostream& out, const json& v, std::size_t depth) {
    // For depth 2, every newline is followed by four spaces, so nested lines line up inside the
    // rows array.
    const std::string text = v.dump(2), pad(2 * depth, ' ');
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        out.write(text.data() + from, static_cast<std::streamsize>(at + 1 - from)) << pad;
    out.write(text.data() + from, static_cast<std::streamsize>(text.size() - from));
}

void put_rows(std::ostream& out, const json& rows, const SweepRanges& ranges) {
    if (rows.empty()) {
        out << "[]";
        return;
    }
    out << '[';
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Only this copy is expanded, so the sweep stays compact and one full row is held at a
        // time.
        json row = rows[i];
        json counts = json::parse(row.at("counts").get<std::string>());
        // at() throws if there are fewer ranges than rows.
        counts["ranges"] = ranges.at(i);
        row["counts"] = std::move(counts);
        out << (i ? ",\n    " : "\n    ");
        put(out, row, 2);
    }
    out << "\n  ]";
}

}  // namespace

void write_compact_sweep_json(std::ostream& out, const json& sweep, const SweepRanges& ranges) {
    const std::vector<std::string> keys = json_key_order(sweep);
    out << '{';
    for (std::size_t i = 0; i < keys.size(); ++i) {
        out << (i ? ",\n  " : "\n  ") << json(keys[i]).dump() << ": ";
        if (keys[i] == "rows") put_rows(out, sweep.at("rows"), ranges);
        else put(out, sweep.at(keys[i]), 1);
    }
    // With no keys the output is "{}".
    out << (keys.empty() ? "}" : "\n}") << "\n";
}

void release_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace zarn::backtest
