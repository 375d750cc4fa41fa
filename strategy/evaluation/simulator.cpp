#include "strategy/evaluation/simulator.h"

#include "strategy/core/failure.h"

namespace zarn::evaluation {

namespace {
// An int-valued amount the loop can carry as an exact double.
bool exact(Money m, double bound) { return !m.is_int() || std::fabs(m.to_double()) <= bound; }
}  // namespace

std::optional<Session> Session::prepare(Money base_unit, Money initial_balance, Money goal, Money max_loss) {
    Money limit;
    Money target;
    try {
        limit = initial_balance - max_loss;
        target = initial_balance + goal;
    } catch (const CoreError&) {
        return std::nullopt;  // beyond 64 bits: only the interpreter's own ints will do
    }
    const Money start = round(initial_balance, 2);
    if (!exact(base_unit, kExactStake) || !exact(limit, kExactBalance) || !exact(target, kExactBalance) ||
        !exact(start, kExactBalance)) {
        return std::nullopt;
    }
    return Session{base_unit.to_double(), base_unit.is_int(), limit.to_double(),
                   target.to_double(),    start.to_double(),  start.is_int()};
}

}  // namespace zarn::evaluation
