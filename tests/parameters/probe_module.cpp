// zarn_params_probe: the form-data load, the normalisation of `number` and normalize_result, callable
// from the Python suites.
//   load_form_parameters(module) runs the load on `module`'s namespace (its os, json, time, open).
//   strategy_parameters(module, number) prints the parameter line through `module`'s print.

#include "adapters/frame/convert.h"
#include "adapters/frame/entry.h"
#include "adapters/parameters/parameters.h"
#include "pyapi/pyapi.h"

namespace {

// The probe's names, made at its import and kept to the end of the process (it loads into one
// interpreter only).
pyapi::Names* names = nullptr;

template <class F>
PyObject* entry(const char* name, F&& body) noexcept {
    return pyapi::boundary(name, [&]() -> pyapi::object {
        const pyapi::UsingNames in_use(*names);
        return zarn::adapters::as_python(std::forward<F>(body));
    });
}

PyObject* load_form_parameters(PyObject* /*self*/, PyObject* module) {
    return entry("load_form_parameters", [&] { return zarn::adapters::load_form_parameters(module); });
}

PyObject* strategy_parameters(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs) {
    return entry("strategy_parameters", [&] {
        if (nargs != 2) pyapi::raise(PyExc_TypeError, "strategy_parameters(module, number)");
        zarn::adapters::strategy_parameters(args[0], args[1]);
        return pyapi::none();
    });
}

PyObject* normalize_result(PyObject* /*self*/, PyObject* x) {
    return entry("normalize_result", [&] { return pyapi::from(zarn::adapters::normalize_result(x)); });
}

PyMethodDef methods[] = {
    {"load_form_parameters", load_form_parameters, METH_O, nullptr},
    {"strategy_parameters", pyapi::fastcall(strategy_parameters), METH_FASTCALL, nullptr},
    {"normalize_result", normalize_result, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "zarn_params_probe", nullptr, -1, methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_zarn_params_probe(void) {
    if (!names) {
        auto* made = new pyapi::Names();
        try {
            made->fill();
        } catch (pyapi::error& e) {
            delete made;
            e.restore();
            return nullptr;
        }
        names = made;
    }
    return PyModule_Create(&module_def);
}
