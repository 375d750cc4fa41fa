#pragma once
// The ports implemented on the host's modules. Every operation is looked up afresh on the strategy
// module's namespace (`Tarvex`, `time`, `Live_Graph`, ...), exactly as a Python module's globals
// behave, so the host or a test can replace a module between two calls.

#include <string>

#include "adapters/frame/pacer.h"
#include "pyapi/pyapi.h"
#include "strategy/core/ports.h"

namespace zarn::adapters {

// The host values of one session, handed unchanged to every host operation.
struct HostSession {
    pyapi::handle module;
    pyapi::object casino, table, currency, version, to_addr, base_unit;
};

class HostTable final : public Table {
public:
    explicit HostTable(const HostSession& s) : s_(s) {}
    void find_best_combination(Money amount) override;
    bool next_chip(ChipCount& out) override;
    void click_at_base_unit(const Chip& chip, Money balance, Money initial_balance) override;
    Money add_stake(Money total, const Chip& chip, std::int64_t cnt, std::int64_t positions) override;
    void click_on_number(std::int64_t number) override;
    void click_on_the_wheel(std::int64_t center) override;
    void click_on_six(std::int64_t ds_index) override;
    void click_on_black() override;
    void click_at_undo() override;
    void adjust_length_section(std::int64_t length) override;
    void max_bets() override;
    bool within_max_bet(std::int64_t index, double stake) override;
    std::vector<double> base_unit_values() override;
    bool is_light() override;
    bool bet_time_closed() override;
    bool can_I_bet() override;
    std::int64_t result_check(std::int64_t k) override;

private:
    // is_light, bet_time_closed or can_I_bet: truth of operation(casino, table).
    bool poll(const pyapi::Name& operation);

    const HostSession& s_;
    pyapi::object answer_, items_;  // the last find_best_combination answer, then its items() iterator
    pyapi::object maxima_;          // the last max_bets answer
    // The session polls is_light, and can_I_bet with bet_time_closed, without pause. When the host's
    // operations are C functions no bytecode runs between the polls, so the polls themselves let the
    // host's other threads in and check for signals, as the planning loop does.
    Pacer polls_;
};

class HostServices final : public Services {
public:
    explicit HostServices(const HostSession& s);
    void mute() override;
    void speak_message() override;
    HostValue format_time(std::int64_t seconds) override;
    std::string formatted_date() override;
    void record_point(std::int64_t spin, Money balance) override;
    void graph_open(Money initial_balance) override;
    void graph_update(Money amount) override;
    void graph_run() override;
    void save_balances() override;
    void save_data(const std::string& formatted_date, Money initial_balance, Money goal, Money balance,
                   const std::string& outcome, const HostValue& total_time) override;
    void send_email(const std::string& outcome, Money initial_balance, Money balance, Money goal,
                    const HostValue& total_time) override;
    bool manual_results() override;
    std::int64_t ask_result() override;

private:
    const HostSession& s_;
    pyapi::object spins_, balances_;  // the same two lists for the whole session
    pyapi::object graph_;
};

class HostClock final : public Clock {
public:
    explicit HostClock(pyapi::handle module) : module_(module) {}
    void sleep(double seconds) override;
    double now() override;

private:
    pyapi::handle module_;
};

class HostLog final : public Log {
public:
    explicit HostLog(pyapi::handle module) : module_(module) {}
    void line(std::string_view text) override;

private:
    pyapi::handle module_;
};

// The support sender of the session report: the ZARN_SUPPORT_SENDER environment variable, read when
// the report is sent, or a placeholder that reaches nobody.
inline constexpr const char* kSupportSenderVariable = "ZARN_SUPPORT_SENDER";
inline constexpr const char* kSupportSenderDefault = "support@zarn-numbers.invalid";
std::string support_sender(pyapi::handle module);

}  // namespace zarn::adapters
