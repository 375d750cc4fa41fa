#pragma once
// ZARN_Numbers_Percentage's 10000 sessions, and how a planning function calls another one of ours.

#include <utility>

#include "adapters/frame/pacer.h"
#include "adapters/frame/entry.h"
#include "pyapi/pyapi.h"

namespace zarn::frame {

using FastEntry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// Whether f is the module's own entry point `impl`, so that it can be run without a call per session.
bool is_own(pyapi::handle f, pyapi::handle module, FastEntry impl);

// Runs f as the entry point `name` would, when it is called natively instead of through its object.
template <class F>
decltype(auto) as_entry(const char* name, F&& f) {
    try {
        try {
            return std::forward<F>(f)();
        } catch (Failure& failure) {
            throw to_python(failure);
        }
    } catch (pyapi::error& e) {
        e.add_frame(name);
        throw;
    }
}

struct PercentageArgs {
    pyapi::handle base_unit, initial_balance, goal, max_loss, username;
};

// The share of 10000 sessions, through the module's ZARN_Numbers_Simulator, that answer "yes".
double percentage(pyapi::handle module, const PercentageArgs& a, bool quiet, Pacer& pacer);

}  // namespace zarn::frame
