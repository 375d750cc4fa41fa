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

namespace zarn::frame {

namespace {

using pyapi::handle;
using pyapi::object;

constexpr std::array<const char*, 11> kStrategyParams = {"casino", "table", "currency", "base_unit",
                                                         "initial_balance", "goal", "max_loss", "number",
                                                         "to_addr", "version", "liveStats"};
enum Arg { casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr, version, liveStats };

std::string french_check_name(handle t) {
    if (!PyUnicode_Check(t.ptr())) return {};
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(t.ptr(), &size);
    if (!text) {
        // Lone surrogates cannot spell either French table's name.
        PyErr_Clear();
        return {};
    }
    return std::string(text, static_cast<std::size_t>(size));
}

}  // namespace

PyObject* ZARN_Numbers_Strategy(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return entry("ZARN_Numbers_Strategy", [&]() -> pyapi::object {
        std::array<PyObject*, kStrategyParams.size()> a{};
        pyapi::bind_arguments("ZARN_Numbers_Strategy", kStrategyParams, kStrategyParams.size(), args, nargs, kwnames, a);

        const session::Params params = strategy_parameters(module, a[number]);

        const HostSession host{module,
                               object::borrow(a[casino]),
                               object::borrow(a[table]),
                               object::borrow(a[currency]),
                               object::borrow(a[version]),
                               object::borrow(a[to_addr]),
                               object::borrow(a[base_unit])};
        // In the order the session's setup rounds and converts them.
        session::Args session_args;
        session_args.initial_balance = to_money(a[initial_balance], "initial_balance");
        session_args.max_loss = to_money(a[max_loss], "max_loss");
        session_args.goal = to_money(a[goal], "goal");
        object unit = pyapi::check(PyNumber_Float(a[base_unit]));
        session_args.base_unit_float = Money::real(PyFloat_AS_DOUBLE(unit.ptr()));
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

}  // namespace zarn::frame
