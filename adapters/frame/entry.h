#pragma once
// How entry points and adapters meet the core's error model.

#include <utility>

#include "adapters/frame/state.h"
#include "pyapi/pyapi.h"
#include "pyapi/signature.h"
#include "strategy/core/failure.h"

namespace zarn::adapters {

// A Python exception travelling through the core, unchanged.
class HostError final : public Failure {
public:
    explicit HostError(pyapi::error e) : err_(std::move(e)) {}
    bool ordinary() const noexcept override { return err_.ordinary(); }
    // An interrupt or exit raised while str() runs goes on as a failure of its own.
    std::string text() const override;
    void add_frame(const char* operation) override { err_.add_frame(operation); }
    const char* what() const noexcept override { return "Python exception"; }
    pyapi::error take() { return std::move(err_); }

private:
    pyapi::error err_;
};

// Runs an adapter's host call so that a Python exception continues as a Failure.
template <class F>
decltype(auto) host_call(F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (pyapi::error& e) {
        throw HostError(std::move(e));
    }
}

// The Python exception for a failure that reached an entry point.
pyapi::error to_python(Failure& failure);

// Runs body with the core's failures turned into the Python exceptions they stand for.
template <class F>
pyapi::object as_python(F&& body) {
    try {
        return std::forward<F>(body)();
    } catch (Failure& f) {
        throw to_python(f);
    }
}

// The body of every entry point of `module`: it looks names up in that module's state, and Python and
// core failures alike come back as the raised exception, with the entry point named in the traceback.
template <class F>
PyObject* entry(PyObject* module, const pyapi::Signature& signature, F&& body) noexcept {
    return pyapi::boundary(signature.name, [&]() -> pyapi::object {
        const pyapi::UsingNames names(state(module).names);
        return as_python(std::forward<F>(body));
    });
}

// Whether f is the module's own entry point `impl`, so that it can be run without a call per session.
bool is_own(pyapi::handle f, pyapi::handle module, pyapi::FastCall impl);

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

// The strategy module's namespace, for adapters that look names up at each call.
using Module = pyapi::handle;

}  // namespace zarn::adapters
