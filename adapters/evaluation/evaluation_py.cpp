// The planning entry points: ZARN_Numbers_Simulator, ZARN_Numbers_Percentage and
// ZARN_Numbers_Optimal_Base_Unit.

#include <array>

#include "adapters/evaluation/names.h"
#include "adapters/evaluation/percentage.h"
#include "adapters/evaluation/py_number.h"
#include "adapters/evaluation/simulation.h"
#include "adapters/frame/entries.h"
#include "adapters/frame/entry.h"
#include "adapters/frame/pacer.h"
#include "strategy/evaluation/simulator.h"

namespace zarn::adapters {

namespace {
namespace names = evaluation_names;
using pyapi::handle;
using pyapi::object;

object answer(bool yes) { return object::borrow(yes ? names::yes.get() : names::no.get()); }

// percentages[i]: the estimate of an admissible candidate, through the module's ZARN_Numbers_Percentage.
object estimate(handle module, const PercentageArgs& p, Pacer& pacer) {
    object percentage = pyapi::global(module, names::percentage);
    if (is_own(percentage, module, ZARN_Numbers_Percentage)) {
        return pyapi::from(
            as_entry(entries::ZARN_Numbers_Percentage.name, [&] { return adapters::percentage(module, p, true, pacer); }));
    }
    return parking_ended_thread([&] {
        return pyapi::call(percentage, {p.base_unit, p.initial_balance, p.goal, p.max_loss, p.username, Py_True});
    });
}
}  // namespace

PyObject* ZARN_Numbers_Simulator(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return entry(module, entries::ZARN_Numbers_Simulator, [&]() -> object {
        const auto a = pyapi::bind<entries::ZARN_Numbers_Simulator>(args, nargs, kwnames);
        Pacer pacer;
        Simulation simulation(module, pacer, a[0], a[1], a[2], a[3]);
        return answer(simulation.run());
    });
}

PyObject* ZARN_Numbers_Percentage(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return entry(module, entries::ZARN_Numbers_Percentage, [&]() -> object {
        const auto a = pyapi::bind<entries::ZARN_Numbers_Percentage>(args, nargs, kwnames);
        const bool quiet = a[5] && pyapi::truthy(a[5]);
        Pacer pacer;
        return pyapi::from(percentage(module, {a[0], a[1], a[2], a[3], a[4]}, quiet, pacer));
    });
}

PyObject* ZARN_Numbers_Optimal_Base_Unit(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return entry(module, entries::ZARN_Numbers_Optimal_Base_Unit, [&]() -> object {
        const auto a = pyapi::bind<entries::ZARN_Numbers_Optimal_Base_Unit>(args, nargs, kwnames);
        const handle casino = a[0], table = a[1], currency = a[2], initial_balance = a[3], goal = a[4], max_loss = a[5],
                     username = a[6];
        pyapi::print(module, "Please wait while calculating the optimal base unit ...");
        Pacer pacer;
        object percentages = pyapi::check(PyList_New(0));
        object base_units = pyapi::call(pyapi::getattr(pyapi::global(module, names::Tarvex), names::get_base_units),
                                        {casino, table, currency});
        pyapi::for_each(base_units, [&](handle base_unit) {
            pacer.tick();
            const bool admissible = evaluation::admissible(base_unit, initial_balance, goal, max_loss,
                                                           [](handle x, handle y) { return compare(x, y, Py_LE); });
            const object value = admissible ? estimate(module, {base_unit, initial_balance, goal, max_loss, username}, pacer)
                                            : pyapi::from(0.0);
            pyapi::check(PyList_Append(percentages.ptr(), value.ptr()));
        });
        object max_percentage = pyapi::call(pyapi::builtin(names::max), {percentages});
        object index = pyapi::call_method(percentages, names::index, {max_percentage});
        object chosen = pyapi::check(PyObject_GetItem(base_units.ptr(), index.ptr()));
        return pyapi::check(PyTuple_Pack(2, chosen.ptr(), max_percentage.ptr()));
    });
}

}  // namespace zarn::adapters
