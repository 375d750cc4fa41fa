#pragma once
// What ZARN_Numbers keeps from one call to the next. It lives in the module object (its module
// state), is made with the module and cleared when the module is freed, so nothing of a freed module
// stays registered with the interpreter. Bytes that are all zero are the empty state.
//
// Each interpreter imports its own module with its own state, interned names included, so the module
// runs in isolated sub-interpreters with their own GIL. What the instances share is immutable (the
// texts of the names, the tables) or atomic (the count of namespace changes).

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "pyapi/pyapi.h"

namespace zarn::adapters {

namespace detail {
// The interpreter calls a dict watcher without telling it whose watcher it is, so the count of changes
// is the one value shared by every instance of the module, in every interpreter: atomic. It is read
// once per simulated spin, so it stays inline; a relaxed load is a plain load, and a change seen late
// by another interpreter's thread is a change to a dict that thread could not read anyway.
inline std::atomic<std::uint64_t> namespace_changes{1};
}  // namespace detail

// Keeps lookups valid until one of the namespaces (dicts) they read changes.
class NamespaceWatch {
public:
    // Watches d; false when the interpreter has no dict watcher left for this module.
    bool watch(PyObject* d);
    // Changes whenever a watched dict changes: a lookup made at one epoch holds while it is current.
    static std::uint64_t epoch() noexcept { return detail::namespace_changes.load(std::memory_order_relaxed); }
    // Stops watching (the module is being freed).
    void clear() noexcept;

private:
    int watcher_plus_one_ = 0;  // the interpreter's watcher id + 1; 0 before the first watch
};

// Its Python objects are the interned names: strings, which the collector does not track, dropped in
// clear_state and free_state. One that the collector tracks needs a traverse hook too.
struct ModuleState {
    NamespaceWatch namespaces;
    pyapi::Names names;
};

// What the interpreter holds for the module: it zeroes these bytes when it makes the module, before
// any exec step, so `built` tells whether `state` was ever constructed and may be used or destroyed.
struct StateSlot {
    bool built;
    alignas(ModuleState) unsigned char bytes[sizeof(ModuleState)];
};
static_assert(std::is_trivially_default_constructible_v<StateSlot> && std::is_standard_layout_v<StateSlot>);

// The state of the ZARN_Numbers module `module`; a SystemError for any other module, or for one whose
// exec step never ran.
ModuleState& state(pyapi::handle module);

// The hooks of the module's definition.
void init_state(PyObject* module);  // in the exec step, before anything can use the state
int clear_state(PyObject* module) noexcept;
void free_state(void* module) noexcept;

}  // namespace zarn::adapters
