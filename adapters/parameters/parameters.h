#pragma once
// The strategy's parameters: from the form data the host saved, or from the caller's `number`.

#include "pyapi/pyapi.h"
#include "strategy/session/session.h"

namespace zarn::adapters {

// The whole form-data load: the "Brelvant_Roulette" folder under APPDATA (created with its parents),
// "form_data.txt" read and consumed, a wait for the host's next write when it held no form, and the
// parse. Returns exactly what process_zarn_numbers_data returns (the five-value tuple). Every failure
// propagates as the interpreter's own exception.
pyapi::object load_form_parameters(pyapi::handle module);

// The session's parameters from `number`: the saved form when it equals 0, normalised, with the
// parameter line printed. Each parameter falls back to its default on an ordinary exception; len(number),
// number[0], the form-data load and an interrupt go through.
session::Params strategy_parameters(pyapi::handle module, pyapi::handle number);

}  // namespace zarn::adapters
