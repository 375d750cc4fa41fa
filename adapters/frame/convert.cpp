/*
 * Converts between Python values and the core's Money and 64-bit ints, raising Python exceptions
 * through pyapi::throw_error. to_money accepts ints, bools and floats, subclasses included, by
 * their base value. rounded_money rounds exact types in the engine and lets a subclass's __round__
 * decide. normalize_result turns any ordinary exception, or an int too big for 64 bits, into -1
 * through or_fallback. hold passes an object's reference to a HostValue whose deleter releases it.
 */
#include "adapters/frame/convert.h"

#include <string>

namespace zarn::adapters {

namespace {
const pyapi::Name kRound("round");

[[noreturn]] void wrong_type(pyapi::handle value, const char* what) {
    // The type name is cut to 200 characters in the message.
    PyErr_Format(PyExc_TypeError, "%s must be an int or a float, not %.200s", what, Py_TYPE(value.ptr())->tp_name);
    pyapi::throw_error();
}

std::int64_t long_to_int64(pyapi::handle value, const char* what) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow) {
        PyErr_Format(PyExc_OverflowError, "%s does not fit a 64-bit integer", what);
        pyapi::throw_error();
    }
    // -1 is also a genuine value, so only a pending error marks it as a failure.
    if (v == -1 && PyErr_Occurred()) pyapi::throw_error();
    return v;
}
}  // namespace

Money to_money(pyapi::handle value, const char* what) {
    // PyLong_Check admits bool and int subclasses: True becomes Money::integer(1).
    if (PyLong_Check(value.ptr())) return Money::integer(long_to_int64(value, what));
    if (PyFloat_Check(value.ptr())) return Money::real(PyFloat_AS_DOUBLE(value.ptr()));
    wrong_type(value, what);
}

pyapi::object round_by_interpreter(pyapi::handle x) {
    const pyapi::object two = pyapi::from(std::int64_t{2});
    return pyapi::call(pyapi::builtin(kRound), {x, two});
}

Money rounded_money(pyapi::handle value, const char* what) {
    PyObject* v = value.ptr();
    // Exact types, and non-numbers, which to_money then refuses with its TypeError, skip the
    // interpreter's round. For example, the string "5" raises TypeError, while an int subclass
    // goes through its own __round__.
    if (PyLong_CheckExact(v) || PyFloat_CheckExact(v) || !(PyLong_Check(v) || PyFloat_Check(v))) {
        return zarn::round(to_money(value, what), 2);
    }
    const pyapi::object rounded = round_by_interpreter(value);
    // A __round__ may answer any type, so its result is checked again here.
    if (!PyLong_Check(rounded.ptr()) && !PyFloat_Check(rounded.ptr())) {
        PyErr_Format(PyExc_TypeError, "round(%s, 2) must be an int or a float, not %.200s", what,
                     Py_TYPE(rounded.ptr())->tp_name);
        pyapi::throw_error();
    }
    return to_money(rounded, what);
}

pyapi::object from_money(Money m) { return m.is_int() ? pyapi::from(m.int_value()) : pyapi::from(m.float_value()); }

std::int64_t to_int64(pyapi::handle value, const char* what) {
    // int(x) by the interpreter's rules: 3.9 gives 3, and "12" gives 12.
    pyapi::object as_int = pyapi::check(PyNumber_Long(value.ptr()));
    return long_to_int64(as_int, what);
}

std::int64_t normalize_result(pyapi::handle x) {
    return or_fallback(
        [&] {
            pyapi::object as_int = pyapi::check(PyNumber_Long(x.ptr()));
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(as_int.ptr(), &overflow);
            if (v == -1 && PyErr_Occurred()) pyapi::throw_error();
            // Overflow is not an exception here, so it maps to -1 directly.
            return overflow ? std::int64_t{-1} : std::int64_t{v};
        },
        [] { return std::int64_t{-1}; });
}

HostValue hold(pyapi::object value) {
    // The object gives up its reference to the HostValue, whose deleter drops it.
    PyObject* p = value.release();
    return HostValue(p, [](void* q) { Py_XDECREF(static_cast<PyObject*>(q)); });
}

}  // namespace zarn::adapters
