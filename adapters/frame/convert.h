#pragma once
// Conversions between the interpreter's values and the core's.

#include <cstdint>
#include <type_traits>

#include "adapters/frame/entry.h"
#include "pyapi/pyapi.h"
#include "strategy/core/failure.h"
#include "strategy/core/money.h"
#include "strategy/core/ports.h"

namespace zarn::adapters {

// An int (bool included) or a float; anything else is a TypeError naming `what`, an int beyond
// 64 bits an OverflowError.
Money to_money(pyapi::handle value, const char* what);
pyapi::object from_money(Money m);

// round(x, 2) through the builtin, which calls the value's own __round__.
pyapi::object round_by_interpreter(pyapi::handle x);

// round(x, 2) of a money argument, as the engine carries it. An exact int or float is rounded by the
// engine, with the interpreter's answer; a subclass of either by the interpreter, since its __round__
// may answer otherwise. Other types are refused as to_money refuses them.
Money rounded_money(pyapi::handle value, const char* what);

// int(x) with the interpreter's rules, limited to 64 bits.
std::int64_t to_int64(pyapi::handle value, const char* what);

// The core's guarded() for a step on the interpreter's values: an ordinary exception gives fallback()
// instead; anything else (KeyboardInterrupt, SystemExit) goes on as the same Python exception.
template <class F, class G>
std::invoke_result_t<F&> or_fallback(F&& step, G&& fallback) {
    using R = std::invoke_result_t<F&>;
    try {
        return guarded([&]() -> R { return host_call(step); }, [&](Failure&) -> R { return fallback(); });
    } catch (HostError& e) {
        throw e.take();
    }
}

// normalize_result: int(x), or -1 when int() raises an ordinary exception (or the int does not
// fit 64 bits, which no table reports). Interrupts go through.
std::int64_t normalize_result(pyapi::handle x);

// Host objects travel through the core unchanged.
HostValue hold(pyapi::object value);
inline pyapi::handle held(const HostValue& value) { return static_cast<PyObject*>(value.get()); }

}  // namespace zarn::adapters
