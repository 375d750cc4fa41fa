#pragma once
// The interpreter's own objects as the session's number type: every step is the interpreter's own
// operation, so Decimal, Fraction, subclasses and ints of any size give the answer the host's Python
// would give.

#include <cstdint>
#include <utility>

#include "pyapi/pyapi.h"
#include "strategy/evaluation/simulator.h"

namespace zarn::adapters {

// `a <op> b` made a truth value, as `if a <op> b:` does.
bool compare(pyapi::handle a, pyapi::handle b, int op);

class PyNumber {
public:
    explicit PyNumber(std::int64_t v) : o_(pyapi::from(v)) {}
    explicit PyNumber(pyapi::object o) noexcept : o_(std::move(o)) {}
    static PyNumber borrow(pyapi::handle h) { return PyNumber(pyapi::object::borrow(h.ptr())); }
    pyapi::handle get() const noexcept { return o_; }

    friend PyNumber operator+(const PyNumber& a, const PyNumber& b) { return apply(PyNumber_Add, a, b); }
    friend PyNumber operator-(const PyNumber& a, const PyNumber& b) { return apply(PyNumber_Subtract, a, b); }
    friend PyNumber operator*(const PyNumber& a, const PyNumber& b) { return apply(PyNumber_Multiply, a, b); }
    friend PyNumber operator/(const PyNumber& a, const PyNumber& b) { return apply(PyNumber_TrueDivide, a, b); }
    friend bool operator>=(const PyNumber& a, const PyNumber& b) { return compare(a.o_, b.o_, Py_GE); }
    friend bool operator<(const PyNumber& a, const PyNumber& b) { return compare(a.o_, b.o_, Py_LT); }
    friend bool operator==(const PyNumber& a, const PyNumber& b) { return compare(a.o_, b.o_, Py_EQ); }
    // round(x, 2) through the builtin.
    friend PyNumber round2(const PyNumber& x);

    // 2 * 3 ** loses, an int of any size.
    static PyNumber stake_factor(std::int64_t loses);
    static constexpr bool branchless = false;  // each step may run the caller's code: only the one drawn

private:
    static PyNumber apply(binaryfunc f, const PyNumber& a, const PyNumber& b) {
        return PyNumber(pyapi::check(f(a.o_.ptr(), b.o_.ptr())));
    }
    pyapi::object o_;
};

// Every spin can be done on the interpreter's objects.
inline bool carries(const evaluation::Arguments<PyNumber>&, const evaluation::State<PyNumber>&) noexcept { return true; }

static_assert(evaluation::Number<PyNumber>);

}  // namespace zarn::adapters
