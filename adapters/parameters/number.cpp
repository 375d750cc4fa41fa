// The session's strategy parameters from the caller's `number` (or the saved form when it is 0), each
// normalised on its own with the interpreter's conversions, and the parameter line that shows them.

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "adapters/frame/convert.h"
#include "adapters/parameters/parameters.h"
#include "adapters/parameters/rules.h"

namespace zarn::adapters {

namespace {

using pyapi::handle;
using pyapi::object;
using namespace rules;

const pyapi::Name kReplace("replace");

object item(handle seq, std::int64_t i) {
    object key = pyapi::from(i);
    return pyapi::check(PyObject_GetItem(seq.ptr(), key.ptr()));
}

// max(0, int(v)): the Python int for the parameter line, and a count the core can hold. A count
// beyond 64 bits is never reached, so it is held as the largest one.
struct Count {
    object value;
    std::int64_t held = 0;
};

Count count_of(handle v) {
    object n = non_negative(to_int(v));
    int overflow = 0;
    const long long held = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (held == -1 && PyErr_Occurred()) pyapi::throw_error();
    return {std::move(n), overflow ? std::numeric_limits<std::int64_t>::max() : held};
}

Count zero_count() { return {pyapi::from(std::int64_t{0}), 0}; }

struct Normalised {
    object progression;  // the list as the parameter line shows it
    session::Params params;
    Count wait_n, dummy_every;
};

object progression_of(handle number, Py_ssize_t n) {
    object raw;
    if (n >= 1) {
        object first = item(number, 0);
        if (PyList_Check(first.ptr()) || PyTuple_Check(first.ptr())) raw = std::move(first);
    }
    if (!raw) raw = default_progression();
    object floats = or_fallback([&] { return floats_of(raw); }, default_progression);
    if (PyList_GET_SIZE(floats.ptr()) == 0) return default_progression();
    return floats;
}

session::DummyKind dummy_type_of(handle v) {
    if (v.is_none()) return session::DummyKind::None;
    object d = lowered(v);
    if (is_empty_word(d)) return session::DummyKind::None;
    object blank = pyapi::from(" "), nothing = pyapi::from("");
    object clean = pyapi::call_method(d, kReplace, {blank, nothing});
    if (contains(d, "black")) return session::DummyKind::Black;
    // The words, as the core reads them too (placement::read_dummy_words), from one list.
    if (is_one_of(clean, placement::kSixDsWords)) return session::DummyKind::SixDs;
    if (contains(d, "6") && (contains(d, "ds") || contains(d, "double"))) return session::DummyKind::SixDs;
    return session::DummyKind::None;
}

Normalised normalise(handle number) {
    const Py_ssize_t n = PyObject_Size(number.ptr());
    if (n < 0) pyapi::throw_error();
    Normalised out;
    out.progression = progression_of(number, n);
    out.params.progression.clear();
    // A list made here of ints and floats only.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(out.progression.ptr()); ++i)
        out.params.progression.push_back(to_money(PyList_GET_ITEM(out.progression.ptr(), i), "progression entry"));

    out.wait_n = or_fallback([&] { return n >= 2 ? count_of(item(number, 1)) : zero_count(); }, zero_count);
    out.params.wait_n = out.wait_n.held;

    out.dummy_every = or_fallback(
        [&] {
            object v = n >= 3 ? item(number, 2) : pyapi::from(std::int64_t{0});
            if (v.is_none() || is_empty_word(lowered(v))) return zero_count();
            return count_of(v);
        },
        zero_count);
    out.params.dummy_every = out.dummy_every.held;

    out.params.dummy_type = or_fallback([&] { return n >= 4 ? dummy_type_of(item(number, 3)) : session::DummyKind::None; },
                                        [] { return session::DummyKind::None; });

    out.params.allow_intersection = or_fallback(
        [&] {
            if (n < 5) return false;
            object v = item(number, 4);
            if (PyBool_Check(v.ptr())) return v.is(Py_True);
            return is_true_word(lowered(v));
        },
        [] { return false; });
    return out;
}

void print_params(handle module, const Normalised& p) {
    std::string line = "[ZARN] Params -> progression=" + pyapi::str_text(p.progression);
    line += ", wait_n=" + pyapi::str_text(p.wait_n.value);
    line += ", dummy_every=" + pyapi::str_text(p.dummy_every.value);
    // Python's None, as the line prints the parameter it was given; otherwise the kind's name.
    line += std::string(", dummy_type=") +
            (p.params.dummy_type == session::DummyKind::None ? "None" : session::dummy_kind_name(p.params.dummy_type));
    line += std::string(", allow_intersection=") + (p.params.allow_intersection ? "True" : "False");
    pyapi::print(module, line);
}

// prog_ui, wait_ui, dummy_every_ui, dummy_type_ui, allow_int_ui = values, as a list. The interpreter
// takes an exact list or tuple of five as it is and iterates anything else.
object unpack_five(handle values) {
    object out = pyapi::check(PyList_New(0));
    if ((PyList_CheckExact(values.ptr()) || PyTuple_CheckExact(values.ptr())) && PySequence_Fast_GET_SIZE(values.ptr()) == 5) {
        for (Py_ssize_t i = 0; i < 5; ++i) pyapi::check(PyList_Append(out.ptr(), PySequence_Fast_ITEMS(values.ptr())[i]));
        return out;
    }
    Py_ssize_t got = 0;
    pyapi::for_each(values, [&](handle x) {
        if (++got > 5) return false;
        pyapi::check(PyList_Append(out.ptr(), x.ptr()));
        return true;
    });
    if (got > 5) pyapi::raise(PyExc_ValueError, "too many values to unpack (expected 5)");
    if (got < 5) pyapi::raise(PyExc_ValueError, "not enough values to unpack (expected 5, got " + std::to_string(got) + ")");
    return out;
}

}  // namespace

session::Params strategy_parameters(handle module, handle number) {
    object value = object::borrow(number.ptr());
    if (equals(number, pyapi::from(std::int64_t{0}))) value = unpack_five(load_form_parameters(module));
    const Normalised p = normalise(value);
    print_params(module, p);
    return p.params;
}

}  // namespace zarn::adapters
