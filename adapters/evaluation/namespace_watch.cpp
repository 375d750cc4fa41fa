#include "adapters/evaluation/namespace_watch.h"

namespace zarn::frame::namespace_watch {

namespace {
int watcher = -1;

int changed(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) noexcept {
    ++detail::current;
    return 0;
}
}  // namespace

bool watch(PyObject* d) {
    if (watcher < 0) {
        watcher = PyDict_AddWatcher(&changed);
        if (watcher < 0) {
            PyErr_Clear();  // ours: all watcher slots are taken, so nothing is cached
            return false;
        }
    }
    if (PyDict_Watch(watcher, d) == 0) return true;
    PyErr_Clear();  // ours: d cannot be watched, so nothing is cached
    return false;
}

}  // namespace zarn::frame::namespace_watch
