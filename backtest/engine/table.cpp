/*
 * Simulates a roulette table for a strategy's host to drive. TableSetup::prepare turns the typed
 * chips and maxima into cents and must run before a SimTable is built from it. The SimTable deals
 * results from a Wheel into a ring of recent results and books clicks on numbers, racetrack
 * sectors, six-lines and black into per-spot cents, taking each booking from the balance at once.
 * A closed betting window is settled by the next can_I_bet, through show_result, which pays the
 * layout, updates the account, reports the spin to the sink and clears the layout. Misuse is
 * counted as a finding rather than thrown, and TableClosed is thrown once no spin remains.
 */
#include "backtest/engine/table.h"

#include <algorithm>
#include <span>

#include "backtest/engine/table_constants.h"
#include "strategy/wheel/tables.h"

namespace zarn::backtest {

// The simulated table declares its French tables and the strategy knows its own: two homes on purpose,
// so the simulation checks the strategy rather than repeating it, held to one list here.
static_assert(std::equal(kFrenchTables.begin(), kFrenchTables.end(), zarn::wheel::FRENCH_TABLES.begin(),
                         zarn::wheel::FRENCH_TABLES.end()),
              "simhost/simulated_table.json and strategy/wheel/tables.h name different French tables");

namespace {

// The pocket count as an int, so wheel positions can be taken modulo it with signed offsets.
constexpr int kCount = static_cast<int>(wheel::kNumbers);

// The table's own geometry, kept apart from the strategy's tables so the two cannot share a mistake.
constexpr std::array<std::uint8_t, wheel::kNumbers> kWheelOrder = {0,  32, 15, 19, 4,  21, 2,  25, 17, 34, 6, 27, 13,
                                                                   36, 11, 30, 8,  23, 10, 5,  24, 16, 33, 1, 20, 14,
                                                                   31, 9,  22, 18, 29, 7,  28, 12, 35, 3,  26};
// Used only to build kBlack.
constexpr std::array<std::uint8_t, 18> kRed = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};

// The inverse of kWheelOrder, from pocket number to wheel position: kWheelAt[32] is 1 and
// kWheelAt[0] is 0.
constexpr std::array<int, wheel::kNumbers> kWheelAt = [] {
    std::array<int, wheel::kNumbers> at{};
    for (int i = 0; i < kCount; ++i) at[kWheelOrder[static_cast<std::size_t>(i)]] = i;
    return at;
}();

// Black is every number from 1 to 36 that is not red, so zero is neither black nor red.
constexpr std::array<bool, wheel::kNumbers> kBlack = [] {
    std::array<bool, wheel::kNumbers> black{};
    for (int n = 1; n <= 36; ++n) black[static_cast<std::size_t>(n)] = true;
    for (auto r : kRed) black[r] = false;
    return black;
}();

// The racetrack sector of every odd length around every centre, in wheel order.
struct Sectors {
    // Only the first 2 * half + 1 entries of a row are filled; a sector of odd length L is read at
    // [L / 2]. The 19 rows cover lengths 1 to 37.
    std::array<std::array<std::array<std::uint8_t, wheel::kNumbers>, wheel::kNumbers>, 19> numbers{};  // [length / 2][centre]
};
constexpr Sectors kSectors = [] {
    Sectors s{};
    // Each sector walks from half positions before the centre to half after it. The double modulo
    // wraps negative offsets: half 4 around 0 reads positions 33 to 36 and then 0 to 4, which
    // gives 12, 35, 3, 26, 0, 32, 15, 19, 4.
    for (int half = 0; half <= 18; ++half)
        for (int centre = 0; centre < kCount; ++centre)
            for (int off = -half, i = 0; off <= half; ++off, ++i)
                s.numbers[static_cast<std::size_t>(half)][static_cast<std::size_t>(centre)][static_cast<std::size_t>(i)] =
                    kWheelOrder[static_cast<std::size_t>(((kWheelAt[static_cast<std::size_t>(centre)] + off) % kCount + kCount) %
                                                         kCount)];
    return s;
}();
// The sector of nine around 0 runs from 12 to 4, with 0 at its middle index 4.
static_assert(kSectors.numbers[4][0][0] == 12 && kSectors.numbers[4][0][4] == 0 && kSectors.numbers[4][0][8] == 4);

// max_bets() entries the clicks are held to.
constexpr std::size_t kStraightUp = 0, kDoubleStreet = 4, kEvenChance = 6;

static_assert(kMaximaKinds.size() == std::tuple_size_v<decltype(TableSetup::maxima)>, "one maximum per bet kind");

// A fair wheel returns 36/37 of every chip whatever it is on; black at a French table also the half
// back on zero, in whole cents.
Cents expected_x37(bool black_at_french, Cents value) { return 36 * value + (black_at_french ? value / 2 : 0); }

CoreError value_error(std::string text) { return CoreError(ErrorKind::ValueError, std::move(text)); }

}  // namespace

// Returns an empty string on success and the first problem found otherwise. It fills by_value,
// limits and french, which the SimTable reads.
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
    // Largest first, as find_best_combination's greedy pass takes each value in this order.
    std::sort(by_value.begin(), by_value.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // limits holds the maxima in cents with the same indices; a maximum of 0 is accepted.
    for (std::size_t i = 0; i < maxima.size(); ++i) {
        const auto c = to_cents(maxima[i]);
        if (!c || c->cents < 0 || !c->exact)
            return "every table maximum must be a whole number of cents, at least 0, not " + maxima[i].str();
        limits[i] = c->cents;
    }
    if (history < 0) return "the history must not be negative";
    if (max_spins < 1) return "the table must deal at least one spin";
    // Only a table named in kFrenchTables gives half of a black stake back on zero.
    french = std::find(kFrenchTables.begin(), kFrenchTables.end(), name) != kFrenchTables.end();
    return {};
}

// The wheel's first `history` results fill the ring before any play, so result_check has something
// to read. They count as no spin and pay nothing.
SimTable::SimTable(const TableSetup& setup, Wheel wheel, SpinSink* sink) : setup_(setup), wheel_(std::move(wheel)), sink_(sink) {
    account_.balance = account_.lowest = setup.opening;
    since_undo_.reserve(64);
    answer_.reserve(setup.by_value.size());
    for (std::int64_t i = 0; i < setup.history; ++i) {
        if (!wheel_.has_next()) throw value_error("the results do not even cover the table's history");
        // history_count_ keeps growing while the slot wraps modulo kKept, so the ring holds the
        // latest kKept results.
        history_[history_count_++ % kKept] = wheel_.next();
    }
    // Computed after the history is taken, since that history used up results of the wheel.
    closing_ = !spin_available();
}

// ---- time and results ---------------------------------------------------------------------------

bool SimTable::spin_available() const { return account_.spins < setup_.max_spins && wheel_.has_next(); }

// Every click, undo and bet_time_closed calls this first, so no spot or finding changes once the
// table is closing.
void SimTable::refuse_when_closing() const {
    if (closing_) throw TableClosed();
}

// Only closes the window; the result is dealt by the next can_I_bet.
bool SimTable::bet_time_closed() {
    refuse_when_closing();
    open_ = false;
    return true;
}

// Always true: when the window is closed it first deals and settles a result, which reopens the
// window.
bool SimTable::can_I_bet() {
    // A host watching the screen waits for the next open window; the result that opens it is paid.
    if (!open_) show_result();
    return true;
}

// The stakes were already taken from the balance when booked, so only the return is added here. A
// layout with nothing in play still counts a spin and updates the history.
void SimTable::show_result() {
    const int r = wheel_.next();
    history_[history_count_++ % kKept] = r;
    ++account_.spins;
    if (in_play_ > 0) {
        // Sector chips lie in numbers_ too, so one product pays straight-ups and sectors alike.
        Cents back = numbers_[static_cast<std::size_t>(r)] * setup_.straight_return;
        if (r >= 1) {
            // Six-line k covers 3k-2 .. 3k+3: r lies in those with k from (r-1)/3 to (r+2)/3, within 1..11.
            for (int k = std::max(1, (r - 1) / 3); k <= std::min(11, (r + 2) / 3); ++k)
                if (3 * k - 2 <= r && r <= 3 * k + 3) back += sixes_[static_cast<std::size_t>(k)] * kSixLineReturn;
        }
        // black_half_ was summed per booked chip, value / 2 rounded down, so on zero it is
        // returned as it stands.
        if (kBlack[static_cast<std::size_t>(r)]) back += black_ * kEvenChanceReturn;
        else if (r == 0 && setup_.french) back += black_half_;
        account_.staked += in_play_;
        account_.returned += back;
        account_.expected_x37 += expected_in_play_x37_;
        account_.balance += back;
        // The sink gets the same stake, return and 37-times expectation that Tally::add_spin
        // takes.
        if (sink_) sink_->spin(in_play_, back, expected_in_play_x37_);
        clear_layout();
    }
    // An undo reaches only chips laid since the last result.
    since_undo_.clear();
    open_ = true;
    // Rechecked after this spin is counted, so the spin that reaches max_spins makes the next
    // click throw.
    closing_ = !spin_available();
}

// sixes_ is cleared only when a six-line was booked since the last clear.
void SimTable::clear_layout() {
    numbers_.fill(0);
    most_on_a_number_ = 0;
    if (sixes_used_) sixes_.fill(0);
    sixes_used_ = false;
    black_ = black_half_ = in_play_ = expected_in_play_x37_ = 0;
}

// k = 1 is the latest result: with history_count_ 70, it reads slot 69 % 64 = 5. It returns -1
// when fewer than k results were shown.
std::int64_t SimTable::result_check(std::int64_t k) {
    if (k < 1 || static_cast<std::size_t>(k) > history_count_) return -1;  // nothing shown that far back
    if (static_cast<std::size_t>(k) > kKept) throw CoreError(ErrorKind::IndexError, "the table keeps 64 results");
    return history_[(history_count_ - static_cast<std::size_t>(k)) % kKept];
}

// A new session on the same table. history_, history_count_ and section_length_ are kept, so
// earlier results stay readable.
void SimTable::restart(Wheel wheel, Cents funds) {
    wheel_ = std::move(wheel);
    account_ = Account{};
    account_.balance = account_.lowest = funds;
    findings_.fill(0);
    clear_layout();
    since_undo_.clear();
    open_ = true;
    closing_ = !spin_available();
    selected_ = false;
    selected_chip_.reset();
    answered_.reset();
    answer_.clear();
    answer_at_ = 0;
}

// Gives the chips in play back. staked, returned and lowest are left as they were.
void SimTable::refund() {
    account_.balance += in_play_;
    clear_layout();
    since_undo_.clear();
}

// ---- what the host reads --------------------------------------------------------------------------

void SimTable::find_best_combination(Money amount) {
    // The amount in the fewest chips, largest first, or a ValueError when the chips cannot make it.
    answer_at_ = 0;
    // The same amount as the last answer reuses it; answer_at_ was rewound above, so next_chip
    // starts over. Comparing is_int() first keeps an integer and a real amount apart.
    if (answered_ && answered_->is_int() == amount.is_int() && *answered_ == amount) return;
    answered_.reset();
    answer_.clear();
    const auto want = to_cents(amount);
    if (!want || !(amount > Money::integer(0))) throw value_error("no chips make " + amount.str());
    // Less than half a cent rounds to none, and is still more than the chips can make.
    if (!want->exact || want->cents <= 0) throw value_error("the table's chips cannot make " + amount.str());
    Cents left = want->cents;
    // Chips 500, 200 and 100 with 700 wanted: one of 500 leaves 200, then one of 200 leaves 0, and
    // no 100 is taken.
    for (const auto& [value, chip] : setup_.by_value) {
        const Cents count = left / value;
        if (count) {
            answer_.push_back(ChipCount{Chip{chip, nullptr}, count});
            left -= value * count;
        }
    }
    // A remainder refuses the amount as a whole, with no partial answer left for next_chip.
    if (left) {
        answer_.clear();
        throw value_error("the table's chips cannot make " + amount.str());
    }
    // Set only on success, so a refused amount is worked out again the next time.
    answered_ = amount;
}

// Hands out the current answer one chip value per call, and returns false after the last.
bool SimTable::next_chip(ChipCount& out) {
    if (answer_at_ >= answer_.size()) return false;
    out = answer_[answer_at_++];
    return true;
}

// Compares against the typed Money maxima, not the cent limits that click uses.
bool SimTable::within_max_bet(std::int64_t index, double stake) {
    if (index < 0 || index >= static_cast<std::int64_t>(setup_.maxima.size()))
        throw CoreError(ErrorKind::IndexError, "list index out of range");
    return Money::real(stake) <= setup_.maxima[static_cast<std::size_t>(index)];
}

// The chips as typed, duplicates and order included, not by_value.
std::vector<double> SimTable::base_unit_values() {
    std::vector<double> out;
    out.reserve(setup_.chips.size());
    for (const Money& c : setup_.chips) out.push_back(c.to_double());
    return out;
}

void SimTable::adjust_length_section(std::int64_t length) {
    if (length < 1 || length > kCount || length % 2 == 0)
        throw value_error("the racetrack covers an odd count of 1 to 37 numbers, not " + std::to_string(length));
    // Read by every later click_on_the_wheel as the sector's length.
    section_length_ = length;
}

// ---- chips -----------------------------------------------------------------------------------------

void SimTable::click_at_base_unit(const Chip& chip, Money, Money) {
    // Checked before the shortcut below, so even a repeated selection throws once the table is
    // closing.
    refuse_when_closing();
    // The same chip as last time, as often as not.
    if (selected_ && chip.value && selected_chip_ && chip.value->is_int() == selected_chip_->is_int() &&
        *chip.value == *selected_chip_)
        return;
    const auto value = chip.value ? to_cents(*chip.value) : std::nullopt;
    if (!value || value->cents <= 0 || !value->exact)
        throw value_error("there is no chip of " + (chip.value ? chip.value->str() : std::string("that kind")));
    // A chip the table does not offer is noted as a finding but still selected, and play goes on
    // with its value.
    const bool offered = std::any_of(setup_.by_value.begin(), setup_.by_value.end(),
                                     [&](const auto& e) { return e.first == value->cents; });
    if (!offered) find(Finding::ChipNotOffered);
    selected_ = true;
    selected_value_ = value->cents;
    selected_chip_ = chip.value;
}

void SimTable::click_on_number(std::int64_t number) {
    if (number < 0 || number > 36)
        throw value_error("click_on_number: " + std::to_string(number) + " is not a number on this wheel");
    // One chip on one number, held to the straight-up maximum.
    click(Placed{Spot::Number, static_cast<std::uint8_t>(number), 1, 0}, kStraightUp);
}

void SimTable::click_on_the_wheel(std::int64_t center) {
    if (center < 0 || center > 36)
        throw value_error("click_on_the_wheel: " + std::to_string(center) + " is not a number on this wheel");
    // A sector is a straight-up on each of its section_length_ numbers, each held to the
    // straight-up maximum.
    click(Placed{Spot::Sector, static_cast<std::uint8_t>(center), static_cast<std::uint8_t>(section_length_), 0}, kStraightUp);
}

void SimTable::click_on_six(std::int64_t ds_index) {
    if (ds_index < 1 || ds_index > 11)
        throw value_error("click_on_six: there is no six-line " + std::to_string(ds_index) + " (1 to 11)");
    click(Placed{Spot::Six, static_cast<std::uint8_t>(ds_index), 1, 0}, kDoubleStreet);
}

void SimTable::click_on_black() { click(Placed{Spot::Black, 0, 1, 0}, kEvenChance); }

// Each refusal below records its finding and places nothing; only the closing check throws.
void SimTable::click(Placed what, std::size_t limit_kind) {
    refuse_when_closing();
    if (!open_) return find(Finding::LateClick);
    if (!selected_) return find(Finding::NoChip);
    what.value = selected_value_;
    // With a maximum of 1000 and a 200 chip, a spot holding 900 is over, since 900 > 800. A chip
    // larger than the maximum makes the limit negative, which even an empty spot exceeds.
    const Cents limit = setup_.limits[limit_kind] - what.value;  // what a position may already hold
    bool over = false;
    switch (what.spot) {
        case Spot::Number: over = numbers_[what.key] > limit; break;
        case Spot::Sector:
            // most_on_a_number_ bounds every number from above; when the bound is within the
            // limit, no number in the sector can exceed it and the scan is skipped.
            if (most_on_a_number_ <= limit) break;
            for (std::uint8_t n : std::span(kSectors.numbers[what.length / 2][what.key].data(), what.length))
                over = over || numbers_[n] > limit;
            break;
        case Spot::Six: over = sixes_[what.key] > limit; break;
        case Spot::Black: over = black_ > limit; break;
    }
    if (over) return find(Finding::OverLimit);
    // A sector costs one chip per number: length 5 with a 100 chip needs 500 in the balance.
    if (what.value * what.length > account_.balance) return find(Finding::InsufficientFunds);
    book(what, 1);
    // Recorded so click_at_undo can book it again with sign -1.
    since_undo_.push_back(what);
}

// sign is 1 to place and -1 to undo; balance, in_play_ and the expectation move together either
// way.
void SimTable::book(const Placed& p, Cents sign) {
    const Cents v = sign * p.value;
    switch (p.spot) {
        case Spot::Number:
            numbers_[p.key] += v;
            // Only grows, even on an undo, so it stays an upper bound rather than the exact most.
            most_on_a_number_ = std::max(most_on_a_number_, numbers_[p.key]);
            break;
        case Spot::Sector:
            for (std::uint8_t n : std::span(kSectors.numbers[p.length / 2][p.key].data(), p.length)) numbers_[n] += v;
            // Each of its numbers gains one chip, so the fullest holds at most one chip more; an undo
            // leaves the bound as it is, still a bound.
            if (v > 0) most_on_a_number_ += v;
            break;
        case Spot::Six:
            sixes_[p.key] += v;
            sixes_used_ = true;
            break;
        case Spot::Black:
            black_ += v;
            // Half a chip rounded down per chip: a 5-cent chip adds 2.
            if (setup_.french) black_half_ += sign * (p.value / 2);
            break;
    }
    const Cents chips = v * p.length;
    const bool half_back = p.spot == Spot::Black && setup_.french;
    in_play_ += chips;
    expected_in_play_x37_ += sign * p.length * expected_x37(half_back, p.value);
    account_.balance -= chips;
    // lowest keeps the minimum balance ever reached; an undo or refund raises balance but not
    // lowest.
    account_.lowest = std::min(account_.lowest, account_.balance);
}

// While the window is open, every click since the last undo or result is taken back. After it
// closes, a LateUndo is counted only when such clicks exist.
void SimTable::click_at_undo() {
    refuse_when_closing();
    if (!open_) {
        // Too late: the chips stay and meet the result.
        if (!since_undo_.empty()) find(Finding::LateUndo);
        since_undo_.clear();
        return;
    }
    for (const Placed& p : since_undo_) book(p, -1);
    since_undo_.clear();
}

}  // namespace zarn::backtest
