// The planning entry points: ZARN_Numbers_Simulator, ZARN_Numbers_Percentage and
// ZARN_Numbers_Optimal_Base_Unit.
//
// Int and float arguments run the session loop on doubles (simulator.h); anything else (Decimal,
// Fraction, ints beyond what the loop keeps exact) runs the same steps on the interpreter's own
// objects, and so does a session the double loop hands over. Either way the caller gets the answer
// the interpreter itself would give.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "strategy/evaluation/simulator.h"
#include "adapters/frame/entries.h"
#include "adapters/frame/entry.h"
#include "adapters/frame/state.h"

namespace zarn::frame {

namespace {
using pyapi::check;
using pyapi::handle;
using pyapi::object;

constexpr std::array<const char*, 4> kSimulatorParams = {"base_unit", "initial_balance", "goal", "max_loss"};
constexpr std::array<const char*, 6> kPercentageParams = {"base_unit", "initial_balance", "goal",
                                                          "max_loss",  "username",        "quiet"};
constexpr std::array<const char*, 7> kOptimalParams = {"casino", "table",    "currency", "initial_balance",
                                                       "goal",   "max_loss", "username"};

constexpr const char* kSimulatorName = "ZARN_Numbers_Simulator";
constexpr const char* kPercentageName = "ZARN_Numbers_Percentage";
constexpr const char* kOptimalName = "ZARN_Numbers_Optimal_Base_Unit";

constexpr int kRepetition = 10000;
// A C-level spin_wheel never runs the interpreter's loop, so nothing else would notice Ctrl-C.
constexpr std::uint32_t kSpinsPerSignalCheck = 4096;

namespace names {
const pyapi::Name Percentages("Percentages");
const pyapi::Name spin_wheel("spin_wheel");
const pyapi::Name Tarvex("Tarvex");
const pyapi::Name get_base_units("get_base_units");
const pyapi::Name simulator(kSimulatorName);
const pyapi::Name percentage(kPercentageName);
const pyapi::Name round("round");
const pyapi::Name max("max");
const pyapi::Name index("index");
const pyapi::Name yes("yes");
const pyapi::Name no("no");
}  // namespace names

object answer(bool yes) { return object::borrow(yes ? names::yes.get() : names::no.get()); }

bool compare(handle a, handle b, int op) { return pyapi::truthy(check(PyObject_RichCompare(a.ptr(), b.ptr(), op))); }

// Runs f as the entry point `name` would, when it is called natively instead of through its object.
template <class F>
decltype(auto) as_entry(const char* name, F&& f) {
    try {
        try {
            return std::forward<F>(f)();
        } catch (Failure& failure) {
            throw to_python(failure);
        }
    } catch (pyapi::error& e) {
        e.add_frame(name);
        throw;
    }
}

bool is_own(handle f, handle module, PyObject* (*impl)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)) {
    return Py_IS_TYPE(f.ptr(), &PyCFunction_Type) &&
           PyCFunction_GET_FUNCTION(f.ptr()) == pyapi::fastcall(impl) &&
           PyCFunction_GET_SELF(f.ptr()) == module.ptr();
}

object small(long v) { return check(PyLong_FromLong(v)); }

bool winning_number(long long v) { return (v >= 1 && v <= 12) || (v >= 25 && v <= 36); }

// `result in First_twelve or result in Third_twelve`: the interpreter's == against 1..12, then 25..36.
bool wins(handle result) {
    PyObject* r = result.ptr();
    if (PyLong_CheckExact(r)) {
        const auto* v = reinterpret_cast<const PyLongObject*>(r);
        return PyUnstable_Long_IsCompact(v) && winning_number(PyUnstable_Long_CompactValue(v));
    }
    if (PyFloat_CheckExact(r)) {
        const double d = PyFloat_AS_DOUBLE(r);
        return ((d >= 1.0 && d <= 12.0) || (d >= 25.0 && d <= 36.0)) && d == std::floor(d);
    }
    for (long k = 1; k <= 36; k = (k == 12 ? 25 : k + 1)) {
        if (check(PyObject_RichCompareBool(small(k).ptr(), r, Py_EQ))) return true;
    }
    return false;
}

// Percentages.spin_wheel(), looked up on the module's namespace for every spin. The lookup of a plain
// module's attribute reads two dicts and runs no code, so its answer is kept until one of them changes.
class Wheel {
public:
    explicit Wheel(handle module)
        : module_(module), namespaces_(state(module).namespaces), globals_(PyModule_GetDict(module.ptr())) {
        if (!globals_) pyapi::throw_error();
    }

    bool spin() {
        tick();
        object f = spin_wheel();
        object result = check(PyObject_CallNoArgs(f.ptr()));
        return wins(result);
    }

    void tick() {
        if (++count_ >= kSpinsPerSignalCheck) {
            count_ = 0;
            check(PyErr_CheckSignals());
        }
    }

private:
    object spin_wheel() {
        // A module's class can be swapped without touching a dict, so the class is checked each time.
        if (epoch_ == NamespaceWatch::epoch() && Py_IS_TYPE(host_, &PyModule_Type)) return object::borrow(cached_);
        return look_up();
    }

    object look_up() {
        epoch_ = 0;
        PyObject* host = PyDict_GetItemWithError(globals_, names::Percentages.get());
        if (!host) {
            if (PyErr_Occurred()) pyapi::throw_error();
            return pyapi::getattr(pyapi::global(module_, names::Percentages), names::spin_wheel);
        }
        if (PyModule_CheckExact(host)) {
            PyObject* host_globals = PyModule_GetDict(host);
            if (PyObject* f = PyDict_GetItemWithError(host_globals, names::spin_wheel.get())) {
                // Watching first: the epoch read afterwards then covers both dicts as they are now.
                if (namespaces_.watch(globals_) && namespaces_.watch(host_globals)) {
                    epoch_ = NamespaceWatch::epoch();
                    host_ = host;
                    cached_ = f;
                }
                return object::borrow(f);
            }
            if (PyErr_Occurred()) pyapi::throw_error();
        }
        object owner = object::borrow(host);
        return pyapi::getattr(owner, names::spin_wheel);
    }

    handle module_;
    NamespaceWatch& namespaces_;
    PyObject* globals_;
    std::uint32_t count_ = 0;
    // Borrowed: alive while the watched dicts that hold them are unchanged.
    std::uint64_t epoch_ = 0;
    PyObject* host_ = nullptr;
    PyObject* cached_ = nullptr;
};

std::optional<Money> native_number(handle v) {
    PyObject* p = v.ptr();
    if (PyLong_CheckExact(p) || PyBool_Check(p)) {
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(p, &overflow);
        if (overflow) return std::nullopt;
        return Money::integer(i);
    }
    if (PyFloat_CheckExact(p)) return Money::real(PyFloat_AS_DOUBLE(p));
    return std::nullopt;
}

// The four arguments of ZARN_Numbers_Simulator, and the session loop over them.
class Simulation {
public:
    Simulation(handle module, handle base_unit, handle initial_balance, handle goal, handle max_loss)
        : wheel_(module), base_unit_(base_unit), initial_balance_(initial_balance), goal_(goal), max_loss_(max_loss) {
        const auto b = native_number(base_unit), i = native_number(initial_balance), g = native_number(goal),
                   m = native_number(max_loss);
        if (b && i && g && m) session_ = evaluation::Session::prepare(*b, *i, *g, *m);
    }

    Wheel& wheel() { return wheel_; }

    // One session: true when it reached the goal.
    bool run() {
        if (!session_) {
            object balance = call_round(initial_balance_);
            return run_objects(std::move(balance), 0);
        }
        const evaluation::Outcome out = evaluation::simulate(*session_, [this] { return wheel_.spin(); });
        if (out.verdict != evaluation::Verdict::handover) return out.verdict == evaluation::Verdict::yes;
        const evaluation::SimState& st = out.state;
        object balance = st.balance_is_int ? pyapi::from(static_cast<std::int64_t>(st.balance))
                                           : pyapi::from(st.balance);
        return run_objects(std::move(balance), st.loses);
    }

private:
    object call_round(handle x) {
        if (!round_) round_ = pyapi::builtin(names::round);
        return pyapi::call(round_, {x, small(2)});
    }

    // The session's steps on the interpreter's objects, from a state at the top of a spin.
    bool run_objects(object balance, std::int64_t loses_count) {
        const object zero = small(0), one = small(1), two = small(2), three = small(3);
        const auto stake_of = [&](handle loses) {
            object power = check(PyNumber_Power(three.ptr(), loses.ptr(), Py_None));
            object factor = check(PyNumber_Multiply(two.ptr(), power.ptr()));
            return check(PyNumber_Multiply(base_unit_.ptr(), factor.ptr()));
        };
        object loses = pyapi::from(loses_count);
        bool zero_checked = false;
        for (;;) {
            object limit = check(PyNumber_Subtract(initial_balance_.ptr(), max_loss_.ptr()));
            object need = check(PyNumber_Add(limit.ptr(), stake_of(loses).ptr()));
            if (!compare(balance, need, Py_GE)) break;
            object target = check(PyNumber_Add(initial_balance_.ptr(), goal_.ptr()));
            if (!compare(balance, target, Py_LT)) break;
            if (!zero_checked) {
                zero_checked = true;
                if (compare(base_unit_, zero, Py_EQ)) return false;  // the balance would never move
            }
            object bet_amount = stake_of(loses);
            balance = call_round(check(PyNumber_Subtract(balance.ptr(), bet_amount.ptr())));
            if (wheel_.spin()) {
                object tripled = check(PyNumber_Multiply(three.ptr(), bet_amount.ptr()));
                object payout = check(PyNumber_TrueDivide(tripled.ptr(), two.ptr()));
                balance = call_round(check(PyNumber_Add(balance.ptr(), payout.ptr())));
                loses = zero;
            } else {
                loses = check(PyNumber_Add(loses.ptr(), one.ptr()));
            }
        }
        object target = check(PyNumber_Add(initial_balance_.ptr(), goal_.ptr()));
        return compare(balance, target, Py_GE);
    }

    Wheel wheel_;
    handle base_unit_, initial_balance_, goal_, max_loss_;
    std::optional<evaluation::Session> session_;
    object round_;
};

struct PercentageArgs {
    handle base_unit, initial_balance, goal, max_loss, username;
};

double percentage(handle module, const PercentageArgs& a, bool quiet) {
    if (!quiet) pyapi::print(module, "Please wait while calculating the probability ...");
    std::optional<Simulation> own;  // prepared once for all sessions that our own simulator runs
    std::int64_t result = 0;
    for (int i = 0; i < kRepetition; ++i) {
        object simulator = pyapi::global(module, names::simulator);
        bool yes;
        if (is_own(simulator, module, ZARN_Numbers_Simulator)) {
            if (!own) own.emplace(module, a.base_unit, a.initial_balance, a.goal, a.max_loss);
            own->wheel().tick();
            yes = as_entry(kSimulatorName, [&] { return own->run(); });
        } else {
            object said = pyapi::call(simulator, {a.base_unit, a.initial_balance, a.goal, a.max_loss});
            yes = compare(said, names::yes.get(), Py_EQ);
        }
        if (yes) ++result;
    }
    return static_cast<double>(result * 100) / kRepetition;
}

}  // namespace

PyObject* ZARN_Numbers_Simulator(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return entry(kSimulatorName, [&]() -> object {
        std::array<PyObject*, kSimulatorParams.size()> a{};
        pyapi::bind_arguments(kSimulatorName, kSimulatorParams, kSimulatorParams.size(), args, nargs, kwnames, a);
        Simulation simulation(module, a[0], a[1], a[2], a[3]);
        return answer(simulation.run());
    });
}

PyObject* ZARN_Numbers_Percentage(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return entry(kPercentageName, [&]() -> object {
        std::array<PyObject*, kPercentageParams.size()> a{};
        pyapi::bind_arguments(kPercentageName, kPercentageParams, 5, args, nargs, kwnames, a);
        const bool quiet = a[5] && pyapi::truthy(a[5]);
        return pyapi::from(percentage(module, {a[0], a[1], a[2], a[3], a[4]}, quiet));
    });
}

PyObject* ZARN_Numbers_Optimal_Base_Unit(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames) {
    return entry(kOptimalName, [&]() -> object {
        std::array<PyObject*, kOptimalParams.size()> a{};
        pyapi::bind_arguments(kOptimalName, kOptimalParams, kOptimalParams.size(), args, nargs, kwnames, a);
        const handle casino = a[0], table = a[1], currency = a[2], initial_balance = a[3], goal = a[4],
                     max_loss = a[5], username = a[6];
        pyapi::print(module, "Please wait while calculating the optimal base unit ...");
        object percentages = check(PyList_New(0));
        object base_units = pyapi::call(pyapi::getattr(pyapi::global(module, names::Tarvex), names::get_base_units),
                                        {casino, table, currency});
        object candidates = check(PyObject_GetIter(base_units.ptr()));
        while (PyObject* next = PyIter_Next(candidates.ptr())) {
            object base_unit = object::steal(next);
            object entry_value;
            if (compare(base_unit, goal, Py_LE) && compare(base_unit, initial_balance, Py_LE) &&
                compare(base_unit, max_loss, Py_LE)) {
                object estimate = pyapi::global(module, names::percentage);
                if (is_own(estimate, module, ZARN_Numbers_Percentage)) {
                    const PercentageArgs p{base_unit, initial_balance, goal, max_loss, username};
                    entry_value = pyapi::from(as_entry(kPercentageName, [&] { return percentage(module, p, true); }));
                } else {
                    entry_value =
                        pyapi::call(estimate, {base_unit, initial_balance, goal, max_loss, username, Py_True});
                }
            } else {
                entry_value = pyapi::from(0.0);
            }
            check(PyList_Append(percentages.ptr(), entry_value.ptr()));
        }
        if (PyErr_Occurred()) pyapi::throw_error();
        object max_percentage = pyapi::call(pyapi::builtin(names::max), {percentages});
        object index = check(PyObject_CallMethodOneArg(percentages.ptr(), names::index.get(), max_percentage.ptr()));
        object chosen = check(PyObject_GetItem(base_units.ptr(), index.ptr()));
        return check(PyTuple_Pack(2, chosen.ptr(), max_percentage.ptr()));
    });
}

}  // namespace zarn::frame
