#pragma once
// Percentages.spin_wheel(), looked up on the module's namespace for every spin, as the host's Python
// looks it up. The lookup of a plain module's attribute reads two dicts and runs no code, so its answer
// is kept until one of them changes. A spin is the inner loop's one call: its common path stays inline.

#include <cstdint>

#include "adapters/frame/pacer.h"
#include "adapters/frame/state.h"
#include "pyapi/pyapi.h"
#include "strategy/evaluation/simulator.h"

namespace zarn::adapters {

// `result in First_twelve or result in Third_twelve`: the interpreter's == of 1..12, then 25..36,
// against the result. Exact ints answer at once (evaluation::winning_number).
bool wins_by_comparison(pyapi::handle result);
inline bool wins(pyapi::handle result) {
    PyObject* r = result.ptr();
    if (PyLong_CheckExact(r)) {
        const auto* v = reinterpret_cast<const PyLongObject*>(r);
        return PyUnstable_Long_IsCompact(v) && evaluation::winning_number(PyUnstable_Long_CompactValue(v));
    }
    return wins_by_comparison(result);
}

class HostSpins {
public:
    HostSpins(pyapi::handle module, Pacer& pacer);

    // One draw: whether it won. The session loops take this object itself as their spin, and it is
    // inlined into each even where the compiler would call it: a call and its saved registers cost a
    // visible share of a C-level spin_wheel's draw.
    ZARN_ALWAYS_INLINE bool operator()() {
        pacer_.tick();
        pyapi::object f = spin_wheel();
        PyObject* const callable = f.ptr();
        pyapi::object result = pyapi::check(parking_ended_thread([callable] { return PyObject_CallNoArgs(callable); }));
        return wins(result);
    }

private:
    ZARN_ALWAYS_INLINE pyapi::object spin_wheel() {
        // A module's class can be swapped without touching a dict, so the class is checked each time.
        if (epoch_ == NamespaceWatch::epoch() && Py_IS_TYPE(host_, &PyModule_Type)) {
            return pyapi::object::borrow(cached_);
        }
        return look_up();
    }
    pyapi::object look_up();

    pyapi::handle module_;
    NamespaceWatch& namespaces_;
    PyObject* globals_;
    Pacer& pacer_;
    // Borrowed: alive while the watched dicts that hold them are unchanged.
    std::uint64_t epoch_ = 0;
    PyObject* host_ = nullptr;
    PyObject* cached_ = nullptr;
};

}  // namespace zarn::adapters
