#pragma once
// The live session from the table's first call to its report: setup from the timing of the start
// on, the spin cycle, settlement and progression, and the end. The module's adapter binds the host's
// arguments, reads and normalises the five strategy parameters and prints the parameter line first.

#include <cstdint>
#include <string>
#include <vector>

#include "strategy/core/money.h"
#include "strategy/core/ports.h"

namespace zarn::session {

enum class DummyType { None, Black, SixDs };

struct Params {
    std::vector<Money> progression{Money::real(1.0), Money::real(2.0), Money::real(3.0), Money::real(4.0)};
    std::int64_t wait_n = 0;
    std::int64_t dummy_every = 0;
    DummyType dummy_type = DummyType::None;
    bool allow_intersection = false;
};

struct Args {
    Money base_unit_float = Money::real(1.0);  // float(base_unit): the stake per number of every reset
    Money initial_balance, goal, max_loss;     // as passed; the session rounds them to cents
    std::string table_name;                    // for the French zero rule; empty when the table is no text
    bool live_stats = false;
};

struct Ports {
    Table& table;
    Services& services;
    Clock& clock;
    Log& log;
};

// Runs the session to one of its exits and reports it; a failure ends it with no report.
void run(const Params& params, const Args& args, Ports& ports);

}  // namespace zarn::session
