// PyInit_ZARN_Numbers: binds the host and standard modules in the host's order, sets `test` to 0 and
// registers the six entry points. A missing module fails the whole import with that module's error.

#include "pyapi/pyapi.h"
#include "adapters/frame/entries.h"

namespace {

using zarn::frame::kProcessZarnNumbersDataDoc;

PyMethodDef entry_points[] = {
    {"read_data_from_file", zarn::frame::read_data_from_file, METH_O, nullptr},
    {"process_zarn_numbers_data", zarn::frame::process_zarn_numbers_data, METH_O, nullptr},
    {"ZARN_Numbers_Strategy", pyapi::fastcall(zarn::frame::ZARN_Numbers_Strategy), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"ZARN_Numbers_Simulator", pyapi::fastcall(zarn::frame::ZARN_Numbers_Simulator), METH_FASTCALL | METH_KEYWORDS,
     nullptr},
    {"ZARN_Numbers_Percentage", pyapi::fastcall(zarn::frame::ZARN_Numbers_Percentage), METH_FASTCALL | METH_KEYWORDS,
     nullptr},
    {"ZARN_Numbers_Optimal_Base_Unit", pyapi::fastcall(zarn::frame::ZARN_Numbers_Optimal_Base_Unit),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "ZARN_Numbers", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

struct Binding {
    const char* name;    // the name bound in the module
    const char* module;  // what is imported
    const char* member;  // from <module> import <member>, or null for a plain import
};

// In the order the host's own import block has them.
constexpr Binding bindings[] = {
    {"Tarvex", "Tarvex", nullptr},        {"time", "time", nullptr},
    {"os", "os", nullptr},                {"tk", "tkinter", nullptr},
    {"json", "json", nullptr},            {"Percentages", "Percentages", nullptr},
    {"datetime", "datetime", "datetime"}, {"Live_Graph", "Live_Graph", nullptr},
    {"simpledialog", "tkinter", "simpledialog"},
};

pyapi::object bound_value(const Binding& b) {
    if (!b.member) return pyapi::check(PyImport_ImportModule(b.module));
    // from <module> import <member>: a submodule is imported when it is not an attribute yet.
    pyapi::object fromlist = pyapi::check(Py_BuildValue("(s)", b.member));
    pyapi::object mod = pyapi::check(PyImport_ImportModuleLevel(b.module, nullptr, nullptr, fromlist.ptr(), 0));
    return pyapi::getattr(mod, b.member);
}

PyObject* init() {
    pyapi::object module = pyapi::check(PyModule_Create(&module_def));
    for (const Binding& b : bindings) {
        pyapi::object value = bound_value(b);
        pyapi::check(PyModule_AddObjectRef(module.ptr(), b.name, value.ptr()));
    }
    pyapi::check(PyModule_AddIntConstant(module.ptr(), "test", 0));
    entry_points[1].ml_doc = kProcessZarnNumbersDataDoc;
    pyapi::check(PyModule_AddFunctions(module.ptr(), entry_points));
    return module.release();
}

}  // namespace

PyMODINIT_FUNC PyInit_ZARN_Numbers(void) {
    try {
        return init();
    } catch (pyapi::error& e) {
        e.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    return nullptr;
}
