#pragma once
// A watch on the namespaces (module dicts) that cached lookups read: any change to a watched dict
// moves the epoch on, and every lookup cached under an older epoch is stale.

#include <cstdint>

#include "pyapi/pyapi.h"

namespace zarn::frame::namespace_watch {

namespace detail {
inline std::uint64_t current = 1;  // read once per spin, so it stays inline
}

inline std::uint64_t epoch() noexcept { return detail::current; }
// Watches d; false when the interpreter has no watcher left for us.
bool watch(PyObject* d);

}  // namespace zarn::frame::namespace_watch
