#pragma once
// One description per entry point: the binder takes its arguments by it, and its docstring, whose first
// line is the signature inspect.signature and help() read (and the stubs are tested against), is made
// from it at compile time, so the text is constant data that every interpreter may share.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

#include "pyapi/pyapi.h"

namespace pyapi {

struct Parameter {
    const char* name;
    const char* default_value = nullptr;  // an optional parameter's default, as the signature shows it
};

struct Signature {
    const char* name;
    std::span<const Parameter> parameters;
    const char* summary;
    // Every parameter positional-only (a METH_O function's one argument).
    bool positional_only = false;

    // Parameters up to the first with a default must be given.
    constexpr std::size_t required() const {
        std::size_t n = 0;
        while (n < parameters.size() && !parameters[n].default_value) ++n;
        return n;
    }

    // The position of parameter `name`; used in constant expressions, where a name that is not there
    // stops the build.
    constexpr std::size_t index(std::string_view parameter) const {
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            if (parameter == parameters[i].name) return i;
        }
        throw "no such parameter";
    }
};

namespace signature_detail {

// Writes "name($module, a, b=default, /)\n--\n\n" and the summary to `out`, or only counts without it.
constexpr std::size_t write_doc(const Signature& s, char* out) {
    std::size_t n = 0;
    auto put = [&](std::string_view text) {
        for (char c : text) {
            if (out) out[n] = c;
            ++n;
        }
    };
    put(s.name);
    put("($module");
    for (const Parameter& p : s.parameters) {
        put(", ");
        put(p.name);
        if (p.default_value) {
            put("=");
            put(p.default_value);
        }
    }
    if (s.positional_only) put(", /");
    put(")\n--\n\n");
    put(s.summary);
    return n;
}

template <const Signature& S>
constexpr auto make_doc() {
    std::array<char, write_doc(S, nullptr) + 1> text{};
    write_doc(S, text.data());
    return text;
}

template <const Signature& S>
inline constexpr auto doc = make_doc<S>();

}  // namespace signature_detail

template <const Signature& S>
constexpr const char* docstring() noexcept {
    return signature_detail::doc<S>.data();
}

// Binds the arguments of a METH_FASTCALL | METH_KEYWORDS call to the parameters of `signature`, with
// the interpreter's own rules: too many, missing, duplicate and unknown arguments raise TypeError.
// `out` gets borrowed references; optional parameters that were not given stay null.
void bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> out);

template <const Signature& S>
std::array<PyObject*, S.parameters.size()> bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, S.parameters.size()> out{};
    bind_arguments(S, args, nargs, kwnames, out);
    return out;
}

using OneArgument = PyObject* (*)(PyObject*, PyObject*);
using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// The method table's row of an entry point, its calling convention taken from the function's type.
template <const Signature& S>
PyMethodDef method(OneArgument f) noexcept {
    static_assert(S.positional_only && S.parameters.size() == 1, "a one-argument function takes one, by position");
    return {S.name, f, METH_O, docstring<S>()};
}

template <const Signature& S>
PyMethodDef method(FastCall f) noexcept {
    static_assert(!S.positional_only, "a fast call binds keywords too");
    return {S.name, fastcall(f), METH_FASTCALL | METH_KEYWORDS, docstring<S>()};
}

}  // namespace pyapi
