#pragma once
// The clock, log and services of a table nobody watches: sessions played natively (the backtester,
// the tests that count what a pass allocates) need no sound, no graph, no records and no pauses. None of
// them allocates.

#include <string>
#include <string_view>

#include "strategy/core/ports.h"

namespace zarn {

class NoClock final : public Clock {
public:
    void sleep(double) override {}
    double now() override { return 0.0; }
};

class NoLog final : public Log {
public:
    void line(std::string_view) override {}
    bool enabled() const override { return false; }
};

class SilentServices : public Services {
public:
    void mute() override {}
    void speak_message() override {}
    HostValue format_time(std::int64_t) override { return nullptr; }
    std::string formatted_date() override { return {}; }
    void record_point(std::int64_t, Money) override {}
    void graph_open(Money) override {}
    void graph_update(Money) override {}
    void graph_run() override {}
    void save_balances() override {}
    void save_data(const std::string&, Money, Money, Money, const std::string&, const HostValue&) override {}
    void send_email(const std::string&, Money, Money, Money, const HostValue&) override {}
    bool manual_results() override { return false; }
    std::int64_t ask_result() override { return -1; }
};

}  // namespace zarn
