#include "strategy/evaluation/native.h"

#include "strategy/core/failure.h"

namespace zarn::evaluation {

namespace {
// An int-valued amount the loop can carry as an exact double.
bool exact(Money m, double bound) { return !m.is_int() || std::fabs(m.to_double()) <= bound; }

Native native(Money m) { return Native(m.to_double(), m.is_int()); }
}  // namespace

std::optional<Arguments<Native>> prepare(Money base_unit, Money initial_balance, Money goal, Money max_loss) {
    Money limit;
    Money target;
    try {
        limit = initial_balance - max_loss;
        target = initial_balance + goal;
    } catch (const CoreError&) {
        return std::nullopt;  // beyond 64 bits: only the interpreter's own ints will do
    }
    // The loop works limit and target out again from the arguments: with every int among them within
    // 2**52 that is exact, and so is adding a stake within 2**50 to a limit within 2**52.
    for (const Money m : {initial_balance, goal, max_loss, limit, target}) {
        if (!exact(m, kExactBalance)) return std::nullopt;
    }
    if (!exact(base_unit, kExactStake)) return std::nullopt;
    return Arguments<Native>{native(base_unit), native(initial_balance), native(goal), native(max_loss)};
}

}  // namespace zarn::evaluation
