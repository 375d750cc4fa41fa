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
    detail::namespace_changes.fetch_add(
        1, std::memory_order_relaxed);  // whatever was looked up through this watcher is no longer covered
}

namespace {

StateSlot* slot_of(PyObject* module) noexcept { return static_cast<StateSlot*>(PyModule_GetState(module)); }

ModuleState* built_state(StateSlot* slot) noexcept {
    return slot && slot->built ? std::launder(reinterpret_cast<ModuleState*>(slot->bytes)) : nullptr;
}

}  // namespace

ModuleState& state(pyapi::handle module) {
    PyObject* m = module.ptr();
    PyModuleDef* def = PyModule_Check(m) ? PyModule_GetDef(m) : nullptr;
    ModuleState* s = def && def->m_free == &free_state ? built_state(slot_of(m)) : nullptr;
    if (!s) pyapi::raise(PyExc_SystemError, "not the ZARN_Numbers module");
    return *s;
}

void init_state(PyObject* module) {
    StateSlot* slot = slot_of(module);
    auto* s = new (slot->bytes) ModuleState();
    slot->built = true;
    s->names.fill();
}

int clear_state(PyObject* module) noexcept {
    // Cleared before it is freed, or alone when the collector breaks a cycle through the module; the
    // names stay gone, and a lookup after that is a SystemError.
    if (ModuleState* s = built_state(slot_of(module))) s->names.clear();
    return 0;
}

void free_state(void* module) noexcept {
    // A module whose exec step never ran (made by module_from_spec and dropped) has nothing to destroy.
    StateSlot* slot = slot_of(static_cast<PyObject*>(module));
    if (ModuleState* s = built_state(slot)) {
        s->namespaces.clear();
        std::destroy_at(s);
        slot->built = false;
    }
}

}  // namespace zarn::adapters
