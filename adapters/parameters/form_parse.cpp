// process_zarn_numbers_data: the five parameters from the form's fields. Every conversion and every
// test is the interpreter's, applied to whatever the stored value and its methods give.

#include <initializer_list>

#include "adapters/frame/convert.h"
#include "adapters/frame/entries.h"
#include "adapters/frame/entry.h"
#include "adapters/parameters/rules.h"
#include "strategy/core/form_fields.h"

namespace zarn::adapters {

namespace {

using pyapi::handle;
using pyapi::object;
using namespace rules;

const pyapi::Name kGet("get"), kReplace("replace"), kSplit("split"), kStrip("strip"), kLiteralEval("literal_eval");

object zero() { return pyapi::from(std::int64_t{0}); }
object no() { return pyapi::from(false); }

// The value of the first key that is present; a present key counts even when it holds null.
object first_present(handle data, std::initializer_list<const char*> keys, handle fallback) {
    // A fresh bare object as the default for data.get, so no stored value can be identical to it.
    // A key that holds None is therefore still "present" and returned, and only a missing key
    // moves on to the next one.
    object absent = pyapi::check(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    for (const char* key : keys) {
        object k = pyapi::from(key);
        object v = pyapi::call(pyapi::getattr(data, kGet), {k, absent});
        if (!v.is(absent)) return v;
    }
    return object::borrow(fallback.ptr());
}

// The stored value's text, split at ',' and ';'. Not guarded: a piece that is no number fails the call.
object progression_from_text(handle raw) {
    object comma = pyapi::from(","), semicolon = pyapi::from(";");
    // Semicolons become commas so that one split handles both. For example, "1; 2,,3" splits into
    // ["1", " 2", "", "3"], the blank piece is dropped, and the result is [1.0, 2.0, 3.0].
    object text = pyapi::call_method(pyapi::str(raw), kReplace, {semicolon, comma});
    object pieces = pyapi::call_method(text, kSplit, {comma});
    object out = pyapi::check(PyList_New(0));
    pyapi::for_each(pieces, [&](handle piece) {
        object p = pyapi::call_method(piece, kStrip);
        if (!is_blank(p)) pyapi::check(PyList_Append(out.ptr(), to_float(p).ptr()));
    });
    return out;
}

object parse_progression(handle data) {
    object fallback = default_progression();
    // Keys are tried in this order, and the first one present wins even if a later one is also
    // set.
    object raw = first_present(data, {form_fields::kProgression, "progression", "steps", "zarn_steps"}, fallback);
    object progression = or_fallback(
        [&] {
            object v = raw;
            // A string is read as a literal first. "[1, 2]" gives a list, "1, 2" gives a tuple,
            // and "5" becomes [5.0]. If this raises, the text split below is tried on the raw
            // value.
            if (PyUnicode_Check(raw.ptr())) v = pyapi::call(pyapi::getattr(pyapi::import("ast"), kLiteralEval), {raw});
            if (PyList_Check(v.ptr()) || PyTuple_Check(v.ptr())) return floats_of(v);
            object one = pyapi::check(PyList_New(0));
            pyapi::check(PyList_Append(one.ptr(), to_float(v).ptr()));
            return one;
        },
        [&] { return progression_from_text(raw); });
    // An empty outcome, such as from "[]" or ",", gives [1, 2, 3, 4] rather than an empty
    // progression.
    if (PyList_GET_SIZE(progression.ptr()) == 0) return default_progression();
    return progression;
}

// int(float(raw)), raised to 0 when negative.
object count_of(handle raw) { return non_negative(to_int(to_float(raw))); }

object parse_wait_n(handle data) {
    object raw = first_present(data, {"zarn_wait_n", "wait_n", "zarn_wait", "wait"}, zero());
    return or_fallback(
        [&] {
            // None or blank text means 0. Anything else goes through float first, so "2.7" gives 2
            // and "-3" gives 0.
            if (raw.is_none() || is_blank(stripped(raw))) return zero();
            return count_of(raw);
        },
        zero);
}

object parse_dummy_every(handle data) {
    object raw = first_present(data, {"zarn_dummy_every", "dummy_every", "wait_after", "X"}, zero());
    // This test sits outside or_fallback, so a value whose str() or lower() raises fails the whole
    // call instead of giving 0.
    if (raw.is_none() || is_empty_word(lowered(raw))) return zero();
    return or_fallback([&] { return count_of(raw); }, zero);
}

object parse_dummy_type_raw(handle data) {
    // Returned unchanged, or None when no key is present. The caller interprets the words.
    return first_present(data, {"zarn_dummy_type", "wait_action", "zarn_dummy"}, pyapi::none());
}

object parse_allow_intersection(handle data) {
    object raw = first_present(data,
                               {form_fields::kAllowIntersection, "allow_intersection", "allow_overlap", "zarn_allow_overlap"},
                               zero());
    return or_fallback(
        [&] {
            // With no key present the fallback 0 reaches here, becomes "0", and so gives False.
            if (raw.is_none()) return no();
            object text = stripped(raw);
            if (is_blank(text)) return no();
            return pyapi::from(is_true_word(lower(text)));
        },
        no);
}

object parameters_of(handle data) {
    object progression = parse_progression(data);
    object wait_n = parse_wait_n(data);
    object dummy_every = parse_dummy_every(data);
    object dummy_type_raw = parse_dummy_type_raw(data);
    object allow_intersection = parse_allow_intersection(data);
    // The order here is the order the caller unpacks the five values in.
    return pyapi::check(
        PyTuple_Pack(5, progression.ptr(), wait_n.ptr(), dummy_every.ptr(), dummy_type_raw.ptr(), allow_intersection.ptr()));
}

}  // namespace

PyObject* process_zarn_numbers_data(PyObject* module, PyObject* data) {
    return entry(module, entries::process_zarn_numbers_data, [&]() -> pyapi::object { return parameters_of(data); });
}

}  // namespace zarn::adapters
