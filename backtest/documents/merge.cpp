#include "backtest/documents/merge.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <sstream>

#include "backtest/analyses/series.h"
#include "backtest/documents/report.h"
#include "backtest/engine/runner.h"
#include "backtest/engine/settings.h"
#include "backtest/engine/stats.h"
#include "backtest/engine/table.h"
#include "backtest/engine/wheel.h"

namespace zarn::backtest {

using nlohmann::json;

namespace {

using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

[[noreturn]] void refuse(const std::string& why) { throw BadInput(why); }

// A value as a message shows it: short, whatever the file holds.
std::string shown(const json& v) {
    std::string text = v.dump();
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return text;
}

// Brackets outside strings, counted before parsing: the parser and everything that walks the result
// afterwards recurse once per level.
void check_depth(const std::string& bytes, const std::string& path) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (const char c : bytes) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxResultDepth)
                refuse(path + " nests deeper than " + std::to_string(kMaxResultDepth) + " levels: no result does");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// ---- one part's counts ---------------------------------------------------------------------------------

// Reads the counts of one part strictly, so that tally_from_json can no longer truncate, wrap or throw.
class Reader {
public:
    explicit Reader(std::string where) : where_(std::move(where)) {}

    [[noreturn]] void fail(const std::string& why) const { refuse(where_ + ": " + why); }

    const json& member(const json& obj, const char* key) const {
        if (!obj.is_object()) fail(std::string("'") + key + "' is not inside an object");
        const auto at = obj.find(key);
        if (at == obj.end()) fail(std::string("'") + key + "' is missing");
        return *at;
    }

    // A whole number in 64 bits; never a float, a bool or a text.
    std::int64_t integer(const json& v, const std::string& what, bool non_negative = true) const {
        if (!v.is_number_integer()) fail(what + " is " + shown(v) + ", not a whole number");
        if (v.is_number_unsigned() &&
            v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail(what + " is " + shown(v) + ", beyond 64 bits");
        const std::int64_t i = v.get<std::int64_t>();
        if (non_negative && i < 0) fail(what + " is negative (" + std::to_string(i) + ")");
        return i;
    }

    std::int64_t count(const json& obj, const char* key) const { return integer(member(obj, key), std::string("'") + key + "'"); }

    // obj[key], an object; `label` names it where the key alone would not.
    const json& object(const json& obj, const char* key, const std::string& label = {}) const {
        const json& v = member(obj, key);
        if (!v.is_object()) fail("'" + (label.empty() ? std::string(key) : label) + "' is not an object");
        return v;
    }

    // What `read` returns, or the refusal of what it throws.
    template <class Read>
    auto parsed(Read read) const -> decltype(read()) {
        try {
            return read();
        } catch (const std::exception& e) {
            fail(e.what());
        }
    }

    const json& typed(const json& obj, const char* key, bool (json::*is)() const, const char* kind) const {
        const json& v = member(obj, key);
        if (!(v.*is)()) fail(std::string("'") + key + "' is " + shown(v) + ", not " + kind);
        return v;
    }

    // A list of numbers, none of them a bool.
    void numbers(const json& obj, const char* key, bool may_be_empty) const {
        const json& v = typed(obj, key, &json::is_array, "a list of numbers");
        if (v.empty() && !may_be_empty) fail(std::string("'") + key + "' is an empty list");
        for (const json& e : v)
            if (!e.is_number()) fail(std::string("'") + key + "' holds " + shown(e) + ", not a number");
    }

    // A text zarn-backtest prints as it is: no terminal escape or other control character in it.
    void name(const json& obj, const char* key) const {
        const json& v = typed(obj, key, &json::is_string, "a text");
        if (const std::string why = control_characters(v.get<std::string>()); !why.empty())
            fail(std::string("'") + key + "' " + why);
    }

    void named_counts(const json& obj, const char* key, const char* const* names, std::size_t n) const {
        const json& group = object(obj, key);
        for (std::size_t i = 0; i < n; ++i) integer(member(group, names[i]), std::string("'") + key + "." + names[i] + "'");
    }

    Wide wide(const json& obj, const char* key) const {
        const json& v = member(obj, key);
        const auto w = v.is_string() ? Wide::parse(v.get<std::string>()) : std::nullopt;
        if (!w) fail(std::string("'") + key + "' is " + shown(v) + ", not a whole number in quotes");
        return *w;
    }

    // [[value, count], ...] with values ascending and every count at least 1: the form a run writes.
    void histogram(const json& obj, const char* key, bool values_non_negative) const {
        const json& h = member(obj, key);
        if (!h.is_array()) fail(std::string("'") + key + "' is not a list");
        std::optional<std::int64_t> last;
        for (const json& e : h) {
            if (!e.is_array() || e.size() != 2) fail(std::string("'") + key + "' holds " + shown(e) + ", not [value, count]");
            const std::int64_t v = integer(e[0], std::string("a value in '") + key + "'", values_non_negative);
            if (integer(e[1], std::string("a count in '") + key + "'") == 0)
                fail(std::string("'") + key + "' has a bin of no sessions at " + std::to_string(v));
            if (last && v <= *last) fail(std::string("'") + key + "' is not in ascending order at " + std::to_string(v));
            last = v;
        }
    }

private:
    std::string where_;
};

Wide sum_or_fail(const Reader& r, const Wide& a, const std::optional<Wide>& b, const char* what) {
    const auto s = b ? a.plus(*b) : std::nullopt;
    if (!s) r.fail(std::string("the ") + what + " go beyond 128 bits");
    return *s;
}

Wide total_of(const Reader& r, const Histogram& h, const char* key) {
    Wide n;
    for (const auto& e : h) n = sum_or_fail(r, n, Wide::of(e.second), key);
    return n;
}

// Every count of a part of the type a run writes, its ranges within the run's `total` sessions.
void check_count_types(const Reader& r, const json& counts, std::int64_t total) {
    if (!counts.is_object()) r.fail("'counts' is not an object");
    const json& ranges = r.member(counts, "ranges");
    if (!ranges.is_array()) r.fail("'ranges' is not a list");
    for (const json& range : ranges) {
        if (!range.is_array() || range.size() != 2) r.fail("'ranges' holds " + shown(range) + ", not [from, to]");
        const std::int64_t a = r.integer(range[0], "a range's start"), b = r.integer(range[1], "a range's end");
        if (b < a || b > total)
            r.fail("the range [" + std::to_string(a) + ", " + std::to_string(b) + "] is not within the run's " +
                   std::to_string(total) + " sessions");
    }
    for (const char* key : {"sessions", "spins", "staked_spins", "staked", "returned", "expected_x37", "sessions_differing",
                            "difference_total", "short_of_funds"})
        r.count(counts, key);
    r.named_counts(counts, "outcomes", kCategoryNames.data(), kCategoryNames.size());
    r.named_counts(counts, "exits", kExitNames.data(), kExitNames.size());
    r.named_counts(counts, "findings", kFindingNames.data(), kFindingNames.size());
    r.named_counts(counts, "outcome_losing", kCategoryNames.data(), kCategoryNames.size());
    for (const char* key : {"net_sum", "net_squares", "staked_squares", "returned_squares", "staked_times_returned", "payout_x",
                            "payout_x_squares"})
        r.wide(counts, key);
    {
        const json& per = r.member(counts, "outcome_net");
        for (const char* name : kCategoryNames) r.wide(per, name);
    }
    r.histogram(counts, "net", false);
    for (const char* key : {"spins_per_session", "drawdown", "losing_run"}) r.histogram(counts, key, true);
}

// The sessions claimed: the ranges, once each, covering the sessions (or series) counted; the counts
// with their ranges joined.
Tally checked_ranges(const Reader& r, const Tally& t, std::int64_t series) {
    Tally alone;
    r.parsed([&] { return alone.merge(t); });
    Wide in_ranges;
    for (const auto& [a, b] : alone.ranges) in_ranges = sum_or_fail(r, in_ranges, Wide::of(b - a), "ranges");
    if (series > 0) {
        // The ranges count series: each played at least one session and at most `series`.
        const double covered = in_ranges.to_double(), played = static_cast<double>(t.sessions);
        if (played < covered || played > covered * static_cast<double>(series))
            r.fail("'sessions' is " + std::to_string(t.sessions) + " but the ranges cover " + in_ranges.str() +
                   " series of at most " + std::to_string(series));
    } else if (!(in_ranges == Wide::of(t.sessions))) {
        r.fail("'sessions' is " + std::to_string(t.sessions) + " but the ranges cover " + in_ranges.str());
    }
    return alone;
}

// Every group of counts adds up to the sessions, and the sums the summary derives from are the
// histograms' own.
void check_counts_agree(const Reader& r, const Tally& t) {
    const auto agree = [&](const Wide& got, const char* what) {
        if (!(got == Wide::of(t.sessions)))
            r.fail(std::string("the ") + what + " add up to " + got.str() + ", not the " + std::to_string(t.sessions) +
                   " sessions");
    };
    Wide outcomes, exits;
    for (std::int64_t c : t.outcomes) outcomes = sum_or_fail(r, outcomes, Wide::of(c), "outcome counts");
    for (std::int64_t c : t.exits) exits = sum_or_fail(r, exits, Wide::of(c), "exit counts");
    agree(outcomes, "outcome counts");
    agree(exits, "exit counts");
    agree(total_of(r, t.net, "net"), "net result counts");
    agree(total_of(r, t.spins_per_session, "spins_per_session"), "spin counts");
    agree(total_of(r, t.drawdown, "drawdown"), "drawdown counts");
    agree(total_of(r, t.losing_run, "losing_run"), "losing run counts");

    // The sums the summary derives from must be those of the histograms.
    Wide spins, net_sum, net_squares;
    for (const auto& [v, c] : t.spins_per_session) spins = sum_or_fail(r, spins, Wide::product(v, c), "spins");
    for (const auto& [v, c] : t.net) {
        net_sum = sum_or_fail(r, net_sum, Wide::product(v, c), "net results");
        net_squares = sum_or_fail(r, net_squares, Wide::product(v, v).times(c), "squares of the net results");
    }
    if (!(spins == Wide::of(t.spins)))
        r.fail("'spins' is " + std::to_string(t.spins) + " but the spin counts add up to " + spins.str());
    if (!(net_sum == t.net_sum)) r.fail("'net_sum' is " + t.net_sum.str() + " but the net results add up to " + net_sum.str());
    if (!(net_squares == t.net_squares))
        r.fail("'net_squares' is " + t.net_squares.str() + " but the squares of the net results add up to " + net_squares.str());
}

// The counts of a part, every one checked against the others and against the sessions they claim.
// `series`: sessions per range entry at most (a series of N sessions ends early only when ruined), else 0.
Tally checked_tally(const Reader& r, const json& counts, std::int64_t total, std::int64_t series) {
    check_count_types(r, counts, total);
    const Tally t = r.parsed([&] { return tally_from_json(counts); });
    const Tally alone = checked_ranges(r, t, series);
    check_counts_agree(r, t);
    if (t.sessions_differing > t.sessions) r.fail("more sessions differ from the table than were played");
    if (t.short_of_funds > t.sessions) r.fail("more sessions were short of funds than were played");
    if (const std::int64_t found = t.findings[static_cast<std::size_t>(Finding::InsufficientFunds)];
        (t.short_of_funds == 0) != (found == 0) || t.short_of_funds > found)
        r.fail("the sessions short of funds disagree with the insufficient-funds findings");
    // Every differing session differs by at least a cent.
    if ((t.sessions_differing == 0) != (t.difference_total == 0) || t.difference_total < t.sessions_differing)
        r.fail("'difference_total' " + std::to_string(t.difference_total) + " does not go with " +
               std::to_string(t.sessions_differing) + " sessions differing");
    if (t.staked_squares.is_negative() || t.returned_squares.is_negative() || t.cross.is_negative())
        r.fail("a sum of squares of stakes or returns is negative");
    if (t.staked_spins == 0 && (t.staked != 0 || t.returned != 0 || t.expected_x37 != 0 || !(t.staked_squares == Wide()) ||
                                !(t.returned_squares == Wide()) || !(t.cross == Wide())))
        r.fail("stakes or returns without a spin that had chips on it");
    return alone;
}

// A run's settings, each of the type a run writes, so that whatever reads them afterwards (the summary,
// the pages, the progression's steps) finds what it expects.
void check_config(const Reader& r, const json& c) {
    if (!c.is_object()) r.fail("'config' is not an object");
    for (const char* key : {"base_unit", "balance", "goal", "max_loss"}) r.typed(c, key, &json::is_number, "a number");
    r.numbers(c, "progression", false);
    r.numbers(c, "chips", false);
    r.numbers(c, "max_bets", false);
    for (const char* key : {"wait", "dummy_every", "history", "sessions", "max_spins"}) r.count(c, key);
    if (!r.member(c, "seed").is_number_unsigned()) r.integer(r.member(c, "seed"), "'seed'");
    for (const char* key : {"dummy_type", "table", "currency"}) r.name(c, key);
    r.typed(c, "intersection", &json::is_boolean, "true or false");
    if (const json& results = r.member(c, "results"); !results.is_null()) r.name(c, "results");
    if (c.contains("results_seed")) r.name(c, "results_seed");
    if (c.contains("series") && r.count(c, "series") < 1) r.fail("'series' is 0, not a series of sessions");
    if (c.contains("test_straight_pays")) r.count(c, "test_straight_pays");
}

// The first sessions' balances as sample.cpp writes them, for the fan chart.
void check_balance_sample(const Reader& r, const json& doc) {
    const auto at = doc.find("balance_sample");
    if (at == doc.end() || at->is_null()) return;
    const json& b = *at;
    if (!b.is_object()) r.fail("'balance_sample' is not an object");
    r.count(b, "sessions");
    const auto whole_list = [&](const json& list, const std::string& what, std::size_t size) {
        if (!list.is_array() || list.size() != size)
            r.fail(what + " is not a list of " + std::to_string(size) + " whole numbers");
        for (const json& v : list) r.integer(v, "a value in " + what, false);
    };
    const json& spins = r.member(b, "spins");
    if (!spins.is_array()) r.fail("'balance_sample.spins' is not a list");
    whole_list(spins, "'balance_sample.spins'", spins.size());
    const json& bands = r.member(b, "bands");
    for (const char* q : {"5", "25", "50", "75", "95"})
        whole_list(r.member(bands, q), std::string("'balance_sample.bands.") + q + "'", spins.size());
    const json& paths = r.member(b, "paths");
    if (!paths.is_array()) r.fail("'balance_sample.paths' is not a list");
    for (const json& p : paths) whole_list(p, "a path of 'balance_sample'", spins.size());
}

// A series run's own counts, checked against each other and against the sessions' counts of the same
// part: what the ruin share, the bankroll's figures and the sessions per series are derived from.
SeriesTally checked_series(const Reader& r, const json& doc, const Tally& sessions, std::int64_t length) {
    const json& j = r.object(doc, "series_counts");
    const json& ranges = r.typed(j, "ranges", &json::is_array, "a list");
    for (const json& range : ranges)
        if (!range.is_array() || range.size() != 2) r.fail("'series_counts.ranges' holds " + shown(range) + ", not [from, to]");
        else r.integer(range[0], "a series range's start"), r.integer(range[1], "a series range's end");
    r.count(j, "series");
    r.count(j, "ruined");
    r.histogram(j, "bankroll", false);
    r.histogram(j, "played", true);
    r.wide(j, "bankroll_sum");
    const SeriesTally t = r.parsed([&] { return series_tally_from_json(j); });
    if (t.ranges != sessions.ranges) r.fail("'series_counts.ranges' are not the ranges of its sessions' counts");
    Wide covered;
    for (const auto& [a, b] : t.ranges) covered = sum_or_fail(r, covered, Wide::of(b - a), "series ranges");
    if (!(covered == Wide::of(t.series)))
        r.fail("'series_counts.series' is " + std::to_string(t.series) + " but its ranges cover " + covered.str());
    if (t.ruined > t.series) r.fail("more series were ruined than were played");
    const auto agree = [&](const Wide& got, const char* what) {
        if (!(got == Wide::of(t.series)))
            r.fail(std::string("the ") + what + " add up to " + got.str() + ", not the " + std::to_string(t.series) + " series");
    };
    agree(total_of(r, t.bankroll, "bankroll"), "bankroll counts");
    agree(total_of(r, t.played, "played"), "counts of sessions played");
    Wide bankroll_sum, played, short_series;
    for (const auto& [v, c] : t.bankroll) bankroll_sum = sum_or_fail(r, bankroll_sum, Wide::product(v, c), "bankrolls");
    for (const auto& [v, c] : t.played) {
        if (v > length) r.fail("a series played " + std::to_string(v) + " sessions, more than its " + std::to_string(length));
        played = sum_or_fail(r, played, Wide::product(v, c), "sessions played");
        if (v < length) short_series = sum_or_fail(r, short_series, Wide::of(c), "series ruined");
    }
    if (!(bankroll_sum == t.bankroll_sum))
        r.fail("'bankroll_sum' is " + t.bankroll_sum.str() + " but the bankrolls add up to " + bankroll_sum.str());
    // A series ends before its length only when it is ruined, and then always.
    if (!(short_series == Wide::of(t.ruined)))
        r.fail("'ruined' is " + std::to_string(t.ruined) + " but " + short_series.str() + " series ended early");
    if (!(played == Wide::of(sessions.sessions)))
        r.fail("the series played " + played.str() + " sessions but 'counts' holds " + std::to_string(sessions.sessions));
    return t;
}

// A sweep row's differences to the first row, on one part's sessions: they are the row's net results
// less the first row's, so their sum is the difference of the two rows' sums, their squares are
// at least what that sum needs and at most what the two rows' squares allow.
Paired checked_paired(const Reader& r, const json& row, const Tally& mine, const Tally& first) {
    const json& d = r.object(row, "difference_to_first");
    const json& c = r.object(d, "counts", "difference_to_first.counts");
    r.count(c, "sessions");
    r.wide(c, "sum");
    r.wide(c, "squares");
    const Paired p = r.parsed([&] { return paired_from_json(d); });
    const std::string what = "'difference_to_first' ";
    if (p.sessions != mine.sessions || mine.ranges != first.ranges)
        r.fail(what + "counts " + std::to_string(p.sessions) + " sessions, not the " + std::to_string(mine.sessions) +
               " both rows played");
    const auto difference = first.net_sum.times(-1);
    const auto expected = difference ? mine.net_sum.plus(*difference) : std::nullopt;
    if (!expected || !(p.sum == *expected))
        r.fail(what + "sums to " + p.sum.str() + ", not the difference of the two rows' net results");
    if (p.squares.is_negative()) r.fail(what + "has a negative sum of squares");
    // d * d and d are both even or both odd, session by session.
    const auto parity = [](const Wide& w) { return w.str().back() % 2; };
    if (parity(p.squares) != parity(p.sum)) r.fail(what + "has squares that no differences of whole cents give");
    const double n = static_cast<double>(p.sessions), sum = p.sum.to_double(), squares = p.squares.to_double();
    const double most = std::sqrt(mine.net_squares.to_double()) + std::sqrt(first.net_squares.to_double());
    // Cauchy-Schwarz below, the triangle inequality above; with room for the rounding of doubles.
    if (sum * sum > n * squares * (1 + 1e-9) + 1 || squares > most * most * (1 + 1e-9) + 1)
        r.fail(what + "has squares " + p.squares.str() + " that its sum and the rows' net results rule out");
    return p;
}

// The timings of the results a merge is made of, as one flat list: a merged part gives its own list,
// so a result merged again and again nests no deeper. A timing too deep for a result is left out.
int levels(const json& v) {
    int deepest = 0;
    if (v.is_structured())
        for (const json& e : v) deepest = std::max(deepest, levels(e));
    return deepest + (v.is_structured() ? 1 : 0);
}

void add_timings(json& list, const json& doc) {
    const auto at = doc.find("timing");
    const auto add = [&](const json& t) { list.push_back(levels(t) <= kMaxResultDepth - 3 ? t : json(nullptr)); };
    if (at == doc.end()) list.push_back(nullptr);
    else if (at->is_object() && at->contains("merged_from") && at->at("merged_from").is_array())
        for (const json& t : at->at("merged_from")) add(t);
    else add(*at);
}

// ---- the parts -------------------------------------------------------------------------------------

struct Shard {
    std::int64_t k = 0, n = 0;
};

// One result of a run: its settings, its counts, the shard it says it is.
struct Piece {
    const std::string* name;
    const json* config;
    const json* counts;
    std::optional<Shard> shard;
    bool partial = false;  // a run stopped early: it covers only some of its sessions
};

std::optional<Shard> shard_of(const Reader& r, const json& doc) {
    const auto at = doc.find("shard");
    if (at == doc.end()) return std::nullopt;
    Shard s{r.integer(r.member(*at, "k"), "the shard's k"), r.integer(r.member(*at, "n"), "the shard's n")};
    if (s.n < 1 || s.k < 1 || s.k > s.n) r.fail("shard " + std::to_string(s.k) + "/" + std::to_string(s.n) + " is no shard");
    return s;
}

std::string sessions_text(std::int64_t a, std::int64_t b) {
    return b - a == 1 ? "session " + std::to_string(a) : "sessions " + std::to_string(a) + " to " + std::to_string(b - 1);
}

std::string shard_text(const Shard& s, std::int64_t total) {
    const auto [a, b] = shard_range(total, s.k, s.n);
    return "shard " + std::to_string(s.k) + "/" + std::to_string(s.n) + " (" + sessions_text(a, b) + ")";
}

// The missing sessions named by the shards they make up, when all parts are shards of one split.
std::string missing_text(const Ranges& missing, std::int64_t total, const std::set<std::int64_t>& splits) {
    std::vector<std::string> names;
    // A split into more shards than anyone names one by one (or a file claims) is told by its sessions.
    if (splits.size() == 1 && *splits.begin() <= 100000) {
        const std::int64_t n = *splits.begin();
        Ranges named;
        for (std::int64_t k = 1; k <= n; ++k) {
            const auto [a, b] = shard_range(total, k, n);
            const bool lacking = a < b && std::any_of(missing.begin(), missing.end(),
                                                      [&](const auto& m) { return m.first < b && a < m.second; });
            if (!lacking) continue;
            names.push_back(shard_text(Shard{k, n}, total));
            if (!named.empty() && named.back().second == a) named.back().second = b;
            else named.emplace_back(a, b);
        }
        if (named != missing) names.clear();  // not whole shards: say the sessions
    }
    if (names.empty())
        for (const auto& [a, b] : missing) names.push_back(sessions_text(a, b));
    std::string out;
    const std::size_t shown_at_most = 8;
    for (std::size_t i = 0; i < names.size() && i < shown_at_most; ++i) out += (i ? ", " : "") + names[i];
    if (names.size() > shown_at_most) out += " and " + std::to_string(names.size() - shown_at_most) + " more";
    return out;
}

// The first setting in which two parts differ, by name.
void check_same_settings(const Piece& first, const Piece& other) {
    if (*first.config == *other.config) return;
    std::vector<std::string> keys;
    for (const auto& [k, v] : first.config->items()) keys.push_back(k);
    for (const auto& [k, v] : other.config->items())
        if (!first.config->contains(k)) keys.push_back(k);
    for (const std::string& k : keys) {
        const auto a = first.config->find(k), b = other.config->find(k);
        const std::string va = a == first.config->end() ? "nothing" : shown(*a);
        const std::string vb = b == other.config->end() ? "nothing" : shown(*b);
        if (a == first.config->end() || b == other.config->end() || *a != *b)
            refuse("cannot merge: the results come from runs with different settings: " + k + " is " + va + " in " + *first.name +
                   " but " + vb + " in " + *other.name);
    }
}

struct Whole {
    json config;
    Tally tally;
    Ranges missing;
    std::vector<Tally> parts;  // each part's own counts, checked
};

Whole merge_pieces(const std::vector<Piece>& pieces, const std::string& row) {
    Whole w;
    w.config = *pieces[0].config;
    check_config(Reader(*pieces[0].name + row), w.config);
    const std::int64_t total = Reader(*pieces[0].name + row).count(w.config, "sessions");
    for (const Piece& p : pieces) {
        const Reader r(*p.name + row);
        if (!p.config->is_object()) r.fail("'config' is not an object");
        check_same_settings(pieces[0], p);
        const auto series = w.config.find("series");
        const std::int64_t per = series != w.config.end() && series->is_number_integer() ? series->get<std::int64_t>() : 0;
        const Tally t = checked_tally(r, *p.counts, total, per);
        w.parts.push_back(t);
        if (p.shard) {
            const auto [a, b] = shard_range(total, p.shard->k, p.shard->n);
            const Ranges claimed = a < b ? Ranges{{a, b}} : Ranges{};
            const bool within = std::all_of(t.ranges.begin(), t.ranges.end(),
                                            [&](const auto& range) { return a <= range.first && range.second <= b; });
            if (p.partial ? !within : t.ranges != claimed)
                r.fail("it says it is " + shard_text(*p.shard, total) + " but covers other sessions");
        }
        try {
            w.tally.merge(t);
        } catch (const std::runtime_error& e) {
            refuse("cannot merge " + *p.name + row + ": " + e.what());
        }
    }
    std::int64_t at = 0;
    for (const auto& [a, b] : w.tally.ranges) {
        if (a > at) w.missing.emplace_back(at, a);
        at = b;
    }
    if (at < total) w.missing.emplace_back(at, total);
    return w;
}

void check_document(const Reader& r, const json& d) {
    if (!d.is_object()) r.fail("not a zarn-backtest result");
    const auto program = d.find("program"), format = d.find("format");
    if (program == d.end() || *program != "zarn-backtest") r.fail("not a zarn-backtest result");
    if (format == d.end() || !format->is_number_integer())
        r.fail("not a zarn-backtest result of format " + std::to_string(kResultsFormat));
    // Another version's figures mean other things: named, never read as this one's.
    if (*format != kResultsFormat)
        r.fail("a zarn-backtest result of format " + shown(*format) + "; this zarn-backtest reads format " +
               std::to_string(kResultsFormat) + " only (run it again with this version)");
}

// What the parts share and say of themselves: their shards, partial flags, timings and splits.
struct PartsHeads {
    std::set<std::int64_t> splits;
    std::vector<std::optional<Shard>> shards;
    std::vector<bool> partials;
    json timing;
};

PartsHeads checked_heads(const std::vector<MergePart>& parts, bool sweep) {
    json timings = json::array();
    for (const MergePart& p : parts) {
        const auto partial = p.doc.find("partial");
        if (partial != p.doc.end() && !partial->is_boolean())
            Reader(p.name).fail("'partial' is " + shown(*partial) + ", not true or false");
    }
    PartsHeads h;
    for (const MergePart& p : parts) {
        if (p.doc.contains("rows") != sweep)
            refuse("cannot merge: " + p.name + " is " + (sweep ? "a single run" : "a sweep") + " but " + parts[0].name + " is " +
                   (sweep ? "a sweep" : "a single run"));
        add_timings(timings, p.doc);
        h.shards.push_back(shard_of(Reader(p.name), p.doc));
        const auto partial = p.doc.find("partial");
        h.partials.push_back(partial != p.doc.end() && *partial == true);
        if (h.shards.back()) h.splits.insert(h.shards.back()->n);
    }
    h.timing = {{"merged_from", timings}};
    return h;
}

// A single run (or a run of series) from its parts.
json merged_run(const std::vector<MergePart>& parts, const PartsHeads& h, std::vector<Whole>& wholes) {
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Reader r(parts[i].name);
        pieces.push_back(Piece{&parts[i].name, &r.member(parts[i].doc, "config"), &r.member(parts[i].doc, "counts"), h.shards[i],
                               h.partials[i]});
    }
    wholes.push_back(merge_pieces(pieces, ""));
    const json& config = wholes[0].config;
    if (config.contains("series")) {
        // Series: their own counts add up beside the sessions'.
        SeriesTally series;
        const std::int64_t length = config.at("series").get<std::int64_t>();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const SeriesTally t = checked_series(Reader(parts[i].name), parts[i].doc, wholes[0].parts[i], length);
            try {
                series.merge(t);
            } catch (const std::runtime_error& e) {
                refuse("cannot merge: " + parts[i].name + ": " + e.what());
            }
        }
        return series_document(config, wholes[0].tally, series, h.timing);
    }
    json doc = run_document(config, wholes[0].tally, h.timing);
    // Every shard shows the same first sessions of the run.
    if (parts[0].doc.contains("balance_sample")) {
        check_balance_sample(Reader(parts[0].name), parts[0].doc);
        doc["balance_sample"] = parts[0].doc.at("balance_sample");
    }
    return doc;
}

// The sweep's axes and first rows, which every part must share.
void check_sweep_shape(const std::vector<MergePart>& parts, const json& axes, const json& first) {
    if (!axes.is_array() || !std::all_of(axes.begin(), axes.end(), [](const json& a) {
            return a.is_string() && control_characters(a.get<std::string>()).empty();
        }))
        Reader(parts[0].name).fail("'sweep' is not a list of names");
    if (!first.is_array()) Reader(parts[0].name).fail("'rows' is not a list");
    for (const MergePart& p : parts) {
        const Reader r(p.name);
        if (r.member(p.doc, "sweep") != axes) refuse("cannot merge: " + p.name + " sweeps other axes than " + parts[0].name);
        const json& rows = r.member(p.doc, "rows");
        if (!rows.is_array() || rows.size() != first.size())
            refuse("cannot merge: " + p.name + " has other rows than " + parts[0].name);
    }
}

// Row i's combination in the first part: a value, free of control characters, for each axis.
const json& checked_combination(const Reader& r, const json& row, const json& axes) {
    const json& combination = r.member(row, "combination");
    if (!combination.is_object() || combination.size() != axes.size() ||
        !std::all_of(axes.begin(), axes.end(), [&](const json& a) { return combination.contains(a.get<std::string>()); }))
        r.fail("'combination' is " + shown(combination) + ", not a value for each axis swept");
    for (const auto& [axis, value] : combination.items())
        if (value.is_string() && !control_characters(value.get<std::string>()).empty())
            r.fail("'combination." + axis + "' " + control_characters(value.get<std::string>()));
    return combination;
}

// Row i of a sweep from its parts; its paired differences to the first row add up like its counts.
SweepRow merged_row(const std::vector<MergePart>& parts, const PartsHeads& h, std::vector<Whole>& wholes, const json& axes,
                    std::size_t i) {
    const json& first = parts[0].doc.at("rows");
    const std::string row = ", row " + std::to_string(i + 1);
    std::vector<Piece> pieces;
    const json& combination = checked_combination(Reader(parts[0].name + row), first[i], axes);
    for (std::size_t j = 0; j < parts.size(); ++j) {
        const Reader r(parts[j].name + row);
        const json& mine = parts[j].doc.at("rows")[i];
        if (r.member(mine, "combination") != combination)
            refuse("cannot merge: " + parts[j].name + row + " is another combination than in " + parts[0].name);
        pieces.push_back(Piece{&parts[j].name, &r.member(mine, "config"), &r.member(mine, "counts"), h.shards[j], h.partials[j]});
    }
    wholes.push_back(merge_pieces(pieces, row));
    std::optional<Paired> paired;
    if (first[i].contains("difference_to_first")) {
        paired.emplace();
        for (std::size_t j = 0; j < parts.size(); ++j) {
            const json& mine = parts[j].doc.at("rows")[i];
            if (!mine.contains("difference_to_first"))
                refuse("cannot merge: " + parts[j].name + row + " has no difference to the first row");
            // Checked against the part's own rows, so the merged sums are those of the sessions.
            paired->merge(checked_paired(Reader(parts[j].name + row), mine, wholes.back().parts[j], wholes[0].parts[j]));
        }
    } else if (i > 0) {
        Reader(parts[0].name + row).fail("'difference_to_first' is missing");
    }
    return SweepRow{combination, run_document(wholes.back().config, wholes.back().tally, nullptr), paired};
}

json merged_sweep(const std::vector<MergePart>& parts, const PartsHeads& h, std::vector<Whole>& wholes) {
    const json& axes = Reader(parts[0].name).member(parts[0].doc, "sweep");
    const json& first = Reader(parts[0].name).member(parts[0].doc, "rows");
    check_sweep_shape(parts, axes, first);
    std::vector<SweepRow> rows;
    for (std::size_t i = 0; i < first.size(); ++i) rows.push_back(merged_row(parts, h, wholes, axes, i));
    return sweep_document(axes.get<std::vector<std::string>>(), rows, h.timing);
}

}  // namespace

json read_result_file(const std::string& path) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) refuse(path + " is a folder, not a results file");
    std::ifstream in(path, std::ios::binary);
    if (!in) refuse("cannot read " + path);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) refuse("cannot read " + path);
    check_depth(bytes, path);
    try {
        return json::parse(bytes);
    } catch (const json::parse_error& e) {
        refuse(path + " is not JSON: it goes wrong at byte " + std::to_string(e.byte) + " of " + std::to_string(bytes.size()));
    } catch (const json::exception&) {
        refuse(path + " is not JSON");
    }
}

Merged merge_parts(const std::vector<MergePart>& parts, bool allow_partial) {
    if (parts.empty()) refuse("nothing to merge");
    for (const MergePart& p : parts) check_document(Reader(p.name), p.doc);
    const bool sweep = parts[0].doc.contains("rows");
    const PartsHeads h = checked_heads(parts, sweep);
    Merged out;
    std::vector<Whole> wholes;
    out.doc = sweep ? merged_sweep(parts, h, wholes) : merged_run(parts, h, wholes);
    for (const Whole& w : wholes) {
        if (w.missing.empty()) continue;
        out.missing = missing_text(w.missing, w.config.at("sessions").get<std::int64_t>(), h.splits);
        out.covered = w.tally.sessions;
        out.sessions = w.config.at("sessions").get<std::int64_t>();
        break;
    }
    if (!out.missing.empty()) {
        if (!allow_partial) refuse("cannot merge: the results lack " + out.missing + "; merge it too, or pass --allow-partial");
        out.doc["partial"] = true;
    }
    return out;
}

void write_partial_line(std::ostream& out, const Merged& merged) {
    if (merged.missing.empty()) return;
    out << "Partial: " << merged.covered << " of " << merged.sessions << " sessions; the results lack " << merged.missing << "\n";
}

}  // namespace zarn::backtest
