/*
 * Chooses the number form for one ZARN_Numbers_Simulator session. The constructor keeps borrowed
 * PyNumber copies of all four arguments. When every argument is an exact int within 64 bits or an
 * exact float, it also prepares native Arguments and a whole-cents form. run prefers cents, then
 * native doubles, then the interpreter objects. A native session that hands over passes its
 * balance and loss count to a PyNumber session, which continues from that point.
 */
#include "adapters/evaluation/simulation.h"

#include "adapters/frame/convert.h"

namespace zarn::adapters {

namespace {
// An exact int (bool included) within 64 bits, or an exact float.
std::optional<Money> native_number(pyapi::handle v) {
    PyObject* p = v.ptr();
    // A bool is an int subclass that CheckExact rejects, so it is admitted on its own: True
    // becomes integer 1.
    if (PyLong_CheckExact(p) || PyBool_Check(p)) {
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(p, &overflow);
        // An int beyond 64 bits has no native form, which sends the whole session to the
        // interpreter objects.
        if (overflow) return std::nullopt;
        return Money::integer(i);
    }
    if (PyFloat_CheckExact(p)) return Money::real(PyFloat_AS_DOUBLE(p));
    return std::nullopt;
}
}  // namespace

Simulation::Simulation(pyapi::handle module, Pacer& pacer, pyapi::handle base_unit, pyapi::handle initial_balance,
                       pyapi::handle goal, pyapi::handle max_loss)
    : spins_(module, pacer),
      objects_{PyNumber::borrow(base_unit), PyNumber::borrow(initial_balance), PyNumber::borrow(goal),
               PyNumber::borrow(max_loss)} {
    const auto b = native_number(base_unit), i = native_number(initial_balance), g = native_number(goal),
               m = native_number(max_loss);
    if (b && i && g && m) native_ = evaluation::prepare(*b, *i, *g, *m);
    if (native_) {
        // The starting state is worked out once here rather than on every run: the rounded initial
        // balance and zero losses.
        native_start_ = {round2(native_->initial_balance), 0};
        cents_ = evaluation::in_cents(*native_);
    }
}

bool Simulation::run() {
    using evaluation::Verdict;
    HostSpins& spin = spins_;
    if (cents_) return evaluation::resume(cents_->arguments, cents_->start, spin).verdict == Verdict::yes;  // never hands over
    if (!native_) return evaluation::play(objects_, spin).verdict == Verdict::yes;
    const auto out = evaluation::resume(*native_, native_start_, spin);
    if (out.verdict != Verdict::handover) return out.verdict == Verdict::yes;
    // The double balance goes back to a Python int or float and resumes on the interpreter objects
    // with the same loss count.
    evaluation::State<PyNumber> state{PyNumber(from_money(evaluation::balance_of(out.state))), out.state.loses};
    return evaluation::resume(objects_, std::move(state), spin).verdict == Verdict::yes;
}

}  // namespace zarn::adapters
