/*
 * Simulates a roulette table in whole cents for a backtest. TableSetup::prepare checks the chips
 * and maxima and indexes them, and SimTable then plays the wheel's results against what the host
 * clicks. A chip is selected with click_at_base_unit and laid by a click_on_* call, which holds it
 * to a table maximum and to the balance. can_I_bet or show_result then draws the next number, pays
 * every spot, books the account and reopens betting. A refused click is recorded as a finding
 * rather than thrown, while any click once no spin is left throws TableClosed.
 */
#include "backtest/table.h"

#include <algorithm>

namespace zarn::backtest {

namespace {

// The table's own geometry, kept apart from the strategy's tables so the two cannot share a mistake.
constexpr std::array<std::uint8_t, 37> kWheelOrder = {0,  32, 15, 19, 4,  21, 2,  25, 17, 34, 6,  27, 13,
                                                      36, 11, 30, 8,  23, 10, 5,  24, 16, 33, 1,  20, 14,
                                                      31, 9,  22, 18, 29, 7,  28, 12, 35, 3,  26};
constexpr std::array<std::uint8_t, 18> kRed = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};

// Inverse of kWheelOrder, so kWheelAt[kWheelOrder[i]] == i: the pocket index click_on_the_wheel
// starts from.
constexpr std::array<int, 37> kWheelAt = [] {
    std::array<int, 37> at{};
    for (int i = 0; i < 37; ++i) at[kWheelOrder[static_cast<std::size_t>(i)]] = i;
    return at;
}();

// Every number from 1 to 36 that is not red is black; 0 stays false, so a zero never pays a black
// bet.
constexpr std::array<bool, 37> kBlack = [] {
    std::array<bool, 37> black{};
    for (int n = 1; n <= 36; ++n) black[static_cast<std::size_t>(n)] = true;
    for (auto r : kRed) black[r] = false;
    return black;
}();

// Gross return per unit staked, stake included: 35:1, 5:1, 1:1.
constexpr Cents kStraightReturn = 36;
constexpr Cents kSixLineReturn = 6;
constexpr Cents kEvenChanceReturn = 2;

// max_bets() entries the clicks are held to.
constexpr std::size_t kStraightUp = 0, kDoubleStreet = 4, kEvenChance = 6;

// Only an exact match of the table name turns on the half back on zero for black.
constexpr std::array<const char*, 2> kFrenchTables = {"French Roulette Gold", "French Roulette La Partage"};

// A fair wheel returns 36/37 of every chip whatever it is on; black at a French table also the half
// back on zero, in whole cents.
Cents expected_x37(bool black_at_french, Cents value) { return 36 * value + (black_at_french ? value / 2 : 0); }

CoreError value_error(std::string text) { return CoreError(ErrorKind::ValueError, std::move(text)); }

}  // namespace

// Returns empty when the setup can be played, else the first problem in plain words. SimTable
// reads by_value, limits and french, which are filled only here.
std::string TableSetup::prepare() {
    if (chips.empty()) return "the table needs at least one chip";
    by_value.clear();
    for (const Money& chip : chips) {
        const auto c = to_cents(chip);
        if (!c || !c->exact) return "every chip must be a whole number of cents, not " + chip.str();
        if (c->cents <= 0) return "every chip must be worth more than 0, not " + chip.str();
        // The last chip typed for a value is the one the table hands out.
        auto same = std::find_if(by_value.begin(), by_value.end(), [&](const auto& e) { return e.first == c->cents; });
        if (same != by_value.end()) same->second = chip;
        else by_value.emplace_back(c->cents, chip);
    }
    // Largest value first, the order the greedy split in find_best_combination depends on.
    std::sort(by_value.begin(), by_value.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < maxima.size(); ++i) {
        const auto c = to_cents(maxima[i]);
        if (!c || c->cents < 0 || !c->exact)
            return "every table maximum must be a whole number of cents, at least 0, not " + maxima[i].str();
        // limits[i] is maxima[i] in cents, indexed like max_bets(), and click checks stakes
        // against it.
        limits[i] = c->cents;
    }
    if (history < 0) return "the history must not be negative";
    if (max_spins < 1) return "the table must deal at least one spin";
    french = std::find(kFrenchTables.begin(), kFrenchTables.end(), name) != kFrenchTables.end();
    return {};
}

SimTable::SimTable(const TableSetup& setup, Wheel wheel, SpinSink* sink)
    : setup_(setup), wheel_(std::move(wheel)), sink_(sink) {
    account_.balance = setup.opening;
    since_undo_.reserve(64);
    // The history results are dealt before any bet and are never paid, so result_check can look
    // back at once; a wheel shorter than the history throws.
    for (std::int64_t i = 0; i < setup.history; ++i) {
        if (!wheel_.has_next()) throw value_error("the results do not even cover the table's history");
        history_[history_count_++ % kKept] = wheel_.next();
    }
    // A wheel with nothing left after the history starts closed, so the first click already
    // throws.
    closing_ = !spin_available();
}

// ---- time and results ---------------------------------------------------------------------------

bool SimTable::spin_available() const { return account_.spins < setup_.max_spins && wheel_.has_next(); }

void SimTable::refuse_when_closing() const {
    if (closing_) throw TableClosed();
}

// Closes betting without drawing; the stakes wait on the table for the next show_result.
bool SimTable::bet_time_closed() {
    refuse_when_closing();
    open_ = false;
    return true;
}

bool SimTable::can_I_bet() {
    // A host watching the screen waits for the next open window; the result that opens it is paid.
    if (!open_) show_result();
    return true;
}

void SimTable::show_result() {
    const int r = wheel_.next();
    history_[history_count_++ % kKept] = r;
    ++account_.spins;

    Cents back = numbers_[static_cast<std::size_t>(r)] * kStraightReturn;
    for (std::size_t k = 1; k <= 11; ++k) {
        // Six-line k covers 3k-2 .. 3k+3.
        if (static_cast<int>(3 * k) - 2 <= r && r <= static_cast<int>(3 * k) + 3) back += sixes_[k] * kSixLineReturn;
    }
    // At a French table a zero returns the half of the black stake that place() set aside in
    // black_half_; elsewhere zero loses it all.
    if (kBlack[static_cast<std::size_t>(r)]) back += black_ * kEvenChanceReturn;
    else if (r == 0 && setup_.french) back += black_half_;

    // A spin with nothing staked counts toward spins and history but not toward the staked,
    // returned or expected totals, and the sink never hears of it.
    if (in_play_ > 0) {
        account_.staked += in_play_;
        account_.returned += back;
        account_.expected_x37 += expected_in_play_x37_;
        if (sink_) sink_->spin(in_play_, back);
    }
    // Stakes already left the balance when placed, so only the gross return comes back here.
    account_.balance += back;
    numbers_.fill(0);
    sixes_.fill(0);
    black_ = black_half_ = in_play_ = expected_in_play_x37_ = 0;
    since_undo_.clear();
    open_ = true;
    closing_ = !spin_available();
}

std::int64_t SimTable::result_check(std::int64_t k) {
    // k = 1 is the latest result and 2 the one before it.
    if (k < 1 || static_cast<std::size_t>(k) > history_count_) return -1;  // nothing shown that far back
    if (static_cast<std::size_t>(k) > kKept) throw CoreError(ErrorKind::IndexError, "the table keeps 64 results");
    return history_[(history_count_ - static_cast<std::size_t>(k)) % kKept];
}

// Hands back every stake and clears it without a spin; the betting window stays as it was.
void SimTable::refund() {
    account_.balance += in_play_;
    numbers_.fill(0);
    sixes_.fill(0);
    black_ = black_half_ = in_play_ = expected_in_play_x37_ = 0;
    since_undo_.clear();
}

// ---- what the host reads --------------------------------------------------------------------------

ChipCounts SimTable::find_best_combination(Money amount) {
    // The amount in the fewest chips, largest first, or a ValueError when the chips cannot make it.
    const auto want = to_cents(amount);
    if (!want || want->cents <= 0) throw value_error("no chips make " + amount.str());
    if (!want->exact) throw value_error("the table's chips cannot make " + amount.str());
    ChipCounts out;
    Cents left = want->cents;
    for (const auto& [value, chip] : setup_.by_value) {
        // Greedy from the largest value down: with chips of 500 and 100 cents, 1200 becomes two
        // 500s and two 100s.
        const Cents count = left / value;
        if (count) {
            out.push_back(ChipCount{Chip{chip, nullptr}, count});
            left -= value * count;
        }
    }
    if (left) throw value_error("the table's chips cannot make " + amount.str());
    return out;
}

Table::Maxima SimTable::max_bets() {
    // The returned function captures this, so it must not be called after the table is gone.
    return [this](std::int64_t index) {
        if (index < 0 || index >= static_cast<std::int64_t>(setup_.maxima.size()))
            throw CoreError(ErrorKind::IndexError, "list index out of range");
        return setup_.maxima[static_cast<std::size_t>(index)];
    };
}

std::vector<double> SimTable::base_unit_values() {
    std::vector<double> out;
    out.reserve(setup_.chips.size());
    // In the order typed, duplicate values included, unlike by_value.
    for (const Money& c : setup_.chips) out.push_back(c.to_double());
    return out;
}

void SimTable::adjust_length_section(std::int64_t length) {
    // Only an odd length can center on the clicked number, with (length - 1) / 2 numbers on each
    // side.
    if (length < 1 || length > 37 || length % 2 == 0)
        throw value_error("the racetrack covers an odd count of 1 to 37 numbers, not " + std::to_string(length));
    section_length_ = length;
}

// ---- chips -----------------------------------------------------------------------------------------

void SimTable::click_at_base_unit(const Chip& chip, Money, Money) {
    refuse_when_closing();
    const auto value = chip.value ? to_cents(*chip.value) : std::nullopt;
    if (!value || value->cents <= 0 || !value->exact)
        throw value_error("there is no chip of " + (chip.value ? chip.value->str() : std::string("that kind")));
    const bool offered = std::any_of(setup_.by_value.begin(), setup_.by_value.end(),
                                     [&](const auto& e) { return e.first == value->cents; });
    // A chip that is not offered is recorded as a finding but is still selected, so later clicks
    // lay it.
    if (!offered) find(Finding::ChipNotOffered);
    selected_ = true;
    selected_value_ = value->cents;
}

void SimTable::click_on_number(std::int64_t number) {
    if (number < 0 || number > 36) throw value_error("click_on_number: " + std::to_string(number) + " is not a number on this wheel");
    const auto n = static_cast<std::uint8_t>(number);
    click(&n, 1, Spot::Number, kStraightUp);
}

void SimTable::click_on_the_wheel(std::int64_t center) {
    if (center < 0 || center > 36)
        throw value_error("click_on_the_wheel: " + std::to_string(center) + " is not a number on this wheel");
    std::array<std::uint8_t, 37> sector{};
    const std::int64_t half = (section_length_ - 1) / 2;
    const int at = kWheelAt[static_cast<std::size_t>(center)];
    // Wraps around the wheel: with length 5 and center 0 the indices run 35, 36, 0, 1, 2, giving
    // 3, 26, 0, 32, 15.
    for (std::int64_t off = -half, i = 0; off <= half; ++off, ++i)
        sector[static_cast<std::size_t>(i)] = kWheelOrder[static_cast<std::size_t>(((at + off) % 37 + 37) % 37)];
    click(sector.data(), static_cast<std::size_t>(section_length_), Spot::Number, kStraightUp);
}

void SimTable::click_on_six(std::int64_t ds_index) {
    if (ds_index < 1 || ds_index > 11)
        throw value_error("click_on_six: there is no six-line " + std::to_string(ds_index) + " (1 to 11)");
    const auto k = static_cast<std::uint8_t>(ds_index);
    click(&k, 1, Spot::Six, kDoubleStreet);
}

void SimTable::click_on_black() {
    // Black has a single spot, so on_spot ignores the key.
    const std::uint8_t none = 0;
    click(&none, 1, Spot::Black, kEvenChance);
}

Cents& SimTable::on_spot(Spot spot, std::uint8_t key) {
    switch (spot) {
        case Spot::Number: return numbers_[key];
        case Spot::Six: return sixes_[key];
        case Spot::Black: break;
    }
    return black_;
}

void SimTable::click(const std::uint8_t* keys, std::size_t count, Spot spot, std::size_t limit_kind) {
    refuse_when_closing();
    // A refused click returns after recording its finding and stakes nothing.
    if (!open_) return find(Finding::LateClick);
    if (!selected_) return find(Finding::NoChip);
    const Cents value = selected_value_;
    const Cents limit = setup_.limits[limit_kind];
    // Every spot is checked before any is placed, so a sector is laid whole or not at all: if one
    // of five numbers would pass its limit, none is laid.
    for (std::size_t i = 0; i < count; ++i)
        if (on_spot(spot, keys[i]) + value > limit) return find(Finding::OverLimit);
    // The balance must cover the whole sector at once: five numbers at 100 cents need 500.
    if (value * static_cast<Cents>(count) > account_.balance) return find(Finding::InsufficientFunds);
    for (std::size_t i = 0; i < count; ++i) place(spot, keys[i], value);
}

void SimTable::place(Spot spot, std::uint8_t key, Cents value) {
    on_spot(spot, key) += value;
    const bool half_back = spot == Spot::Black && setup_.french;
    // Half of an odd stake rounds down: 101 cents on black set aside 50 for a zero.
    if (half_back) black_half_ += value / 2;
    in_play_ += value;
    // Adds 36 times the value plus any half back: 100 cents on black at a French table add 3650,
    // an expected return of 3650/37, about 98.65 cents.
    expected_in_play_x37_ += expected_x37(half_back, value);
    account_.balance -= value;
    since_undo_.push_back(Placed{spot, key, value});
}

void SimTable::click_at_undo() {
    refuse_when_closing();
    if (!open_) {
        // Too late: the chips stay and meet the result.
        if (!since_undo_.empty()) find(Finding::LateUndo);
        since_undo_.clear();
        return;
    }
    // Takes back every chip placed since the last undo or result, restoring stakes, balance and
    // the expected total.
    for (const Placed& p : since_undo_) {
        on_spot(p.spot, p.key) -= p.value;
        const bool half_back = p.spot == Spot::Black && setup_.french;
        if (half_back) black_half_ -= p.value / 2;
        in_play_ -= p.value;
        expected_in_play_x37_ -= expected_x37(half_back, p.value);
        account_.balance += p.value;
    }
    since_undo_.clear();
}

}  // namespace zarn::backtest
