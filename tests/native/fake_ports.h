/*
 * Every fake writes its calls into the shared Journal, and most recording calls first ask Failures
 * whether that operation should throw now, so a scripted failure leaves no journal line for the
 * call it breaks. Answers come from Script queues or from replaceable std::function members. The
 * table's bet limits take effect only after max_bets() copies them.
 */
#pragma once
// Recording fakes of the core's ports. All of them write into one journal, so a test compares the
// whole conversation with the host, in order, as a short table of lines such as
//   "click_at_base_unit(1.0, 100.0, 100.0)", "click_on_the_wheel(6)", "sleep(0.05)", "log: [ZARN] ...".
// Answers are scripted per operation: a queue whose last entry repeats, or a function.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "strategy/core/failure.h"
#include "strategy/core/ports.h"

namespace zarn::testing {

using Journal = std::vector<std::string>;

// A failure the fake host raises: ordinary (an Exception) or an interrupt.
class FakeHostError final : public Failure {
public:
    FakeHostError(std::string text, bool ordinary) : text_(std::move(text)), ordinary_(ordinary) {}
    bool ordinary() const noexcept override { return ordinary_; }
    std::string text() const override { return text_; }
    // Appends in call order, so an error thrown inside nested operations lists the innermost name
    // first.
    void add_frame(const char* operation) override { frames.push_back(operation); }
    const char* what() const noexcept override { return text_.c_str(); }
    std::vector<std::string> frames;

private:
    std::string text_;
    bool ordinary_;
};

// A queue of answers: next() returns the front and pops it only while more remain, so the last
// answer repeats forever. For example, {true, false} gives true, false, false, and so on; an empty
// script gives T{}.
template <class T>
class Script {
public:
    Script() = default;
    explicit Script(T value) { queue_.push_back(std::move(value)); }
    Script& operator=(std::initializer_list<T> values) {
        queue_.assign(values.begin(), values.end());
        return *this;
    }
    void push(T value) { queue_.push_back(std::move(value)); }
    T next() {
        if (queue_.empty()) return T{};
        T v = queue_.front();
        if (queue_.size() > 1) queue_.pop_front();
        return v;
    }

private:
    std::deque<T> queue_;
};

inline std::string arg(Money m) { return m.str(); }
inline std::string arg(std::int64_t v) { return std::to_string(v); }
// Chips without a value print as <chip>.
inline std::string arg(const Chip& c) { return c.value ? c.value->str() : std::string("<chip>"); }

// Fails the named operation on its (after+1)-th call from now, once.
struct Failures {
    // Maps an operation name to the number of calls still to let pass and the error to throw;
    // failing an operation again replaces its pending entry.
    std::map<std::string, std::pair<int, std::shared_ptr<FakeHostError>>> pending;
    void fail(const std::string& op, std::string text, bool ordinary = true, int after = 0) {
        pending[op] = {after, std::make_shared<FakeHostError>(std::move(text), ordinary)};
    }
    void check(const std::string& op) {
        auto it = pending.find(op);
        if (it == pending.end()) return;
        // Post-decrement: with after = 2, the first two calls see 2 and 1 and pass, and the third
        // sees 0 and throws.
        if (it->second.first-- > 0) return;
        // Copied out before erase drops the map's only shared owner, then thrown, so each
        // scheduled failure fires once.
        FakeHostError e = *it->second.second;
        pending.erase(it);
        throw e;
    }
};

class FakeTable final : public Table {
public:
    explicit FakeTable(Journal& j, Failures& f) : j_(j), f_(f) {}

    // find_best_combination: by default one chip of the whole amount.
    std::function<ChipCounts(Money)> chips = [](Money amount) { return ChipCounts{{Chip{amount, nullptr}, 1}}; };
    // Seven bet limits of 1000.0, indexed by within_max_bet once max_bets() has copied them.
    std::vector<Money> maxima{Money::real(1000.0), Money::real(1000.0), Money::real(1000.0), Money::real(1000.0),
                              Money::real(1000.0), Money::real(1000.0), Money::real(1000.0)};
    std::function<std::vector<double>()> base_units = [] { return std::vector<double>{0.5, 1.0, 5.0}; };
    Script<bool> light{false}, closed{true}, can_bet{true};
    Script<std::int64_t> results{-1};
    bool record_queries = true;  // is_light, bet_time_closed, can_I_bet, result_check

    void find_best_combination(Money amount) override {
        rec("find_best_combination(" + arg(amount) + ")");
        answer_ = chips(amount);
        // Resetting the index makes next_chip replay this answer from its first chip.
        next_ = 0;
    }
    bool next_chip(ChipCount& out) override {
        // next_chip can be made to fail, but it leaves no journal line.
        f_.check("next_chip");
        if (next_ >= answer_.size()) return false;
        out = answer_[next_++];
        return true;
    }
    void click_at_base_unit(const Chip& chip, Money balance, Money initial_balance) override {
        rec("click_at_base_unit(" + arg(chip) + ", " + arg(balance) + ", " + arg(initial_balance) + ")");
    }
    void click_on_number(std::int64_t n) override { rec("click_on_number(" + arg(n) + ")"); }
    void click_on_the_wheel(std::int64_t c) override { rec("click_on_the_wheel(" + arg(c) + ")"); }
    void click_on_six(std::int64_t ds) override { rec("click_on_six(" + arg(ds) + ")"); }
    void click_on_black() override { rec("click_on_black()"); }
    void click_at_undo() override { rec("click_at_undo(balance=0, initial_balance=0)"); }
    void adjust_length_section(std::int64_t len) override { rec("adjust_length_section(" + arg(len) + ")"); }
    void max_bets() override {
        rec("max_bets()");
        asked_maxima_ = maxima;
    }
    // Reads the limits copied by the last max_bets(); before any such call the list is empty, and
    // every index raises IndexError with the interpreter's message.
    bool within_max_bet(std::int64_t i, double stake) override {
        if (i < 0 || static_cast<std::size_t>(i) >= asked_maxima_.size())
            throw CoreError(ErrorKind::IndexError, "list index out of range");
        return Money::real(stake) <= asked_maxima_[static_cast<std::size_t>(i)];
    }
    std::vector<double> base_unit_values() override {
        rec("get_base_units()");
        return base_units();
    }
    bool is_light() override { return query("is_light()", light.next()); }
    bool bet_time_closed() override { return query("bet_time_closed()", closed.next()); }
    bool can_I_bet() override { return query("can_I_bet()", can_bet.next()); }
    std::int64_t result_check(std::int64_t k) override {
        f_.check("result_check");
        // Like query(), except that the int answer is not appended to the line.
        if (record_queries) j_.push_back("result_check(" + arg(k) + ")");
        return results.next();
    }

private:
    // The operation name is the text before '(', so failures are keyed by plain names such as
    // "click_on_the_wheel"; checking before the push keeps a failed call out of the journal.
    void rec(std::string line) {
        const std::string op = line.substr(0, line.find('('));
        f_.check(op);
        j_.push_back(std::move(line));
    }
    bool query(const std::string& line, bool answer) {
        f_.check(line.substr(0, line.find('(')));
        // With record_queries off, the polling lines are hidden while their scripted answers and
        // failures still apply.
        if (record_queries) j_.push_back(line + " -> " + (answer ? "True" : "False"));
        return answer;
    }
    Journal& j_;
    Failures& f_;
    ChipCounts answer_;
    std::size_t next_ = 0;
    std::vector<Money> asked_maxima_;
};

class FakeServices final : public Services {
public:
    explicit FakeServices(Journal& j, Failures& f) : j_(j), f_(f) {}
    std::vector<std::int64_t> spins;
    std::vector<Money> balances;
    Script<bool> manual{false};
    Script<std::int64_t> typed{0};
    std::string date = "16/12/2026";
    bool record_points = true;

    void mute() override { rec("mute()"); }
    void speak_message() override { rec("speak_message()"); }
    // Returns "t" and the seconds as an opaque HostValue; save_data and send_email cast it back to
    // std::string, so their total_time must come from here.
    HostValue format_time(std::int64_t s) override {
        rec("format_time(" + arg(s) + ")");
        return std::make_shared<std::string>("t" + std::to_string(s));
    }
    std::string formatted_date() override { return date; }
    // The spin and balance lists fill even when record_points keeps the points out of the journal.
    void record_point(std::int64_t spin, Money balance) override {
        spins.push_back(spin);
        balances.push_back(balance);
        if (record_points) j_.push_back("point(" + arg(spin) + ", " + arg(balance) + ")");
    }
    void graph_open(Money ib) override { rec("graph_open(" + arg(ib) + ")"); }
    void graph_update(Money amount) override { rec("graph_update(" + arg(amount) + ")"); }
    void graph_run() override { rec("graph_run()"); }
    void save_balances() override { rec("save_balances()"); }
    void save_data(const std::string& date_text, Money ib, Money goal, Money balance, const std::string& outcome,
                   const HostValue& total_time) override {
        rec("save_data(" + date_text + ", " + arg(ib) + ", " + arg(goal) + ", " + arg(balance) + ", " + outcome + ", " +
            *static_cast<std::string*>(total_time.get()) + ")");
    }
    void send_email(const std::string& outcome, Money ib, Money balance, Money goal, const HostValue& total_time) override {
        rec("send_email(" + outcome + ", " + arg(ib) + ", " + arg(balance) + ", " + arg(goal) + ", " +
            *static_cast<std::string*>(total_time.get()) + ")");
    }
    bool manual_results() override { return manual.next(); }
    std::int64_t ask_result() override {
        rec("ask_result()");
        return typed.next();
    }

private:
    void rec(std::string line) {
        f_.check(line.substr(0, line.find('(')));
        j_.push_back(std::move(line));
    }
    Journal& j_;
    Failures& f_;
};

class FakeClock final : public Clock {
public:
    explicit FakeClock(Journal& j) : j_(j) {}
    double t = 1000.0;
    bool record = true;
    void sleep(double s) override {
        t += s;
        // Printed through Money so the seconds read as the interpreter prints a float, e.g.
        // "sleep(0.05)"; t advances so that now() sees the time slept.
        if (record) j_.push_back("sleep(" + Money::real(s).str() + ")");
    }
    double now() override { return t; }

private:
    Journal& j_;
};

class FakeLog final : public Log {
public:
    explicit FakeLog(Journal& j) : j_(j) {}
    std::vector<std::string> lines;
    void line(std::string_view text) override {
        lines.emplace_back(text);
        j_.push_back("log: " + std::string(text));
    }

private:
    Journal& j_;
};

// Everything a test needs, wired to one journal.
struct FakeHost {
    Journal journal;
    Failures failures;
    // Declared after journal and failures, which are built first and so already exist when the
    // fakes bind references to them.
    FakeTable table{journal, failures};
    FakeServices services{journal, failures};
    FakeClock clock{journal};
    FakeLog log{journal};
};

}  // namespace zarn::testing
