#pragma once
// The strategy's parameters from the form data the host saved.

#include "pyapi/pyapi.h"

namespace zarn::frame {

// The whole form-data load: the "Brelvant_Roulette" folder under APPDATA (created with its parents),
// "form_data.txt" read and consumed, a wait for the host's next write when it held no form, and the
// parse. Returns exactly what process_zarn_numbers_data returns (the five-value tuple). Every failure
// propagates as the interpreter's own exception.
pyapi::object load_form_parameters(pyapi::handle module);

}  // namespace zarn::frame
