#include "adapters/parameters/rules.h"

#include <cstdint>

#include "strategy/session/session.h"

namespace zarn::adapters::rules {

namespace {

using pyapi::handle;
using pyapi::object;

const pyapi::Name kStrip("strip"), kLower("lower");

}  // namespace

// The words as a tuple, so `in` is the interpreter's containment: a str subclass's own __eq__ decides,
// and a text that is no str at all is simply not one of them.
bool is_one_of(handle text, std::span<const char* const> words) {
    object tuple = pyapi::check(PyTuple_New(static_cast<Py_ssize_t>(words.size())));
    Py_ssize_t i = 0;
    for (const char* w : words) PyTuple_SET_ITEM(tuple.ptr(), i++, pyapi::from(w).release());
    return pyapi::check(PySequence_Contains(tuple.ptr(), text.ptr())) == 1;
}

object default_progression() {
    object list = pyapi::check(PyList_New(0));
    for (std::int64_t k : zarn::session::kDefaultProgression) pyapi::check(PyList_Append(list.ptr(), pyapi::from(k).ptr()));
    return list;
}

object stripped(handle v) { return pyapi::call_method(pyapi::str(v), kStrip); }
object lower(handle text) { return pyapi::call_method(text, kLower); }
object lowered(handle v) { return lower(stripped(v)); }

bool equals(handle a, handle b) {
    // The operator itself, not PyObject_RichCompareBool, which takes identity as equality.
    object result = pyapi::check(PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ));
    return pyapi::truthy(result);
}

bool contains(handle container, const char* text) {
    object t = pyapi::from(text);
    return pyapi::check(PySequence_Contains(container.ptr(), t.ptr())) == 1;
}

bool is_blank(handle text) {
    object empty = pyapi::from("");
    return equals(text, empty);
}

bool is_empty_word(handle text) { return is_one_of(text, kEmptyWords); }
bool is_true_word(handle text) { return is_one_of(text, kTrueWords); }

object to_float(handle v) { return pyapi::check(PyNumber_Float(v.ptr())); }
object to_int(handle v) { return pyapi::check(PyNumber_Long(v.ptr())); }

object non_negative(handle n) {
    object zero = pyapi::from(std::int64_t{0});
    // max(0, n) keeps its first argument unless the second is greater.
    if (pyapi::check(PyObject_RichCompareBool(n.ptr(), zero.ptr(), Py_GT)) == 1) return object::borrow(n.ptr());
    return zero;
}

object floats_of(handle items) {
    object out = pyapi::check(PyList_New(0));
    pyapi::for_each(items, [&](handle x) { pyapi::check(PyList_Append(out.ptr(), to_float(x).ptr())); });
    return out;
}

}  // namespace zarn::adapters::rules
