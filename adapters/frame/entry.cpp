/*
 * Turns the core's failures into Python exceptions and recognises this module's own C functions.
 * to_python returns a wrapped Python exception as it is. A CoreError becomes its matching built-in
 * exception, with the core's frames added for the traceback. Any other Failure becomes a
 * SystemError. HostError::text wraps again any error raised while formatting. is_own lets the
 * planning functions run their siblings natively.
 */
#include "adapters/frame/entry.h"

namespace zarn::adapters {

namespace {
PyObject* exception_type(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::TypeError: return PyExc_TypeError;
        case ErrorKind::ValueError: return PyExc_ValueError;
        case ErrorKind::KeyError: return PyExc_KeyError;
        case ErrorKind::IndexError: return PyExc_IndexError;
        case ErrorKind::OverflowError: return PyExc_OverflowError;
        case ErrorKind::ZeroDivisionError: return PyExc_ZeroDivisionError;
    }
    // Any kind not listed in the switch becomes RuntimeError.
    return PyExc_RuntimeError;
}
}  // namespace

std::string HostError::text() const {
    try {
        return err_.text();
    } catch (pyapi::error& e) {
        // An error raised while the text is built goes on as a new HostError.
        throw HostError(std::move(e));
    }
}

pyapi::error to_python(Failure& failure) {
    if (auto* host = dynamic_cast<HostError*>(&failure)) return host->take();
    auto* core = dynamic_cast<CoreError*>(&failure);
    if (!core) {
        PyErr_SetString(PyExc_SystemError, failure.what());
        return pyapi::error();
    }
    // KeyError carries the message as its key object. If making that string fails, its error stays
    // set and the returned error carries it.
    if (core->kind() == ErrorKind::KeyError) {
        // KeyError carries the missing key itself, as a dict lookup would.
        // Should the key itself fail to be made, that failure is the one raised.
        const pyapi::object key = pyapi::object::steal(
            PyUnicode_FromStringAndSize(core->message().data(), static_cast<Py_ssize_t>(core->message().size())));
        if (key) PyErr_SetObject(PyExc_KeyError, key.ptr());
    } else {
        PyErr_SetString(exception_type(core->kind()), core->message().c_str());
    }
    pyapi::error e;
    // The core's recorded frames are added in order, so the traceback shows the core's operations.
    for (const char* frame : core->frames()) e.add_frame(frame);
    return e;
}

bool is_own(pyapi::handle f, pyapi::handle module, pyapi::FastCall impl) {
    // Three tests must all pass: an exact builtin-function type, the same C pointer, and binding
    // to this very module. A wrapper, or the same function from another module object, fails.
    return Py_IS_TYPE(f.ptr(), &PyCFunction_Type) && PyCFunction_GET_FUNCTION(f.ptr()) == pyapi::fastcall(impl) &&
           PyCFunction_GET_SELF(f.ptr()) == module.ptr();
}

}  // namespace zarn::adapters
