// The planning entry points: ZARN_Numbers_Simulator, ZARN_Numbers_Percentage and
// ZARN_Numbers_Optimal_Base_Unit.

#include <array>

#include "strategy/frame/entries.h"
#include "strategy/frame/entry.h"

namespace zarn::frame {

namespace {
// Parameter names in slot order; each entry sizes its argument array from its list, so there is
// one slot per name.
constexpr std::array<const char*, 4> kSimulatorParams = {"base_unit", "initial_balance", "goal", "max_loss"};
constexpr std::array<const char*, 6> kPercentageParams = {"base_unit", "initial_balance", "goal",
                                                          "max_loss",  "username",        "quiet"};
constexpr std::array<const char*, 7> kOptimalParams = {"casino", "table",    "currency", "initial_balance",
                                                       "goal",   "max_loss", "username"};
}  // namespace

PyObject* ZARN_Numbers_Simulator(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The lambda runs inside entry(), which is given the entry point's own name, the same name
    // that bind_arguments receives below.
    return entry("ZARN_Numbers_Simulator", [&]() -> pyapi::object {
        // Value-initialized, so every slot starts as a null pointer until bind_arguments writes to
        // it.
        std::array<PyObject*, kSimulatorParams.size()> a{};
        pyapi::bind_arguments("ZARN_Numbers_Simulator", kSimulatorParams, kSimulatorParams.size(), args, nargs, kwnames, a);
        pyapi::raise(PyExc_NotImplementedError, "ZARN_Numbers_Simulator is not built yet");
    });
}

PyObject* ZARN_Numbers_Percentage(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return entry("ZARN_Numbers_Percentage", [&]() -> pyapi::object {
        std::array<PyObject*, kPercentageParams.size()> a{};
        // Here the count passed is 5, one less than the six names, where the other two entries
        // pass their list's full size; the last name, quiet, is the one left outside that count.
        pyapi::bind_arguments("ZARN_Numbers_Percentage", kPercentageParams, 5, args, nargs, kwnames, a);
        pyapi::raise(PyExc_NotImplementedError, "ZARN_Numbers_Percentage is not built yet");
    });
}

// Binds seven named arguments, the only list here without base_unit.
PyObject* ZARN_Numbers_Optimal_Base_Unit(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames) {
    return entry("ZARN_Numbers_Optimal_Base_Unit", [&]() -> pyapi::object {
        std::array<PyObject*, kOptimalParams.size()> a{};
        pyapi::bind_arguments("ZARN_Numbers_Optimal_Base_Unit", kOptimalParams, kOptimalParams.size(), args, nargs,
                              kwnames, a);
        pyapi::raise(PyExc_NotImplementedError, "ZARN_Numbers_Optimal_Base_Unit is not built yet");
    });
}

}  // namespace zarn::frame
