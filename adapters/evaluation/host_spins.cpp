/*
 * Decides whether a spin result wins, and finds the Percentages.spin_wheel callable that
 * HostSpins::operator() calls on each draw. wins_by_comparison is the slow path for any result
 * that is not an exact compact int: an exact float is checked by its value, and anything else is
 * checked through interpreter equality. look_up resolves Percentages in the module dict and then
 * spin_wheel in that module's dict. It caches the function only after both dicts are watched, and
 * the inline spin_wheel reuses it while the watch epoch stays unchanged.
 */
#include "adapters/evaluation/host_spins.h"

#include <cmath>

#include "adapters/evaluation/names.h"

namespace zarn::adapters {

namespace names = evaluation_names;

bool wins_by_comparison(pyapi::handle result) {
    PyObject* r = result.ptr();
    if (PyFloat_CheckExact(r)) {
        const double d = PyFloat_AS_DOUBLE(r);
        // Only whole values from 0 to 36 are tested: 12.0 is checked as 12, while 12.5 fails the
        // floor test and 37.0 fails the range test.
        return d >= 0.0 && d <= 36.0 && d == std::floor(d) && evaluation::winning_number(static_cast<long long>(d));
    }
    // In the lists' order: 1 to 12, then 25 to 36.
    for (std::int64_t k = 0; k <= 36; ++k) {
        // Only winning k are compared, through the interpreter's ==, so a result type's own __eq__
        // decides.
        if (evaluation::winning_number(k) && pyapi::check(PyObject_RichCompareBool(pyapi::from(k).ptr(), r, Py_EQ))) return true;
    }
    return false;
}

HostSpins::HostSpins(pyapi::handle module, Pacer& pacer)
    : module_(module), namespaces_(state(module).namespaces), globals_(PyModule_GetDict(module.ptr())), pacer_(pacer) {
    if (!globals_) pyapi::throw_error();
}

pyapi::object HostSpins::look_up() {
    // Reset first, so any path below that does not cache leaves no match: the watch epoch starts
    // at 1 and only grows, so 0 never equals it.
    epoch_ = 0;
    PyObject* host = PyDict_GetItemWithError(globals_, names::Percentages.get());
    if (!host) {
        if (PyErr_Occurred()) pyapi::throw_error();
        // Not in the module dict: resolved through pyapi::global and not cached.
        return pyapi::getattr(pyapi::global(module_, names::Percentages), names::spin_wheel);
    }
    // Only an exact module is cached, because a subclass can run code on attribute lookup.
    if (PyModule_CheckExact(host)) {
        PyObject* host_globals = PyModule_GetDict(host);
        if (PyObject* f = PyDict_GetItemWithError(host_globals, names::spin_wheel.get())) {
            // Watching first: the epoch read afterwards then covers both dicts as they are now.
            if (namespaces_.watch(globals_) && namespaces_.watch(host_globals)) {
                epoch_ = NamespaceWatch::epoch();
                host_ = host;
                cached_ = f;
            }
            return pyapi::object::borrow(f);
        }
        if (PyErr_Occurred()) pyapi::throw_error();
    }
    // Not a plain module, or spin_wheel is absent from its dict: an ordinary getattr, run again on
    // every spin, so any __getattr__ or descriptor runs each time.
    pyapi::object owner = pyapi::object::borrow(host);
    return pyapi::getattr(owner, names::spin_wheel);
}

}  // namespace zarn::adapters
