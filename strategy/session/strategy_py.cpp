// ZARN_Numbers_Strategy: binds the host's arguments and runs one live session.

#include <array>

#include "strategy/frame/entries.h"
#include "strategy/frame/entry.h"

namespace zarn::frame {

namespace {
// The eleven names the host's arguments bind to, in positional order; bind_arguments fills the
// slot of `a` with the same index, whether an argument came by position or by keyword.
constexpr std::array<const char*, 11> kStrategyParams = {"casino", "table", "currency", "base_unit",
                                                         "initial_balance", "goal", "max_loss", "number",
                                                         "to_addr", "version", "liveStats"};
}

// The arguments arrive in vectorcall form (an array, a count and a tuple of keyword names).
// Binding runs before the NotImplementedError is raised, so binding is the only work this entry
// does.
PyObject* ZARN_Numbers_Strategy(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return entry("ZARN_Numbers_Strategy", [&]() -> pyapi::object {
        std::array<PyObject*, kStrategyParams.size()> a{};
        pyapi::bind_arguments("ZARN_Numbers_Strategy", kStrategyParams, kStrategyParams.size(), args, nargs, kwnames, a);
        pyapi::raise(PyExc_NotImplementedError, "ZARN_Numbers_Strategy is not built yet");
    });
}

}  // namespace zarn::frame
