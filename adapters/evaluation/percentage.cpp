/*
 * Runs kRepetition sessions and returns the percentage of them that reached the goal.
 * ZARN_Numbers_Simulator is looked up again on every repetition, so rebinding it changes the
 * sessions that follow. While it is this module's own function, one Simulation is built on first
 * use and rerun. Otherwise the Python object is called and its answer is compared with "yes".
 */
#include "adapters/evaluation/percentage.h"

#include <cstdint>
#include <optional>

#include "adapters/evaluation/names.h"
#include "adapters/evaluation/py_number.h"
#include "adapters/evaluation/simulation.h"
#include "adapters/frame/entries.h"
#include "strategy/evaluation/simulator.h"

namespace zarn::adapters {

namespace names = evaluation_names;

using evaluation::kRepetition;

double percentage(pyapi::handle module, const PercentageArgs& a, bool quiet, Pacer& pacer) {
    if (!quiet) pyapi::print(module, "Please wait while calculating the probability ...");
    std::optional<Simulation> own;  // prepared once for all sessions that our own simulator runs
    std::int64_t result = 0;
    for (int i = 0; i < kRepetition; ++i) {
        pacer.tick();
        pyapi::object simulator = pyapi::global(module, names::simulator);
        bool yes;
        if (is_own(simulator, module, ZARN_Numbers_Simulator)) {
            if (!own) own.emplace(module, pacer, a.base_unit, a.initial_balance, a.goal, a.max_loss);
            yes = as_entry(entries::ZARN_Numbers_Simulator.name, [&] { return own->run(); });
        } else {
            pyapi::object said = parking_ended_thread([&] {
                return pyapi::call(simulator, {a.base_unit, a.initial_balance, a.goal, a.max_loss});
            });
            // Any object equal to "yes" under the interpreter's == counts as a success; every
            // other answer counts as a failure.
            yes = compare(said, names::yes.get(), Py_EQ);
        }
        if (yes) ++result;
    }
    // The product is taken in 64 bits before the division. For example, 4123 successes over 10000
    // repetitions give 412300 / 10000 = 41.23.
    return static_cast<double>(result * 100) / kRepetition;
}

}  // namespace zarn::adapters
