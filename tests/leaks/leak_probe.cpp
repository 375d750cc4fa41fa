// leak_probe: leaks on purpose, so a test can show that LeakSanitizer still reports the project's
// own leaks while the interpreter's are suppressed.
//   native(n)  allocates n bytes with new[] and forgets them
//   object()   makes a bytes object and forgets its reference (a container would stay reachable
//              through the collector's lists, so only traced memory shows such a leak)

#include "pyapi/pyapi.h"

namespace {

char* volatile last = nullptr;

PyObject* native(PyObject* /*self*/, PyObject* n) {
    const Py_ssize_t size = PyLong_AsSsize_t(n);
    if (size < 0) return nullptr;
    last = new char[static_cast<std::size_t>(size) + 1];
    last = nullptr;  // nothing points at it any more
    Py_RETURN_NONE;
}

PyObject* object(PyObject* /*self*/, PyObject* /*unused*/) {
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, 4096);
    if (!bytes) return nullptr;
    Py_RETURN_NONE;  // the reference is never released
}

PyMethodDef methods[] = {
    {"native", native, METH_O, nullptr},
    {"object", object, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "leak_probe", nullptr, -1, methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_leak_probe(void) { return PyModule_Create(&module_def); }
