#pragma once
// What ZARN_Numbers keeps from one call to the next. It lives in the module object (its module
// state), is made with the module and cleared when the module is freed, so nothing of a freed module
// stays registered with the interpreter. Bytes that are all zero are the empty state.
//
// Interned attribute names (pyapi::Name) are not kept here: they are immortal strings shared by the
// whole process, which is why the module refuses to load into a second interpreter.

#include <cstdint>

#include "pyapi/pyapi.h"

namespace zarn::frame {

// Keeps lookups valid until one of the namespaces (dicts) they read changes.
class NamespaceWatch {
public:
    // Watches d; false when the interpreter has no dict watcher left for this module.
    bool watch(PyObject* d);
    // Changes whenever a watched dict changes: a lookup made at one epoch holds while it is current.
    static std::uint64_t epoch() noexcept;
    // Stops watching (the module is being freed).
    void clear() noexcept;

private:
    int watcher_plus_one_ = 0;  // the interpreter's watcher id + 1; 0 before the first watch
};

// It holds no Python object today; one that is added here is dropped in free_state and needs the
// definition's traverse and clear hooks, so the collector sees it.
struct ModuleState {
    NamespaceWatch namespaces;
};

// The state of the ZARN_Numbers module `module`; a SystemError for any other module.
ModuleState& state(pyapi::handle module);

// The hooks of the module's definition.
void init_state(PyObject* module);  // in the exec step, before anything can use the state
void free_state(void* module) noexcept;

}  // namespace zarn::frame
