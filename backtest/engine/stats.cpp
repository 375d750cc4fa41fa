/*
 * Accumulates a backtest run's figures and turns them into the report's JSON. Wide is a signed
 * 128-bit integer kept as two 64-bit halves; it holds the sums of squares and products that 64
 * bits cannot. A Tally takes each session through add, either straight into its histograms or into
 * FlatHistograms that take() later moves across, each kind of spin through add_spins and each
 * table through add_table. merge joins tallies of disjoint session ranges, and counts_json and
 * tally_from_json carry a tally between processes with the wide sums written as decimal text.
 * summary_json, payout_check and money_figures_json only read a finished tally.
 */
#include "backtest/engine/stats.h"

#include "backtest/engine/table.h"
#include "backtest/engine/wheel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace zarn::backtest {

using nlohmann::json;

// ---- Wide -------------------------------------------------------------------------------------------

namespace {

// The full 128-bit product of two 64-bit magnitudes, from 32-bit halves.
void multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& lo, std::uint64_t& hi) {
    // Schoolbook multiplication on 32-bit halves: each partial product of two halves is below
    // 2^64, so none of the four can wrap.
    const std::uint64_t a0 = a & 0xffffffffULL, a1 = a >> 32, b0 = b & 0xffffffffULL, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // Three terms each below 2^32 sum to less than 2^34, so mid cannot wrap; its bits above 32 are
    // the carry into the high word.
    const std::uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffULL) + (p10 & 0xffffffffULL);
    lo = (mid << 32) | (p00 & 0xffffffffULL);
    // Worked case: a = b = 2^32 gives a1 = b1 = 1 and everything else zero, so p11 = 1, mid = 0,
    // hi = 1 and lo = 0, which is 2^64.
    hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}

}  // namespace

// The product of the magnitudes is formed unsigned and negated at the end when exactly one factor
// is negative, so the sign never enters the halves' arithmetic.
Wide Wide::product_in_halves(std::int64_t a, std::int64_t b) {
    Wide w;
    multiply(magnitude(a), magnitude(b), w.lo_, w.hi_);
    return (a < 0) != (b < 0) ? w.negated() : w;
}

// Scales by k through the magnitudes, giving nullopt rather than a wrapped value when the product
// needs more than 127 bits.
std::optional<Wide> Wide::times(std::int64_t k) const {
    const bool neg = negative() != (k < 0);
    const Wide m = negative() ? negated() : *this;
    if (m.negative()) return std::nullopt;  // the most negative value has no magnitude
    std::uint64_t lo_lo = 0, lo_hi = 0, hi_lo = 0, hi_hi = 0;
    multiply(m.lo_, magnitude(k), lo_lo, lo_hi);
    // The magnitude is hi_ * 2^64 + lo_, so the product is lo_*k plus (hi_*k) shifted up a word;
    // hi_hi would land above bit 127.
    multiply(m.hi_, magnitude(k), hi_lo, hi_hi);
    Wide w;
    w.lo_ = lo_lo;
    w.hi_ = lo_hi + hi_lo;
    // Three ways to overflow: hi_*k spilling past the high word, the two high parts wrapping when
    // added (the sum then falls below lo_hi), or a magnitude reaching the sign bit.
    if (hi_hi != 0 || w.hi_ < lo_hi || w.negative()) return std::nullopt;
    return neg ? w.negated() : w;
}

// Both halves convert with rounding, so values beyond 2^53 come out approximate; that is enough
// for the means and spreads that use it.
double Wide::to_double() const {
    if (negative()) return -negated().to_double();
    return static_cast<double>(hi_) * 18446744073709551616.0 + static_cast<double>(lo_);
}

// Decimal digits by repeated long division by ten over four 32-bit limbs, most significant first,
// so the remainder carried between limbs stays below ten.
std::string Wide::str() const {
    if (negative()) return "-" + negated().str();
    // Divide by ten limb by limb, most significant first.
    std::uint32_t limbs[4] = {static_cast<std::uint32_t>(hi_ >> 32), static_cast<std::uint32_t>(hi_),
                              static_cast<std::uint32_t>(lo_ >> 32), static_cast<std::uint32_t>(lo_)};
    std::string digits;
    // Digits come out least significant first; for 123 the loop yields 3, 2, 1, and the reversal
    // at the end gives "123". A zero value still yields one digit, "0".
    for (;;) {
        std::uint64_t rest = 0;
        bool zero = true;
        for (auto& limb : limbs) {
            // rest is below 10, so cur is below 10 * 2^32 and fits 64 bits; the quotient then fits
            // back into 32 bits.
            const std::uint64_t cur = (rest << 32) | limb;
            limb = static_cast<std::uint32_t>(cur / 10);
            rest = cur % 10;
            zero = zero && limb == 0;
        }
        digits.push_back(static_cast<char>('0' + rest));
        // The loop stops once the quotient is all zero; the remainder just pushed is then the
        // leading digit.
        if (zero) break;
    }
    return std::string(digits.rbegin(), digits.rend());
}

// Reads an optional minus sign and 1 to 39 decimal digits; anything else, including a plus sign,
// spaces or an empty text, gives nullopt. Leading zeros count toward the 39.
std::optional<Wide> Wide::parse(const std::string& text) {
    const bool neg = !text.empty() && text[0] == '-';
    const std::size_t from = neg ? 1 : 0;
    // 39 digits cover every magnitude below 2^127; longer texts are refused before any arithmetic,
    // and a lone "-" is refused here as well.
    if (text.size() == from || text.size() - from > 39) return std::nullopt;
    Wide w;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        // w = w * 10 + digit, refusing anything beyond 127 bits of magnitude.
        if (w.hi_ > 0x0cccccccccccccccULL) return std::nullopt;
        std::uint64_t lo = 0, hi = 0;
        multiply(w.lo_, 10, lo, hi);
        // The carry hi from lo_ * 10 moves into the high word beside hi_ * 10; the bound just
        // above keeps hi_ * 10 from wrapping.
        w.hi_ = w.hi_ * 10 + hi;
        w.lo_ = lo;
        w += of(text[i] - '0');
        // A set sign bit means the magnitude has passed 2^127 - 1. The most negative value
        // therefore never parses, and "-0" gives zero.
        if (w.negative()) return std::nullopt;
    }
    return neg ? w.negated() : w;
}

// ---- distributions ----------------------------------------------------------------------------------

std::optional<std::int64_t> quantile(const Histogram& h, std::int64_t total, int percent) {
    // No sessions, no quantile: callers print null.
    if (total <= 0) return std::nullopt;
    // rank = ceil(p * n / 100), at least 1
    const std::int64_t rank = std::max<std::int64_t>(1, (percent * total + 99) / 100);
    std::int64_t seen = 0;
    // Walks the histogram from its lowest value, as extreme() treats it, adding counts until the
    // rank is reached.
    for (const auto& [value, count] : h) {
        seen += count;
        if (seen >= rank) return value;
    }
    // When the histogram holds fewer than total sessions, the rank is never reached and the
    // highest value stands in.
    return h.empty() ? std::nullopt : std::optional<std::int64_t>(h.rbegin()->first);
}

// Wilson score interval for a share k of n at z = kZ95; n must be positive, since p divides by it,
// and callers check this first.
Interval wilson(std::int64_t k, std::int64_t n) {
    const double nn = static_cast<double>(n), p = static_cast<double>(k) / nn, z2 = kZ95 * kZ95;
    const double denom = 1.0 + z2 / nn;
    const double centre = (p + z2 / (2.0 * nn)) / denom;
    const double half = kZ95 * std::sqrt(p * (1.0 - p) / nn + z2 / (4.0 * nn * nn)) / denom;
    // Clamped to [0, 1] because rounding can push an end slightly past a bound.
    Interval out{std::max(0.0, centre - half), std::min(1.0, centre + half)};
    // At k = 0 or k = n the formula's end is exactly the bound only in exact arithmetic, so the
    // bound is set outright.
    if (k == 0) out.low = 0.0;
    if (k == n) out.high = 1.0;
    return out;
}

// ---- the tally --------------------------------------------------------------------------------------

namespace {

// a += b unless it would leave 64 bits (all the run's sums are of non-negative parts).
bool grow(std::int64_t& a, std::int64_t b) {
    // Written as a test against the maximum rather than an addition, so the sum is never formed
    // when it would wrap; it relies on a and b not being negative.
    if (b > std::numeric_limits<std::int64_t>::max() - a) return false;
    a += b;
    return true;
}

bool grow(Wide& a, const Wide& b) {
    const auto s = a.plus(b);
    if (!s) return false;
    a = *s;
    return true;
}

// Throws BadInput naming how many sessions were counted, so the message points at sharding, where
// each shard's sums stay smaller.
[[noreturn]] void run_too_large(std::int64_t sessions) {
    throw BadInput("after " + std::to_string(sessions) +
                   " sessions the run's sums pass what they can hold: play it as shards (--shard K/N)");
}

}  // namespace

// Returns false when a sum would leave its width, or when the tally was already flagged, yet the
// counts are still updated; the callers decide when to throw.
bool Tally::add_sums(const SessionFigures& s) {
    // A flag left by add_spins makes the next session's add throw.
    bool ok = !overflowed;
    ++sessions;
    ++outcomes[static_cast<std::size_t>(s.category)];
    ++exits[s.exit];
    // grow comes before && ok so every sum is still attempted after an earlier one has failed.
    ok = grow(spins, s.spins) && ok;
    ok = grow(net_sum, Wide::of(s.net)) && ok;
    ok = grow(net_squares, Wide::product(s.net, s.net)) && ok;
    const std::size_t c = static_cast<std::size_t>(s.category);
    if (s.net < 0) ++outcome_losing[c];
    outcome_net[c] += Wide::of(s.net);
    if (s.difference != 0) {
        ++sessions_differing;
        // Only the size of a difference counts; a session differing by -5 and one by +5 add 10
        // between them.
        ok = grow(difference_total, s.difference < 0 ? -s.difference : s.difference) && ok;
    }
    return ok;
}

// The histograms are updated before the throw, so the tally already holds the session when
// BadInput leaves.
void Tally::add(const SessionFigures& s) {
    const bool ok = add_sums(s);
    ++net[s.net];
    ++spins_per_session[s.spins];
    ++drawdown[s.drawdown];
    ++losing_run[s.losing_run];
    if (!ok) run_too_large(sessions);
}

// The same as add, with the four histograms going to flat bins; they stay out of the Tally's maps
// until take() moves them.
void Tally::add(const SessionFigures& s, FlatHistograms& flat) {
    const bool ok = add_sums(s);
    flat.net.add(s.net);
    flat.spins_per_session.add(s.spins);
    flat.drawdown.add(s.drawdown);
    flat.losing_run.add(s.losing_run);
    if (!ok) run_too_large(sessions);
}

// Must run before the histograms are reported or merged, since until then the flat counts are
// missing from the maps.
void Tally::take(FlatHistograms& flat) {
    flat.net.move_into(net);
    flat.spins_per_session.move_into(spins_per_session);
    flat.drawdown.move_into(drawdown);
    flat.losing_run.move_into(losing_run);
}

// Bin k stands for the value low_ + k * step_: with low_ = -100 and step_ = 10, bin 3 goes to -70.
// Values kept in spill_ go across as they are.
void FlatHistogram::move_into(Histogram& h) {
    for (std::size_t k = 0; k < bins_.size(); ++k) {
        if (bins_[k] == 0) continue;
        h[low_ + static_cast<std::int64_t>(k) * step_] += bins_[k];
        // Bins and spill are emptied as they move, so the flat histogram can go on counting
        // without a value being counted twice.
        bins_[k] = 0;
    }
    for (const auto& [v, c] : spill_) h[v] += c;
    spill_.clear();
}

// Counts not yet moved are discarded here, so take() has to come before a refit.
void FlatHistogram::refit(std::int64_t low, std::int64_t step, std::size_t bins) {
    low_ = low;
    step_ = step;
    bins_.assign(bins, 0);
    spill_.clear();
}

// Adds n spins of one kind, each staking s, returning r and with expected return e37 / 37. A
// failure only sets overflowed; the throw waits for refuse_if_overflowed or the next add.
void Tally::add_spins(Cents s, Cents r, Cents e37, std::int64_t n) {
    bool ok = true;
    if (e37 > 0) {
        // Rounded once per kind of spin, so n spins of a kind add the same digits however they come.
        const double x = 37.0 * static_cast<double>(r) / static_cast<double>(e37) - 1.0;
        // Fixed point at kPayoutScale, rounded before being multiplied by n; each spin's share is
        // therefore off by at most half a unit, which payout_check allows for.
        ok = grow(payout_x, Wide::product(n, std::llround(x * kPayoutScale))) && ok;
        ok = grow(payout_x_squares, Wide::product(n, std::llround(x * x * kPayoutScale))) && ok;
    }
    const auto times = [&](Cents v, Cents& out) {
        // n * v would pass 64 bits exactly when n exceeds the maximum divided by |v|; the division
        // keeps the product from being formed.
        if (v != 0 && n > std::numeric_limits<std::int64_t>::max() / (v < 0 ? -v : v)) return false;
        out = n * v;
        return true;
    };
    Cents ns = 0, nr = 0;
    ok = times(s, ns) && times(r, nr) && ok;
    // From here a failure skips the remaining sums, while the payout sums above have already been
    // added.
    ok = ok && grow(staked_spins, n);
    ok = ok && grow(staked, ns);
    ok = ok && grow(returned, nr);
    // ns * s is n * s^2, the spins' squared stakes; cross below is n * s * r in the same way.
    ok = ok && grow(staked_squares, Wide::product(ns, s));
    ok = ok && grow(returned_squares, Wide::product(nr, r));
    ok = ok && grow(cross, Wide::product(ns, r));
    if (!ok) overflowed = true;
}

void Tally::refuse_if_overflowed() const {
    if (overflowed) run_too_large(sessions);
}

// Adds the table's expected return and its six finding counts. short_of_funds grows by one for
// each call that reports any InsufficientFunds finding, however many it reports.
void Tally::add_table(Cents expected, const std::array<std::int64_t, 6>& found) {
    bool ok = grow(expected_x37, expected);
    for (std::size_t i = 0; i < findings.size(); ++i) ok = grow(findings[i], found[i]) && ok;
    if (found[static_cast<std::size_t>(Finding::InsufficientFunds)] > 0) ok = grow(short_of_funds, 1) && ok;
    if (!ok) run_too_large(sessions);
}

namespace {

// Sums that must not wrap: a merge of hostile files is refused rather than added up wrong.
[[noreturn]] void out_of_range(const char* what) {
    throw BadInput(std::string("the ") + what + " add up beyond what 64 bits hold");
}

// Unlike grow, both signs are checked, since merged files can carry any value.
std::int64_t sum64(std::int64_t a, std::int64_t b, const char* what) {
    if ((b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) ||
        (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b))
        out_of_range(what);
    return a + b;
}

Wide sum128(const Wide& a, const Wide& b, const char* what) {
    const auto s = a.plus(b);
    if (!s) throw BadInput(std::string("the ") + what + " add up beyond what 128 bits hold");
    return *s;
}

template <std::size_t N>
std::array<std::int64_t, N> sum_each(const std::array<std::int64_t, N>& a, const std::array<std::int64_t, N>& b,
                                     const char* what) {
    std::array<std::int64_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = sum64(a[i], b[i], what);
    return out;
}

// Checked before anything is added, so a refusal leaves the histogram whole; adding is in place, since
// a replayed session merges its own small tally into the thread's.
void check_bins(const Histogram& to, const Histogram& from, const char* what) {
    for (const auto& [v, c] : from) {
        const auto at = to.find(v);
        if (at != to.end()) sum64(at->second, c, what);
    }
}

void add_bins(Histogram& to, const Histogram& from) {
    for (const auto& [v, c] : from) to[v] += c;
}

}  // namespace

// Ranges are half-open [first, second) session numbers. After sorting, any range starting before
// the previous one ends overlaps it.
void Tally::merge(const Tally& o) {
    // Everything is checked or summed aside first, so a refused merge changes nothing.
    std::vector<std::pair<std::int64_t, std::int64_t>> all = ranges;
    all.insert(all.end(), o.ranges.begin(), o.ranges.end());
    std::sort(all.begin(), all.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> joined;
    for (const auto& r : all) {
        // Worked example: [0,100) and [50,150) are refused as covering sessions 50 to 99.
        if (!joined.empty() && r.first < joined.back().second)
            throw BadInput("the results cover some sessions twice (sessions " + std::to_string(r.first) + " to " +
                           std::to_string(std::min(r.second, joined.back().second) - 1) + ")");
        // Adjacent ranges join: [0,100) and [100,200) become [0,200). Empty ranges are dropped.
        if (!joined.empty() && r.first == joined.back().second) joined.back().second = r.second;
        else if (r.first < r.second) joined.push_back(r);
    }
    check_bins(net, o.net, "net result counts");
    check_bins(spins_per_session, o.spins_per_session, "spin counts");
    check_bins(drawdown, o.drawdown, "drawdown counts");
    check_bins(losing_run, o.losing_run, "losing run counts");
    // Every sum goes into a fresh tally, so a throw from sum64 or sum128 leaves this one as it
    // was.
    Tally t;
    t.sessions = sum64(sessions, o.sessions, "sessions");
    t.outcomes = sum_each(outcomes, o.outcomes, "outcome counts");
    t.exits = sum_each(exits, o.exits, "exit counts");
    t.spins = sum64(spins, o.spins, "spins");
    t.net_sum = sum128(net_sum, o.net_sum, "net results");
    t.net_squares = sum128(net_squares, o.net_squares, "squares of the net results");
    t.staked_spins = sum64(staked_spins, o.staked_spins, "spins with a stake");
    t.staked = sum64(staked, o.staked, "amounts staked");
    t.returned = sum64(returned, o.returned, "amounts returned");
    t.expected_x37 = sum64(expected_x37, o.expected_x37, "expected returns");
    t.staked_squares = sum128(staked_squares, o.staked_squares, "squares of the stakes");
    t.returned_squares = sum128(returned_squares, o.returned_squares, "squares of the returns");
    t.cross = sum128(cross, o.cross, "stakes times returns");
    t.sessions_differing = sum64(sessions_differing, o.sessions_differing, "sessions differing");
    t.difference_total = sum64(difference_total, o.difference_total, "differences");
    t.findings = sum_each(findings, o.findings, "table findings");
    t.short_of_funds = sum64(short_of_funds, o.short_of_funds, "sessions short of funds");
    t.outcome_losing = sum_each(outcome_losing, o.outcome_losing, "losing sessions per outcome");
    for (std::size_t i = 0; i < outcome_net.size(); ++i)
        t.outcome_net[i] = sum128(outcome_net[i], o.outcome_net[i], "net results per outcome");
    t.payout_x = sum128(payout_x, o.payout_x, "payout check sums");
    t.payout_x_squares = sum128(payout_x_squares, o.payout_x_squares, "payout check squares");
    // Only allocation can fail below.
    add_bins(net, o.net);
    add_bins(spins_per_session, o.spins_per_session);
    add_bins(drawdown, o.drawdown);
    add_bins(losing_run, o.losing_run);
    // The histograms were added in place and swap into t, so they are not copied again.
    t.net.swap(net);
    t.spins_per_session.swap(spins_per_session);
    t.drawdown.swap(drawdown);
    t.losing_run.swap(losing_run);
    t.ranges = std::move(joined);
    // A flag from either side survives the merge, so the run is still refused later.
    t.overflowed = overflowed || o.overflowed;
    *this = std::move(t);
}

// ---- JSON of the counts ----------------------------------------------------------------------------

namespace {

Wide wide_from(const json& j) {
    // Wide sums are kept as decimal text because a JSON number holds no more than 64 bits. A value
    // that is not a string raises json::exception, which tally_from_json rewords.
    const auto w = Wide::parse(j.get<std::string>());
    if (!w) throw std::runtime_error("a sum that is no whole number: " + j.dump());
    return *w;
}

template <std::size_t N>
json named_counts(const std::array<std::int64_t, N>& counts, const std::array<const char*, N>& names) {
    json out = json::object();
    for (std::size_t i = 0; i < N; ++i) out[names[i]] = counts[i];
    return out;
}

template <std::size_t N>
std::array<std::int64_t, N> counts_from(const json& j, const std::array<const char*, N>& names) {
    std::array<std::int64_t, N> out{};
    // at() throws json::exception when a name is missing, so every category or exit must be
    // present; extra names are ignored.
    for (std::size_t i = 0; i < N; ++i) out[i] = j.at(names[i]).template get<std::int64_t>();
    return out;
}

json named_wides(const std::array<Wide, 5>& sums) {
    json out = json::object();
    for (std::size_t i = 0; i < sums.size(); ++i) out[kCategoryNames[i]] = sums[i].str();
    return out;
}

}  // namespace

// Pairs of [value, count] in the histogram's order.
json histogram_json(const Histogram& h) {
    json out = json::array();
    for (const auto& [v, c] : h) out.push_back(json::array({v, c}));
    return out;
}

Histogram histogram_from(const json& j) {
    Histogram h;
    for (const auto& e : j) {
        const std::int64_t count = e.at(1).get<std::int64_t>();
        if (count < 0) throw std::runtime_error("a negative count in a histogram");
        // A value listed twice has its counts added together rather than refused.
        h[e.at(0).get<std::int64_t>()] += count;
    }
    return h;
}

json counts_json(const Tally& t) {
    json ranges = json::array();
    for (const auto& [a, b] : t.ranges) ranges.push_back(json::array({a, b}));
    // The keys tally_from_json reads back, one for one; the cross sum is written as
    // "staked_times_returned", and overflowed is not written.
    return json{{"ranges", ranges},
                {"sessions", t.sessions},
                {"outcomes", named_counts(t.outcomes, kCategoryNames)},
                {"exits", named_counts(t.exits, kExitNames)},
                {"spins", t.spins},
                {"net_sum", t.net_sum.str()},
                {"net_squares", t.net_squares.str()},
                {"net", histogram_json(t.net)},
                {"spins_per_session", histogram_json(t.spins_per_session)},
                {"drawdown", histogram_json(t.drawdown)},
                {"losing_run", histogram_json(t.losing_run)},
                {"outcome_losing", named_counts(t.outcome_losing, kCategoryNames)},
                {"outcome_net", named_wides(t.outcome_net)},
                {"payout_x", t.payout_x.str()},
                {"payout_x_squares", t.payout_x_squares.str()},
                {"staked_spins", t.staked_spins},
                {"staked", t.staked},
                {"returned", t.returned},
                {"expected_x37", t.expected_x37},
                {"staked_squares", t.staked_squares.str()},
                {"returned_squares", t.returned_squares.str()},
                {"staked_times_returned", t.cross.str()},
                {"sessions_differing", t.sessions_differing},
                {"difference_total", t.difference_total},
                {"findings", named_counts(t.findings, kFindingNames)},
                {"short_of_funds", t.short_of_funds}};
}

std::vector<std::pair<std::int64_t, std::int64_t>> ranges_from_json(const json& ranges, const std::string& what) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& r : ranges) {
        const auto a = r.at(0).get<std::int64_t>(), b = r.at(1).get<std::int64_t>();
        // Each range must satisfy 0 <= first <= second; merge then checks the ranges against each
        // other.
        if (a < 0 || b < a) throw std::runtime_error("a " + what + " range that runs backwards");
        out.emplace_back(a, b);
    }
    return out;
}

Tally tally_from_json(const json& j) {
    // Checks keys, types and signs only. Whether the counts agree with each other, for instance
    // outcomes against sessions, is not checked here.
    try {
        Tally t;
        t.ranges = ranges_from_json(j.at("ranges"), "session");
        t.sessions = j.at("sessions").get<std::int64_t>();
        t.outcomes = counts_from(j.at("outcomes"), kCategoryNames);
        t.exits = counts_from(j.at("exits"), kExitNames);
        t.spins = j.at("spins").get<std::int64_t>();
        t.net_sum = wide_from(j.at("net_sum"));
        t.net_squares = wide_from(j.at("net_squares"));
        t.net = histogram_from(j.at("net"));
        t.spins_per_session = histogram_from(j.at("spins_per_session"));
        t.drawdown = histogram_from(j.at("drawdown"));
        t.losing_run = histogram_from(j.at("losing_run"));
        t.outcome_losing = counts_from(j.at("outcome_losing"), kCategoryNames);
        for (std::size_t i = 0; i < kCategoryNames.size(); ++i)
            t.outcome_net[i] = wide_from(j.at("outcome_net").at(kCategoryNames[i]));
        t.payout_x = wide_from(j.at("payout_x"));
        t.payout_x_squares = wide_from(j.at("payout_x_squares"));
        t.staked_spins = j.at("staked_spins").get<std::int64_t>();
        t.staked = j.at("staked").get<std::int64_t>();
        t.returned = j.at("returned").get<std::int64_t>();
        t.expected_x37 = j.at("expected_x37").get<std::int64_t>();
        t.staked_squares = wide_from(j.at("staked_squares"));
        t.returned_squares = wide_from(j.at("returned_squares"));
        t.cross = wide_from(j.at("staked_times_returned"));
        t.sessions_differing = j.at("sessions_differing").get<std::int64_t>();
        t.difference_total = j.at("difference_total").get<std::int64_t>();
        t.findings = counts_from(j.at("findings"), kFindingNames);
        t.short_of_funds = j.at("short_of_funds").get<std::int64_t>();
        return t;
    } catch (const json::exception& e) {
        // JSON errors become one runtime_error prefixed "malformed counts"; errors thrown by
        // wide_from and the other helpers pass through unchanged.
        throw std::runtime_error(std::string("malformed counts: ") + e.what());
    }
}

// ---- what the reports show -------------------------------------------------------------------------

namespace {

double sum_of(const Histogram& h) {
    Wide s;
    // Each value times its count in 128 bits, so a large histogram cannot wrap before the single
    // rounding to double.
    for (const auto& [v, c] : h) s += Wide::product(v, c);
    return s.to_double();
}

json maybe(std::optional<std::int64_t> v) { return v ? json(*v) : json(nullptr); }

json quantiles_json(const Histogram& h, std::int64_t n, const int* percents, std::size_t count) {
    json out = json::object();
    for (std::size_t i = 0; i < count; ++i) out[std::to_string(percents[i])] = maybe(quantile(h, n, percents[i]));
    return out;
}

// Divides by the session count passed in, not by the histogram's own total.
json mean_of(const Histogram& h, std::int64_t n) { return n > 0 ? json(sum_of(h) / static_cast<double>(n)) : json(nullptr); }

json extreme(const Histogram& h, bool highest) {
    if (h.empty()) return nullptr;
    return highest ? h.rbegin()->first : h.begin()->first;
}

// Per outcome: its count and share with the share's interval, its losing sessions and mean net result.
json outcomes_json(const Tally& t) {
    // With no sessions, share and its interval are null, while counts, losing sessions and a null
    // mean are still printed.
    const std::int64_t n = t.sessions;
    const double nn = static_cast<double>(n);
    json outcomes = json::object();
    for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
        json o{{"count", t.outcomes[i]}};
        if (n > 0) {
            const Interval w = wilson(t.outcomes[i], n);
            o["share"] = static_cast<double>(t.outcomes[i]) / nn;
            o["low"] = w.low;
            o["high"] = w.high;
        } else {
            o["share"] = o["low"] = o["high"] = nullptr;
        }
        o["losing"] = t.outcome_losing[i];
        o["mean_net"] = t.outcomes[i] > 0 ? json(t.outcome_net[i].to_double() / static_cast<double>(t.outcomes[i]))
                                          : json(nullptr);
        outcomes[kCategoryNames[i]] = o;
    }
    return outcomes;
}

// What a unit staked returned, with its interval, beside what a fair table returns.
json return_json(const Tally& t) {
    json ret{{"realised", nullptr}, {"low", nullptr}, {"high", nullptr}, {"theory", nullptr}, {"within", nullptr}};
    if (t.staked > 0) {
        const double s = static_cast<double>(t.staked), r = static_cast<double>(t.returned);
        const double realised = r / s;
        const double theory = static_cast<double>(t.expected_x37) / (37.0 * s);
        // Spread of the spins' returns around realised x stake: sum (r_i - R s_i)^2.
        const double q = t.returned_squares.to_double() - 2.0 * realised * t.cross.to_double() +
                         realised * realised * t.staked_squares.to_double();
        const double half = kZ95 * std::sqrt(std::max(0.0, q)) / s;
        ret = {{"realised", realised},
               {"low", realised - half},
               {"high", realised + half},
               {"theory", theory},
               {"within", std::fabs(realised - theory) <= half}};
    }
    return ret;
}

}  // namespace

json summary_json(const Tally& t) {
    const std::int64_t n = t.sessions;
    const double nn = static_cast<double>(n);
    json out;
    out["sessions"] = n;
    out["spins"] = t.spins;
    out["staked"] = t.staked;
    out["returned"] = t.returned;

    out["outcomes"] = outcomes_json(t);
    out["exits"] = named_counts(t.exits, kExitNames);

    json net{{"mean", nullptr}, {"low", nullptr}, {"high", nullptr}};
    if (n > 0) {
        const double mean = t.net_sum.to_double() / nn;
        net["mean"] = mean;
        if (n > 1) {
            // Sample variance as (sum x^2 - (sum x)^2 / n) / (n - 1); with a single session there
            // is no spread, so the interval stays null.
            const double s2 = (t.net_squares.to_double() - t.net_sum.to_double() * mean) / (nn - 1.0);
            const double se = std::sqrt(std::max(0.0, s2) / nn);
            net["low"] = mean - kZ95 * se;
            net["high"] = mean + kZ95 * se;
        }
    }
    net["quantiles"] = quantiles_json(t.net, n, kNetQuantiles.data(), kNetQuantiles.size());
    net["worst"] = extreme(t.net, false);
    net["best"] = extreme(t.net, true);
    out["net"] = net;

    out["spins_per_session"] = {{"mean", mean_of(t.spins_per_session, n)},
                                {"quantiles", quantiles_json(t.spins_per_session, n, kNetQuantiles.data(), kNetQuantiles.size())},
                                {"most", extreme(t.spins_per_session, true)}};
    out["drawdown"] = {{"mean", mean_of(t.drawdown, n)},
                       {"q95", maybe(quantile(t.drawdown, n, 95))},
                       {"q99", maybe(quantile(t.drawdown, n, 99))},
                       {"worst", extreme(t.drawdown, true)}};
    out["longest_losing_run"] = {{"mean", mean_of(t.losing_run, n)}, {"worst", extreme(t.losing_run, true)}};

    out["return_per_unit"] = return_json(t);
    const PayoutCheck check = payout_check(t);
    out["payout_check"] = {{"spins", t.staked_spins},
                           {"log10_evidence", check.log_evidence / std::log(10.0)},
                           {"alarm_at_log10", -std::log10(kPayoutFalseAlarmRate)},
                           {"false_alarm_rate", kPayoutFalseAlarmRate},
                           {"suspect", check.suspect},
                           {"direction", check.suspect ? json(check.direction) : json(nullptr)}};
    out["table_check"] = {{"sessions_differing", t.sessions_differing},
                          {"total_difference", t.difference_total},
                          {"short_of_funds", t.short_of_funds}};
    out["table_findings"] = named_counts(t.findings, kFindingNames);
    return out;
}

// Under a correct table every spin's x = r / E[r] - 1 has mean 0 given everything before it, whatever
// the strategy staked, and x >= -1 (nothing comes back) and x <= 36 (all of it on the number that came
// up). For such increments and any fixed l in [0, 1), exp(l S - psi(l) Q) with S = sum y, Q = sum y^2,
// psi(l) = -log(1 - l) - l, is at most a product of (1 + l y) and so has mean at most 1 (y = x for a
// table that pays more, y = -x / 36 for one that pays less). The mean of those over a fixed grid of l,
// both ways, still has mean at most 1, and by Markov's inequality reaches 1 / rate at most with that
// rate. The fixed-point sums are moved by their largest rounding error the conservative way.
PayoutCheck payout_check(const Tally& t) {
    PayoutCheck out;
    // With nothing staked there is no evidence and the default result stands.
    if (t.staked_spins == 0) return out;
    // The rounding error is at most half a fixed-point unit per spin, so the sums move by that
    // many units.
    const double slack = static_cast<double>(t.staked_spins) * 0.5;
    const double s = t.payout_x.to_double(), q = t.payout_x_squares.to_double();
    const struct {
        double sum, squares;
        const char* direction;
    } ways[2] = {{(s + slack) / kPayoutScale, std::max(0.0, q - slack) / kPayoutScale, "pays more"},
                 {(-s + slack) / (36.0 * kPayoutScale), std::max(0.0, q - slack) / (1296.0 * kPayoutScale), "pays less"}};
    constexpr int kGrid = 30;  // l = 1/2, 1/4, ..., 2^-30
    std::vector<double> logs;
    double best = -1e300;
    for (const auto& w : ways) {
        for (int j = 1; j <= kGrid; ++j) {
            const double l = std::ldexp(1.0, -j);
            const double psi = -std::log1p(-l) - l;
            const double v = l * w.sum - psi * w.squares;
            logs.push_back(v);
            // direction is the way whose single grid term is largest, not a sum per way.
            if (v > best) {
                best = v;
                out.direction = w.direction;
            }
        }
    }
    double total = 0.0;
    // Log-sum-exp: subtracting best keeps every exp at most 1, so the mean of 60 terms cannot
    // overflow.
    for (double v : logs) total += std::exp(v - best);
    out.log_evidence = best + std::log(total / static_cast<double>(logs.size()));
    // Suspect when the mean reaches 1 / rate, the Markov bound from the comment above.
    out.suspect = out.log_evidence >= -std::log(kPayoutFalseAlarmRate);
    return out;
}

json money_figures_json(const Tally& t, Cents opening) {
    const std::int64_t n = t.sessions;
    const double nn = static_cast<double>(n);
    std::int64_t profit = 0, loss = 0, even = 0;
    // Profit, loss and even are counted from the net histogram, so flat counts must have been
    // taken first.
    for (const auto& [net, count] : t.net) (net > 0 ? profit : net < 0 ? loss : even) += count;
    auto share = [&](std::int64_t k) {
        if (n == 0) return json{{"count", k}, {"share", nullptr}, {"low", nullptr}, {"high", nullptr}};
        const Interval w = wilson(k, n);
        return json{{"count", k}, {"share", static_cast<double>(k) / nn}, {"low", w.low}, {"high", w.high}};
    };
    const double sum = t.net_sum.to_double();
    const auto median = quantile(t.net, n, 50);
    const double spins = static_cast<double>(t.spins);
    // Worked example: a summed net of -500 over 2000 spins gives per_100_spins = 100 * -500 / 2000
    // = -25.
    return {{"opening_balance", opening},
            {"profit", share(profit)},
            {"loss", share(loss)},
            {"even", share(even)},
            {"final_balance",
             {{"mean", n > 0 ? json(static_cast<double>(opening) + sum / nn) : json(nullptr)},
              {"median", median ? json(opening + *median) : json(nullptr)}}},
            {"per_session", n > 0 ? json(sum / nn) : json(nullptr)},
            {"per_100_spins", t.spins > 0 ? json(100.0 * sum / spins) : json(nullptr)},
            {"per_hour", t.spins > 0 ? json(3600.0 * sum / (spins * kLiveSecondsPerSpin)) : json(nullptr)},
            {"seconds_per_spin", kLiveSecondsPerSpin},
            {"per_unit_staked", t.staked > 0 ? json(sum / static_cast<double>(t.staked)) : json(nullptr)}};
}

}  // namespace zarn::backtest
