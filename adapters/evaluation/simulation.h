#pragma once
// The four arguments of ZARN_Numbers_Simulator, and one session over them. Ints and floats on whole
// cents within range run in whole cents; other ints and floats run on doubles; anything else (Decimal,
// Fraction, subclasses, ints the doubles cannot keep exact) runs on the interpreter's own objects, and
// so does a session the doubles hand over.

#include <optional>

#include "adapters/evaluation/host_spins.h"
#include "adapters/evaluation/py_number.h"
#include "adapters/frame/pacer.h"
#include "strategy/evaluation/cents.h"
#include "strategy/evaluation/native.h"

namespace zarn::adapters {

class Simulation {
public:
    Simulation(pyapi::handle module, Pacer& pacer, pyapi::handle base_unit, pyapi::handle initial_balance, pyapi::handle goal,
               pyapi::handle max_loss);

    // One session: true when it reached the goal.
    bool run();

private:
    HostSpins spins_;
    evaluation::Arguments<PyNumber> objects_;
    std::optional<evaluation::Arguments<evaluation::Native>> native_;
    evaluation::State<evaluation::Native> native_start_{evaluation::Native(0), 0};  // worked out once: pure
    std::optional<evaluation::CentsSession> cents_;                                 // only with native_
};

}  // namespace zarn::adapters
