// ZARN_Numbers_Strategy: binds the host's arguments, takes the five strategy parameters from `number`
// or from the saved form, normalises and prints them with the interpreter's own conversions, and runs
// one live session on the host's modules.

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "adapters/frame/convert.h"
#include "adapters/frame/entries.h"
#include "adapters/frame/entry.h"
#include "adapters/frame/host_ports.h"
#include "adapters/parameters/parameters.h"
#include "strategy/session/session.h"

namespace zarn::frame {

namespace {

using pyapi::handle;
using pyapi::object;

constexpr std::array<const char*, 11> kStrategyParams = {"casino", "table", "currency", "base_unit",
                                                         "initial_balance", "goal", "max_loss", "number",
                                                         "to_addr", "version", "liveStats"};
enum Arg { casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr, version, liveStats };

const pyapi::Name kStrip("strip"), kLower("lower");

// The guards of the parameter steps: an ordinary exception gives the fallback, anything else goes on.
template <class F, class T>
T or_default(F&& f, T fallback) {
    try {
        return std::forward<F>(f)();
    } catch (pyapi::error& e) {
        if (!e.ordinary()) throw;
        return fallback;
    }
}

object item(handle seq, std::int64_t i) {
    object key = pyapi::from(i);
    return pyapi::check(PyObject_GetItem(seq.ptr(), key.ptr()));
}

// str(v).strip().lower()
object lowered_text(handle v) {
    object s = pyapi::str(v);
    object stripped = pyapi::call(pyapi::getattr(s, kStrip));
    return pyapi::call(pyapi::getattr(stripped, kLower));
}

bool text_is(handle s, const char* ascii) {
    return PyUnicode_Check(s.ptr()) && PyUnicode_CompareWithASCIIString(s.ptr(), ascii) == 0;
}

bool text_is_any(handle s, std::initializer_list<const char*> texts) {
    for (const char* t : texts) if (text_is(s, t)) return true;
    return false;
}

bool contains(handle s, const char* needle) {
    object n = pyapi::from(std::string_view(needle));
    return pyapi::check(PyUnicode_Contains(s.ptr(), n.ptr())) == 1;
}

bool is_empty_text(handle s) { return text_is_any(s, {"", "none", "null"}); }

// max(0, int(v)): the Python int for the parameter line, and a count the core can hold. A count
// beyond 64 bits is never reached, so it is held as the largest one.
struct Count {
    object value;
    std::int64_t held = 0;
};

Count non_negative_int(handle v) {
    object zero = pyapi::from(std::int64_t{0});
    object as_int = pyapi::check(PyNumber_Long(v.ptr()));
    if (pyapi::check(PyObject_RichCompareBool(as_int.ptr(), zero.ptr(), Py_GT)) != 1) return {zero, 0};
    int overflow = 0;
    const long long held = PyLong_AsLongLongAndOverflow(as_int.ptr(), &overflow);
    if (held == -1 && PyErr_Occurred()) pyapi::throw_error();
    return {as_int, overflow ? std::numeric_limits<std::int64_t>::max() : held};
}

Count zero_count() { return {pyapi::from(std::int64_t{0}), 0}; }

struct Normalised {
    object progression;  // the list as the parameter line shows it
    session::Params params;
    Count wait_n, dummy_every;
};

object default_int_progression() { return pyapi::check(Py_BuildValue("[iiii]", 1, 2, 3, 4)); }

void normalise_progression(handle number, Py_ssize_t n, Normalised& out) {
    object raw;
    if (n >= 1) {
        object first = item(number, 0);
        if (PyList_Check(first.ptr()) || PyTuple_Check(first.ptr())) raw = std::move(first);
    }
    if (!raw) raw = default_int_progression();
    object floats = or_default(
        [&] {
            object list = pyapi::check(PyList_New(0));
            object it = pyapi::check(PyObject_GetIter(raw.ptr()));
            while (PyObject* next = PyIter_Next(it.ptr())) {
                object x = object::steal(next);
                object f = pyapi::check(PyNumber_Float(x.ptr()));
                pyapi::check(PyList_Append(list.ptr(), f.ptr()));
            }
            if (PyErr_Occurred()) pyapi::throw_error();
            return list;
        },
        object());
    if (!floats || PyList_GET_SIZE(floats.ptr()) == 0) floats = default_int_progression();

    out.params.progression.clear();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(floats.ptr()); ++i) {
        out.params.progression.push_back(to_money(PyList_GET_ITEM(floats.ptr(), i), "progression entry"));
    }
    out.progression = std::move(floats);
}

session::DummyType dummy_type_of(handle v) {
    if (v.is_none()) return session::DummyType::None;
    object d = lowered_text(v);
    if (is_empty_text(d)) return session::DummyType::None;
    object blank = pyapi::from(" "), nothing = pyapi::from("");
    object clean = pyapi::check(PyUnicode_Replace(d.ptr(), blank.ptr(), nothing.ptr(), -1));
    if (contains(d, "black")) return session::DummyType::Black;
    if (text_is_any(clean, {"six_ds", "6ds", "6-lines", "6lines", "sixds", "6double", "6doubles"}))
        return session::DummyType::SixDs;
    if (contains(d, "6") && (contains(d, "ds") || contains(d, "double"))) return session::DummyType::SixDs;
    return session::DummyType::None;
}

Normalised normalise(handle number) {
    const Py_ssize_t n = PyObject_Size(number.ptr());
    if (n < 0) pyapi::throw_error();
    Normalised out;
    normalise_progression(number, n, out);

    out.wait_n = or_default([&] { return n >= 2 ? non_negative_int(item(number, 1)) : zero_count(); }, zero_count());
    out.params.wait_n = out.wait_n.held;

    out.dummy_every = or_default(
        [&] {
            object v = n >= 3 ? item(number, 2) : pyapi::from(std::int64_t{0});
            if (v.is_none() || is_empty_text(lowered_text(v))) return zero_count();
            return non_negative_int(v);
        },
        zero_count());
    out.params.dummy_every = out.dummy_every.held;

    out.params.dummy_type = or_default(
        [&] { return n >= 4 ? dummy_type_of(item(number, 3)) : session::DummyType::None; }, session::DummyType::None);

    out.params.allow_intersection = or_default(
        [&] {
            if (n < 5) return false;
            object v = item(number, 4);
            if (PyBool_Check(v.ptr())) return v.is(Py_True);
            return text_is_any(lowered_text(v), {"1", "true", "yes", "y", "on"});
        },
        false);
    return out;
}

const char* dummy_type_text(session::DummyType t) {
    switch (t) {
        case session::DummyType::Black: return "black";
        case session::DummyType::SixDs: return "six_ds";
        case session::DummyType::None: break;
    }
    return "None";
}

void print_params(handle module, const Normalised& p) {
    std::string line = "[ZARN] Params -> progression=" + pyapi::str_text(p.progression);
    line += ", wait_n=" + pyapi::str_text(p.wait_n.value);
    line += ", dummy_every=" + pyapi::str_text(p.dummy_every.value);
    line += std::string(", dummy_type=") + dummy_type_text(p.params.dummy_type);
    line += std::string(", allow_intersection=") + (p.params.allow_intersection ? "True" : "False");
    pyapi::print(module, line);
}

// prog_ui, wait_ui, dummy_every_ui, dummy_type_ui, allow_int_ui = <the form's tuple>, as a list.
object unpack_five(handle values) {
    object out = pyapi::check(PyList_New(0));
    if (PyList_Check(values.ptr()) || PyTuple_Check(values.ptr())) {
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(values.ptr());
        if (size > 5) pyapi::raise(PyExc_ValueError, "too many values to unpack (expected 5)");
        if (size < 5)
            pyapi::raise(PyExc_ValueError, "not enough values to unpack (expected 5, got " + std::to_string(size) + ")");
        for (Py_ssize_t i = 0; i < 5; ++i) pyapi::check(PyList_Append(out.ptr(), PySequence_Fast_ITEMS(values.ptr())[i]));
        return out;
    }
    object it = pyapi::check(PyObject_GetIter(values.ptr()));
    for (Py_ssize_t got = 0; got < 5; ++got) {
        PyObject* next = PyIter_Next(it.ptr());
        if (!next) {
            if (PyErr_Occurred()) pyapi::throw_error();
            pyapi::raise(PyExc_ValueError, "not enough values to unpack (expected 5, got " + std::to_string(got) + ")");
        }
        object x = object::steal(next);
        pyapi::check(PyList_Append(out.ptr(), x.ptr()));
    }
    if (PyObject* extra = PyIter_Next(it.ptr())) {
        Py_DECREF(extra);
        pyapi::raise(PyExc_ValueError, "too many values to unpack (expected 5)");
    }
    if (PyErr_Occurred()) pyapi::throw_error();
    return out;
}

std::string french_check_name(handle t) {
    if (!PyUnicode_Check(t.ptr())) return {};
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(t.ptr(), &size);
    if (!text) {
        // Lone surrogates cannot spell either French table's name.
        PyErr_Clear();
        return {};
    }
    return std::string(text, static_cast<std::size_t>(size));
}

// initial_balance + goal (sign +1) or initial_balance - max_loss (sign -1), as the engine works it out
// when both are ints: refused up front when it leaves 64 bits.
void check_limit(Money initial, Money limit, int sign, const char* what) {
    if (!initial.is_int() || !limit.is_int()) return;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const std::int64_t x = initial.int_value(), y = limit.int_value();
    const bool leaves = sign > 0 ? (y > 0 ? x > kMax - y : x < kMin - y) : (y < 0 ? x > kMax + y : x < kMin + y);
    if (leaves) pyapi::raise(PyExc_OverflowError, std::string(what) + " does not fit a 64-bit integer");
}

// float(base_unit); a refusal names the argument.
Money base_unit_float(handle value) {
    PyObject* f = PyNumber_Float(value.ptr());
    if (!f) {
        pyapi::error e;
        for (PyObject* kind : {PyExc_OverflowError, PyExc_ValueError, PyExc_TypeError}) {
            if (e.matches(kind)) pyapi::raise(kind, "base_unit: " + e.text());
        }
        throw std::move(e);
    }
    object unit = object::steal(f);
    return Money::real(PyFloat_AS_DOUBLE(unit.ptr()));
}

// The money values as the engine carries them, in the order the session's setup rounds and converts
// them. What it cannot carry is refused here, before the first host call, rather than in the middle of
// a session: a type it does not take, an int beyond 64 bits, and limits whose sums with the balance
// would leave that range.
session::Args money_args(handle initial, handle loss, handle goal_value, handle unit) {
    session::Args out;
    out.initial_balance = to_money(initial, "initial_balance");
    out.max_loss = to_money(loss, "max_loss");
    out.goal = to_money(goal_value, "goal");
    out.base_unit_float = base_unit_float(unit);
    check_limit(out.initial_balance, out.goal, +1, "initial_balance + goal");
    check_limit(out.initial_balance, out.max_loss, -1, "initial_balance - max_loss");
    return out;
}

}  // namespace

PyObject* ZARN_Numbers_Strategy(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return entry("ZARN_Numbers_Strategy", [&]() -> pyapi::object {
        std::array<PyObject*, kStrategyParams.size()> a{};
        pyapi::bind_arguments("ZARN_Numbers_Strategy", kStrategyParams, kStrategyParams.size(), args, nargs, kwnames, a);

        object number_value = object::borrow(a[number]);
        object zero = pyapi::from(std::int64_t{0});
        if (pyapi::check(PyObject_RichCompareBool(number_value.ptr(), zero.ptr(), Py_EQ)) == 1) {
            number_value = unpack_five(load_form_parameters(module));
        }
        const Normalised p = normalise(number_value);
        print_params(module, p);

        const HostSession host{module,
                               object::borrow(a[casino]),
                               object::borrow(a[table]),
                               object::borrow(a[currency]),
                               object::borrow(a[version]),
                               object::borrow(a[to_addr]),
                               object::borrow(a[base_unit])};
        session::Args session_args = money_args(a[initial_balance], a[max_loss], a[goal], a[base_unit]);
        session_args.table_name = french_check_name(a[table]);
        session_args.live_stats = pyapi::truthy(a[liveStats]);

        HostTable host_table(host);
        HostServices services(host);
        HostClock clock(module);
        HostLog log(module);
        session::Ports ports{host_table, services, clock, log};
        session::run(p.params, session_args, ports);
        return pyapi::none();
    });
}

}  // namespace zarn::frame
