// PyInit_ZARN_Numbers: binds the host and standard modules in the host's order, sets `test` to 0 and
// registers the six entry points. A missing module fails the whole import with that module's error.

#include "adapters/frame/entries.h"
#include "adapters/frame/state.h"
#include "pyapi/pyapi.h"

namespace {

namespace entries = zarn::adapters::entries;
using pyapi::method;

// Made while the library loads: the table is never written once an interpreter can read it.
PyMethodDef entry_points[] = {
    method<entries::read_data_from_file>(zarn::adapters::read_data_from_file),
    method<entries::process_zarn_numbers_data>(zarn::adapters::process_zarn_numbers_data),
    method<entries::ZARN_Numbers_Strategy>(zarn::adapters::ZARN_Numbers_Strategy),
    method<entries::ZARN_Numbers_Simulator>(zarn::adapters::ZARN_Numbers_Simulator),
    method<entries::ZARN_Numbers_Percentage>(zarn::adapters::ZARN_Numbers_Percentage),
    method<entries::ZARN_Numbers_Optimal_Base_Unit>(zarn::adapters::ZARN_Numbers_Optimal_Base_Unit),
    {nullptr, nullptr, 0, nullptr},
};

struct Binding {
    const char* name;    // the name bound in the module
    const char* module;  // what is imported
    const char* member;  // from <module> import <member>, or null for a plain import
};

// In the order the host's own import block has them.
constexpr Binding bindings[] = {
    {"Tarvex", "Tarvex", nullptr},
    {"time", "time", nullptr},
    {"os", "os", nullptr},
    {"tk", "tkinter", nullptr},
    {"json", "json", nullptr},
    {"Percentages", "Percentages", nullptr},
    {"datetime", "datetime", "datetime"},
    {"Live_Graph", "Live_Graph", nullptr},
    {"simpledialog", "tkinter", "simpledialog"},
};

pyapi::object bound_value(const Binding& b) {
    if (!b.member) return pyapi::import(b.module);
    // from <module> import <member>: a submodule is imported when it is not an attribute yet.
    pyapi::object fromlist = pyapi::check(Py_BuildValue("(s)", b.member));
    pyapi::object mod = pyapi::check(PyImport_ImportModuleLevel(b.module, nullptr, nullptr, fromlist.ptr(), 0));
    return pyapi::getattr(mod, b.member);
}

// The entry points are added here rather than by the definition, which would put them ahead of the
// bindings in the namespace.
int exec_module(PyObject* module) {
    return pyapi::exec_step([module] {
        zarn::adapters::init_state(module);
        const pyapi::UsingNames names(zarn::adapters::state(module).names);
        for (const Binding& b : bindings) {
            pyapi::object value = bound_value(b);
            pyapi::check(PyModule_AddObjectRef(module, b.name, value.ptr()));
        }
        pyapi::check(PyModule_AddIntConstant(module, "test", 0));
        pyapi::check(PyModule_AddFunctions(module, entry_points));
    });
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    // Every name and cached object is the module's own (its state): nothing but immutable tables and
    // an atomic count is shared with the module of another interpreter.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "ZARN_Numbers",
    nullptr,
    sizeof(zarn::adapters::StateSlot),
    nullptr,
    slots,
    nullptr,
    zarn::adapters::clear_state,
    zarn::adapters::free_state,
};

}  // namespace

PyMODINIT_FUNC PyInit_ZARN_Numbers(void) { return PyModuleDef_Init(&module_def); }
