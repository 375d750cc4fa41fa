/*
 * The out-of-line parts of PyNumber: the truth value of a comparison, rounding through the builtin
 * round, and the stake factor 2 * 3 ** loses.
 */
#include "adapters/evaluation/py_number.h"

#include "adapters/frame/convert.h"

namespace zarn::adapters {

bool compare(pyapi::handle a, pyapi::handle b, int op) {
    return pyapi::truthy(pyapi::check(PyObject_RichCompare(a.ptr(), b.ptr(), op)));
}

PyNumber round2(const PyNumber& x) { return PyNumber(round_by_interpreter(x.o_)); }

PyNumber PyNumber::stake_factor(std::int64_t loses) {
    // Small loss counts read the core's precomputed table.
    if (loses < evaluation::kFactorCount) {
        return PyNumber(evaluation::kStakeFactor[static_cast<std::size_t>(loses)]);
    }
    // Py_None means no modulus, so the power is an exact int of any size.
    const PyNumber power(pyapi::check(PyNumber_Power(PyNumber(3).o_.ptr(), PyNumber(loses).o_.ptr(), Py_None)));
    return PyNumber(2) * power;
}

}  // namespace zarn::adapters
