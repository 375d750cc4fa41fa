#pragma once
// A simulated single-zero table behind the Table port, for sessions with no host and no interpreter.
// It keeps the player's money in its own account, built from the clicks alone: every chip clicked is
// taken from it, every undo gives the chips back, every result pays the chips at the table's odds.
// Clicks a real table would refuse are refused and counted as findings, never quietly booked.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "backtest/engine/amount.h"
#include "backtest/engine/table_constants.h"
#include "backtest/engine/wheel.h"
#include "strategy/core/failure.h"
#include "strategy/core/ports.h"
#include "strategy/wheel/tables.h"

namespace zarn::backtest {

enum class Finding { ChipNotOffered, LateClick, NoChip, OverLimit, InsufficientFunds, LateUndo };
inline constexpr std::array<const char*, 6> kFindingNames = {"chip-not-offered", "late-click",         "no-chip",
                                                             "over-limit",       "insufficient-funds", "late-undo"};

// The table's fixed make-up, shared by every session of a run.
struct TableSetup {
    std::string name;                                                   // the run's defaults are the command line's
    std::string currency;                                               // only for the reports, as the simulated host's table
    std::vector<Money> chips;                                           // as typed: an int chip stays an int
    std::array<Money, 7> maxima;                                        // max_bets(), in the host's order of bet kinds
    Cents opening = 0;                                                  // the player's money when the session sits down
    std::int64_t history = kDefaultHistory;                             // results shown before the session
    std::int64_t max_spins = std::numeric_limits<std::int64_t>::max();  // the table deals no more than this
    Cents straight_return = kStraightReturn;                            // per unit on a straight-up that wins, stake included;
                                                                        // other values only to test the payout check

    // Derived by prepare(): chip values in cents, largest first, and the limits in cents.
    std::vector<std::pair<Cents, Money>> by_value;
    std::array<Cents, 7> limits{};
    bool french = false;
    // Fills the derived values; the text of the first problem, or empty when the table can open.
    std::string prepare();
};

// The table ran out of spins to deal. Not an ordinary failure: no guard may take it for one.
class TableClosed final : public Failure {
public:
    bool ordinary() const noexcept override { return false; }
    std::string text() const override { return "the table has dealt its last spin"; }
    void add_frame(const char*) override {}
    const char* what() const noexcept override { return "the table has dealt its last spin"; }
};

// What the table's account saw over one session.
struct Account {
    Cents balance = 0;
    Cents staked = 0;        // chips that met a result
    Cents returned = 0;      // paid back on them, stakes included
    Cents expected_x37 = 0;  // 37 times what those chips return on average on a fair wheel
    std::int64_t spins = 0;  // results dealt
    Cents lowest = 0;        // the lowest the balance went while chips were laid
};

// Called with (staked, returned) of every result that met chips, for the run's statistics.
class SpinSink {
public:
    virtual ~SpinSink() = default;
    // expected_x37: 37 times what a fair wheel returns on those chips.
    virtual void spin(Cents staked, Cents returned, Cents expected_x37) = 0;
};

class SimTable final : public Table {
public:
    SimTable(const TableSetup& setup, Wheel wheel, SpinSink* sink = nullptr);

    void find_best_combination(Money amount) override;
    bool next_chip(ChipCount& out) override;
    void click_at_base_unit(const Chip& chip, Money balance, Money initial_balance) override;
    void click_on_number(std::int64_t number) override;
    void click_on_the_wheel(std::int64_t center) override;
    void click_on_six(std::int64_t ds_index) override;
    void click_on_black() override;
    void click_at_undo() override;
    void adjust_length_section(std::int64_t length) override;
    void max_bets() override {}
    bool within_max_bet(std::int64_t index, double stake) override;
    std::vector<double> base_unit_values() override;
    bool is_light() override { return false; }
    bool bet_time_closed() override;
    bool can_I_bet() override;
    std::int64_t result_check(std::int64_t k) override;

    const Account& account() const { return account_; }
    const std::array<std::int64_t, 6>& findings() const { return findings_; }
    // The newest result dealt (-1 before the first).
    int last_result() const { return history_count_ ? history_[(history_count_ - 1) % kKept] : -1; }
    // Chips still down (the table closed under them) go back to the player.
    void refund();
    // The table as it stands (its history and racetrack length), with a fresh account of `funds`,
    // nothing down, no chip in hand and no findings, dealing from `wheel`: a compiled plan tries one
    // pass at a time on it.
    void restart(Wheel wheel, Cents funds);

private:
    enum class Spot : std::uint8_t { Number, Sector, Six, Black };
    // One accepted click: a number, a racetrack sector (its centre and length), a six-line or black.
    struct Placed {
        Spot spot;
        std::uint8_t key;
        std::uint8_t length;
        Cents value;
    };
    static constexpr std::size_t kKept = 64;

    void refuse_when_closing() const;
    bool spin_available() const;
    void show_result();
    void find(Finding f) { ++findings_[static_cast<std::size_t>(f)]; }
    // One click: the positions it stakes, each with the selected chip, all or nothing.
    void click(Placed what, std::size_t limit_kind);
    // Puts the click's chips down (sign 1) or takes them back (sign -1).
    void book(const Placed& p, Cents sign);
    void clear_layout();

    const TableSetup& setup_;
    Wheel wheel_;
    SpinSink* sink_;
    Account account_;
    std::array<std::int64_t, 6> findings_{};

    std::array<int, kKept> history_{};
    std::size_t history_count_ = 0;
    bool open_ = true;
    bool closing_ = false;
    std::int64_t section_length_ = 5;  // what the racetrack covers before the session sets it
    bool selected_ = false;
    Cents selected_value_ = 0;
    std::optional<Money> selected_chip_;

    // What lies on the layout now, by spot, and the chips the next undo takes back.
    std::array<Cents, wheel::kNumbers> numbers_{};
    Cents most_on_a_number_ = 0;  // at least what the fullest number holds: most clicks need no closer look
    std::array<Cents, 12> sixes_{};
    bool sixes_used_ = false;
    Cents black_ = 0;
    Cents black_half_ = 0;  // the half each black chip gets back on zero at a French table, a split cent kept
    Cents in_play_ = 0;
    Cents expected_in_play_x37_ = 0;
    std::vector<Placed> since_undo_;
    // The last decomposition asked for, read item by item.
    ChipCounts answer_;
    std::size_t answer_at_ = 0;
    std::optional<Money> answered_;  // the amount answer_ makes up, asked again as often as not
};

}  // namespace zarn::backtest
