#pragma once
// The run's statistics as counts, sums and histograms of whole numbers (cents, spins), so that adding
// them up in any order, over threads or over shards run on other machines, gives the same digits.
// Everything a report shows is derived from these in one place.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/engine/amount.h"
#include "backtest/engine/table_constants.h"
#include "strategy/session/session.h"

namespace zarn::backtest {

// A signed 128-bit sum, for sums of squares of cents that outgrow 64 bits. Portable: two halves. The
// sums a session adds are inline, as every session of a sweep adds several.
class Wide {
public:
    Wide() = default;
    static Wide of(std::int64_t v) {
        Wide w;
        w.lo_ = static_cast<std::uint64_t>(v);
        w.hi_ = v < 0 ? ~0ULL : 0ULL;
        return w;
    }
    static Wide product(std::int64_t a, std::int64_t b) {
#ifdef __SIZEOF_INT128__
        __extension__ using U128 = unsigned __int128;  // where the compiler has one; the halves elsewhere
        const U128 p = static_cast<U128>(magnitude(a)) * magnitude(b);
        Wide w;
        w.lo_ = static_cast<std::uint64_t>(p);
        w.hi_ = static_cast<std::uint64_t>(p >> 64);
        return (a < 0) != (b < 0) ? w.negated() : w;
#else
        return product_in_halves(a, b);
#endif
    }
    Wide& operator+=(const Wide& o) {
        const std::uint64_t lo = lo_ + o.lo_;
        hi_ += o.hi_ + (lo < lo_ ? 1 : 0);
        lo_ = lo;
        return *this;
    }
    // Exact or nothing: the sum or the product when it stays within 128 signed bits.
    std::optional<Wide> plus(const Wide& o) const {
        Wide w = *this;
        w += o;
        // Two's complement overflows only when both signs agree and the sum's differs.
        if (negative() == o.negative() && w.negative() != negative()) return std::nullopt;
        return w;
    }
    std::optional<Wide> times(std::int64_t k) const;
    bool is_negative() const { return negative(); }
    friend bool operator==(const Wide&, const Wide&) = default;
    double to_double() const;
    std::string str() const;
    static std::optional<Wide> parse(const std::string& text);

private:
    static std::uint64_t magnitude(std::int64_t v) {
        return v < 0 ? 0ULL - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    }
    static Wide product_in_halves(std::int64_t a, std::int64_t b);
    bool negative() const { return (hi_ >> 63) != 0; }
    Wide negated() const {
        Wide w;
        w.lo_ = ~lo_ + 1;
        w.hi_ = ~hi_ + (w.lo_ == 0 ? 1 : 0);
        return w;
    }
    std::uint64_t lo_ = 0, hi_ = 0;  // two's complement
};

// Counts per whole-number value (a cent, a spin): a histogram with bins one unit wide.
using Histogram = std::map<std::int64_t, std::int64_t>;

// Counts per value in a flat array over a window of values `step` apart (where a run's values fall),
// the rare value off it kept in a Histogram aside: the same counts, without a map's node per value.
class FlatHistogram {
public:
    FlatHistogram() = default;
    // The window [low, low + bins * step).
    FlatHistogram(std::int64_t low, std::int64_t step, std::size_t bins) : low_(low), step_(step), bins_(bins, 0) {}
    void add(std::int64_t v) {
        const std::uint64_t d = static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(low_);
        const std::uint64_t k = d / static_cast<std::uint64_t>(step_);
        if (k < bins_.size() && k * static_cast<std::uint64_t>(step_) == d) ++bins_[k];
        else ++spill_[v];
    }
    // Adds the counts to `h` and starts afresh.
    void move_into(Histogram& h);
    // Empty, over a new window, in the storage it has: a thread that plays one configuration after
    // another allocates none of it again.
    void refit(std::int64_t low, std::int64_t step, std::size_t bins);

private:
    std::int64_t low_ = 0, step_ = 1;
    std::vector<std::int64_t> bins_;
    Histogram spill_;
};

// The per-session histograms of a tally, while sessions are being added.
struct FlatHistograms {
    FlatHistogram net, spins_per_session, drawdown, losing_run;
};

// The smallest value with at least the share p (in percent) of the counts at or below it: the
// empirical distribution's inverse, so every quantile is a value some session really had.
std::optional<std::int64_t> quantile(const Histogram& h, std::int64_t total, int percent);

struct Interval {
    double low = 0.0, high = 0.0;
};
inline constexpr double kZ95 = 1.959963984540054;
// Wilson score interval of k successes out of n (n > 0), at 95 %.
Interval wilson(std::int64_t k, std::int64_t n);

// The record's outcomes, and a session the spin cap cut short.
enum class Category { Won, Lost, Tied, TableLimit, SpinCap };
inline constexpr std::array<const char*, 5> kCategoryNames = {session::outcome_name(session::Outcome::Won),
                                                              session::outcome_name(session::Outcome::Lost),
                                                              session::outcome_name(session::Outcome::Tied),
                                                              session::outcome_name(session::Outcome::TableLimit), "Spin Cap"};

// How a session ended, by the session's exits, indexed by session::exit_index (Exit::None: cut by the cap).
constexpr const char* exit_name(session::Exit e) {
    switch (e) {
        case session::Exit::None: break;
        case session::Exit::StopLossBeforeBet: return "stop-loss before a bet";
        case session::Exit::GoalBeforeBet: return "goal before a bet";
        case session::Exit::TableLimit: return "table limit";
        case session::Exit::MaxLoss: return "max loss";
        case session::Exit::Goal: return "goal";
    }
    return "spin cap";
}
inline constexpr std::array<const char*, session::kExitCount> kExitNames = [] {
    std::array<const char*, session::kExitCount> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = exit_name(static_cast<session::Exit>(i));
    return names;
}();
inline constexpr std::array<int, 7> kNetQuantiles = {1, 5, 25, 50, 75, 95, 99};

// A live table's pace, as the simulated host deals: its betting window and its spin, per result.
inline constexpr double kLiveSecondsPerSpin = kBetSeconds + kSpinSeconds;

// The payout check raises its alarm when the evidence against a correct table reaches 1 / this
// rate. Ville's inequality bounds how often that happens on a correct table, for any number of
// spins and any way the stakes depend on the past: at most this rate.
inline constexpr double kPayoutFalseAlarmRate = 1e-4;
// Each spin's return over its fair expectation, less 1, is summed in units of 2^-40.
inline constexpr double kPayoutScale = 1099511627776.0;

// What one session contributes.
struct SessionFigures {
    Category category = Category::Tied;
    std::size_t exit = 0;  // index into kExitNames
    Cents net = 0;         // the table's account at the end, less the opening balance
    std::int64_t spins = 0;
    Cents drawdown = 0;
    std::int64_t losing_run = 0;
    Cents difference = 0;  // the strategy's final balance less the table's account
};

struct Tally {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // session indices covered, [from, to)
    std::int64_t sessions = 0;
    std::array<std::int64_t, 5> outcomes{};
    std::array<std::int64_t, session::kExitCount> exits{};
    std::int64_t spins = 0;
    Wide net_sum, net_squares;
    Histogram net, spins_per_session, drawdown, losing_run;
    // Per outcome: the sessions that ended below their opening balance, and the sum of their nets.
    std::array<std::int64_t, 5> outcome_losing{};
    std::array<Wide, 5> outcome_net{};
    // Per result that met chips: staked s and returned r, for the return per unit staked and its spread.
    std::int64_t staked_spins = 0;
    Cents staked = 0, returned = 0, expected_x37 = 0;
    Wide staked_squares, returned_squares, cross;
    // x = r / E[r] - 1 per spin, E[r] what a fair wheel returns on the chips laid: its sum and sum of
    // squares in fixed point, for the payout check.
    Wide payout_x, payout_x_squares;
    std::int64_t sessions_differing = 0;
    Cents difference_total = 0;  // sum of |strategy - table| over the sessions
    std::array<std::int64_t, 6> findings{};
    // Sessions in which the table refused a bet for lack of funds: their record counts a bet never laid.
    std::int64_t short_of_funds = 0;
    bool overflowed = false;  // a spin's sum did not fit: the run cannot be counted

    // A run's sums are checked as they grow: one that would pass 64 (or 128) bits ends the run with
    // BadInput after the session that reached it, never with a sum that wrapped.
    void add(const SessionFigures& s);
    // The same, its histograms' counts into `flat` until move_into() adds them here.
    void add(const SessionFigures& s, FlatHistograms& flat);
    void take(FlatHistograms& flat);
    // e37: 37 times what a fair wheel returns on the chips laid (36 s when all lie on numbers). Called
    // within a session, where nothing may throw: a sum that would leave its range is noted, and
    // refused by add() or refuse_if_overflowed().
    void add_spin(Cents s, Cents r, Cents e37) { add_spins(s, r, e37, 1); }
    void add_spin(Cents s, Cents r) {
        // A stake too large for 36 times it is refused by the sums anyway; the payout check skips it.
        add_spin(s, r, s <= std::numeric_limits<Cents>::max() / 36 ? 36 * s : 0);
    }
    // n spins of the same (staked, returned, expected): exactly what n calls of add_spin add.
    void add_spins(Cents s, Cents r, Cents e37, std::int64_t n);
    void add_table(Cents expected_x37, const std::array<std::int64_t, 6>& findings);
    void refuse_if_overflowed() const;
    // add()'s sums and counts, all but the histograms; false when a sum would leave its range.
    bool add_sums(const SessionFigures& s);
    // The other covers other sessions; its ranges join ours. Throws BadInput when they
    // overlap or a sum would leave its range, leaving this tally as it was.
    void merge(const Tally& other);
};

// A histogram as [[value, count], ...] and back (a negative count is refused).
nlohmann::json histogram_json(const Histogram& h);
Histogram histogram_from(const nlohmann::json& j);

// The counts as JSON and back: exact, so a merged file gives the same digits as a whole run.
nlohmann::json counts_json(const Tally& t);
// The [from, to) index ranges a counts document covers; throws std::runtime_error, naming `what`
// ("session", "series"), on one that runs backwards, and json's own exceptions on another form.
std::vector<std::pair<std::int64_t, std::int64_t>> ranges_from_json(const nlohmann::json& ranges, const std::string& what);
Tally tally_from_json(const nlohmann::json& counts);  // throws std::runtime_error on a malformed file

// Every figure a report shows, derived from the counts alone.
nlohmann::json summary_json(const Tally& t);

// What happens to the player's money, first: the shares of sessions ending with a profit, a loss and
// even, the final balance, and the mean result per session, per 100 spins, per hour at a live
// table's pace and per unit staked. `opening` is the balance every session starts from.
nlohmann::json money_figures_json(const Tally& t, Cents opening);

// The evidence against a correct table (a mixture of test martingales); an alarm at 1 / rate.
struct PayoutCheck {
    double log_evidence = 0.0;  // natural log
    bool suspect = false;
    const char* direction = "";  // "pays less" or "pays more", when suspect
};
PayoutCheck payout_check(const Tally& t);

}  // namespace zarn::backtest
