// ZARN_Numbers_Strategy: binds the host's arguments, takes the five strategy parameters from `number`
// or from the saved form (adapters/parameters/), and runs one live session on the host's modules.

#include <array>
#include <cstdint>
#include <vector>

#include "adapters/frame/convert.h"
#include "adapters/frame/entries.h"
#include "adapters/frame/entry.h"
#include "adapters/frame/host_ports.h"
#include "adapters/parameters/parameters.h"
#include "strategy/session/session.h"

namespace zarn::adapters {

namespace {

using pyapi::handle;
using pyapi::object;

// The arguments' positions, by their names in the entry point's description.
constexpr const pyapi::Signature& kSignature = entries::ZARN_Numbers_Strategy;
constexpr std::size_t casino = kSignature.index("casino"), table = kSignature.index("table"),
                      currency = kSignature.index("currency"), base_unit = kSignature.index("base_unit"),
                      initial_balance = kSignature.index("initial_balance"), goal = kSignature.index("goal"),
                      max_loss = kSignature.index("max_loss"), number = kSignature.index("number"),
                      to_addr = kSignature.index("to_addr"), version = kSignature.index("version"),
                      liveStats = kSignature.index("liveStats");

std::string french_check_name(handle t) {
    if (!PyUnicode_Check(t.ptr())) return {};
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(t.ptr(), &size);
    if (!text) {
        // Lone surrogates cannot spell either French table's name; anything else (memory) goes on.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) pyapi::throw_error();
        PyErr_Clear();
        return {};
    }
    return std::string(text, static_cast<std::size_t>(size));
}

// initial_balance + goal (sign +1) or initial_balance - max_loss (sign -1), as the engine works it out
// when both are ints: refused up front when it leaves 64 bits.
void check_limit(Money initial, Money limit, int sign, const char* what) {
    if (!initial.is_int() || !limit.is_int()) return;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const std::int64_t x = initial.int_value(), y = limit.int_value();
    const bool leaves = sign > 0 ? (y > 0 ? x > kMax - y : x < kMin - y) : (y < 0 ? x > kMax + y : x < kMin + y);
    if (leaves) pyapi::raise(PyExc_OverflowError, std::string(what) + " does not fit a 64-bit integer");
}

// float(base_unit); a refusal names the argument.
Money base_unit_float(handle value) {
    PyObject* f = PyNumber_Float(value.ptr());
    if (!f) {
        pyapi::error e;
        for (PyObject* kind : {PyExc_OverflowError, PyExc_ValueError, PyExc_TypeError}) {
            if (e.matches(kind)) pyapi::raise(kind, "base_unit: " + e.text());
        }
        throw std::move(e);
    }
    object unit = object::steal(f);
    return Money::real(PyFloat_AS_DOUBLE(unit.ptr()));
}

// The money values as the engine carries them, rounded to cents as setup rounds them, in its order.
// What it cannot carry is refused here, before the first host call, rather than in the middle of a
// session: a type it does not take, an int beyond 64 bits, and limits whose sums with the balance
// would leave that range.
session::Args money_args(handle initial, handle loss, handle goal_value, handle unit) {
    session::Args out;
    out.initial_balance = rounded_money(initial, "initial_balance");
    out.max_loss = rounded_money(loss, "max_loss");
    out.goal = rounded_money(goal_value, "goal");
    out.rounded = true;
    out.base_unit_float = base_unit_float(unit);
    check_limit(out.initial_balance, out.goal, +1, "initial_balance + goal");
    check_limit(out.initial_balance, out.max_loss, -1, "initial_balance - max_loss");
    return out;
}

}  // namespace

PyObject* ZARN_Numbers_Strategy(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return entry(module, kSignature, [&]() -> pyapi::object {
        const auto a = pyapi::bind<kSignature>(args, nargs, kwnames);

        const session::Params params = strategy_parameters(module, a[number]);

        const HostSession host{module,
                               object::borrow(a[casino]),
                               object::borrow(a[table]),
                               object::borrow(a[currency]),
                               object::borrow(a[version]),
                               object::borrow(a[to_addr]),
                               object::borrow(a[base_unit])};
        session::Args session_args = money_args(a[initial_balance], a[max_loss], a[goal], a[base_unit]);
        session_args.table_name = french_check_name(a[table]);
        session_args.live_stats = pyapi::truthy(a[liveStats]);

        HostTable host_table(host);
        HostServices services(host);
        HostClock clock(module);
        HostLog log(module);
        session::Ports ports{host_table, services, clock, log};
        session::run(params, session_args, ports);
        return pyapi::none();
    });
}

}  // namespace zarn::adapters
