#pragma once
// The only ways the core reaches the outside world. The module implements them on the host's
// modules; tests implement them with recording fakes; the simulated host is just another host.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "strategy/core/failure.h"
#include "strategy/core/money.h"

namespace zarn {

// A host object the core never reads (a chip object, a rendered duration): carried through and handed
// back to the host as the very same object.
using HostValue = std::shared_ptr<void>;

struct Chip {
    std::optional<Money> value;   // empty when the host's chip is not a number the core can count with
    HostValue host;               // the host's own chip object; empty for a chip the core made up
    bool own_arithmetic = false;  // its value is an int or float of the host's own kind, whose
                                  // bu * cnt the host works out (Table::add_stake)
};

struct ChipCount {
    Chip chip;
    std::int64_t count = 0;
};

using ChipCounts = std::vector<ChipCount>;

class Table {
public:
    virtual ~Table() = default;
    // find_best_combination(casino, table, currency, amount, version): the call alone, so that a failure
    // here is the call's own. Its answer is then read with next_chip.
    virtual void find_best_combination(Money amount) = 0;
    // The next (chip value, count) item of the last answer's items(), in the host's order; false after
    // the last. An answer that cannot be read that way fails here, as any host error does.
    virtual bool next_chip(ChipCount& out) = 0;
    virtual void click_at_base_unit(const Chip& chip, Money balance, Money initial_balance) = 0;
    // total + bu * cnt * positions (bu * cnt alone when positions is 1), added up as the host's numbers
    // add up, for a chip with no value or with its own arithmetic. A table whose chips are plain
    // numbers never gets here.
    virtual Money add_stake(Money total, const Chip& chip, std::int64_t cnt, std::int64_t positions) {
        (void)total, (void)chip, (void)cnt, (void)positions;
        throw CoreError(ErrorKind::TypeError, "unsupported operand type(s) for *: chip value that is not a number and 'int'");
    }
    virtual void click_on_number(std::int64_t number) = 0;
    virtual void click_on_the_wheel(std::int64_t center) = 0;
    virtual void click_on_six(std::int64_t ds_index) = 0;
    virtual void click_on_black() = 0;
    virtual void click_at_undo() = 0;  // with balance=0, initial_balance=0 by keyword
    virtual void adjust_length_section(std::int64_t length) = 0;
    // max_bets(casino, table), asked afresh before every test of a stake; the answer is kept for
    // within_max_bet.
    virtual void max_bets() = 0;
    // stake <= the kept answer[index] (indexed as MAX_INDEX says), compared as the interpreter compares a
    // float with whatever number the host gave.
    virtual bool within_max_bet(std::int64_t index, double stake) = 0;
    // float() of every chip that get_base_units(casino, table, currency) yields, in order.
    virtual std::vector<double> base_unit_values() = 0;
    virtual bool is_light() = 0;
    virtual bool bet_time_closed() = 0;
    virtual bool can_I_bet() = 0;
    // normalize_result(result_check(casino, table, k)): -1 when the host's value is unreadable.
    virtual std::int64_t result_check(std::int64_t k) = 0;
};

class Services {
public:
    virtual ~Services() = default;
    virtual void mute() = 0;
    virtual void speak_message() = 0;
    virtual HostValue format_time(std::int64_t seconds) = 0;
    // The local date as "%d/%m/%Y".
    virtual std::string formatted_date() = 0;

    // The session's graph points. The host keeps the same two lists for the whole session.
    virtual void record_point(std::int64_t spin, Money balance) = 0;
    // LiveGraph("Live Stats", label, icon, initial_balance), its first update_graph with [0] and
    // [initial_balance], then keep_alive().
    virtual void graph_open(Money initial_balance) = 0;
    // update_graph(label, spins, balances, amount), then keep_alive().
    virtual void graph_update(Money amount) = 0;
    virtual void graph_run() = 0;

    // save_balance(spins), then save_balance(balances).
    virtual void save_balances() = 0;
    virtual void save_data(const std::string& formatted_date, Money initial_balance, Money goal, Money balance,
                           const std::string& outcome, const HostValue& total_time) = 0;
    virtual void send_email(const std::string& outcome, Money initial_balance, Money balance, Money goal,
                            const HostValue& total_time) = 0;

    // The module's `test` switch, read afresh each time: true means results are typed in by hand.
    virtual bool manual_results() = 0;
    // int() of the text typed into the result dialog; a failed conversion propagates.
    virtual std::int64_t ask_result() = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual void sleep(double seconds) = 0;
    virtual double now() = 0;  // wall-clock seconds, as time.time()
};

class Log {
public:
    virtual ~Log() = default;
    virtual void line(std::string_view text) = 0;
    // false when nobody listens: the core then formats nothing.
    virtual bool enabled() const { return true; }
};

}  // namespace zarn
