#include "adapters/frame/state.h"

#include <memory>
#include <new>

namespace zarn::adapters {

namespace {

// A change seen by another instance's watcher only makes a lookup be made again.
int changed(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) noexcept {
    detail::namespace_changes.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

}  // namespace

bool NamespaceWatch::watch(PyObject* d) {
    if (watcher_plus_one_ == 0) {
        const int id = PyDict_AddWatcher(&changed);
        if (id < 0) {
            PyErr_Clear();  // raised by the call above: every watcher slot is taken
            return false;
        }
        watcher_plus_one_ = id + 1;
    }
    pyapi::check(PyDict_Watch(watcher_plus_one_ - 1, d));
    return true;
}

void NamespaceWatch::clear() noexcept {
    if (watcher_plus_one_ == 0) return;
    if (PyDict_ClearWatcher(watcher_plus_one_ - 1) < 0) PyErr_WriteUnraisable(nullptr);
    watcher_plus_one_ = 0;
    detail::namespace_changes.fetch_add(1, std::memory_order_relaxed);  // whatever was looked up through this watcher is no longer covered
}

ModuleState& state(pyapi::handle module) {
    PyObject* m = module.ptr();
    PyModuleDef* def = PyModule_Check(m) ? PyModule_GetDef(m) : nullptr;
    void* raw = def && def->m_free == &free_state ? PyModule_GetState(m) : nullptr;
    if (!raw) pyapi::raise(PyExc_SystemError, "not the ZARN_Numbers module");
    return *static_cast<ModuleState*>(raw);
}

void init_state(PyObject* module) {
    auto* s = new (PyModule_GetState(module)) ModuleState();
    s->names.fill();
}

int clear_state(PyObject* module) noexcept {
    // Cleared before it is freed, or alone when the collector breaks a cycle through the module; the
    // names stay gone, and a lookup after that is a SystemError.
    // All-zero bytes (no exec step yet) hold no names.
    if (auto* s = static_cast<ModuleState*>(PyModule_GetState(module))) s->names.clear();
    return 0;
}

void free_state(void* module) noexcept {
    // The interpreter zeroes the state when it makes the module, so a module whose exec step never
    // ran holds the empty state here.
    if (auto* s = static_cast<ModuleState*>(PyModule_GetState(static_cast<PyObject*>(module)))) {
        s->namespaces.clear();
        std::destroy_at(s);
    }
}

}  // namespace zarn::adapters
