// read_data_from_file and process_zarn_numbers_data.

#include "strategy/parameters/parameters.h"

#include "strategy/frame/entries.h"
#include "strategy/frame/entry.h"

namespace zarn::frame {

const char* const kProcessZarnNumbersDataDoc =
    "\n    Returns:\n      (progression, wait_n, dummy_every, dummy_type_raw, allow_intersection)\n\n"
    "    allow_intersection:\n      - True  -> OLD behavior (overlaps allowed)\n"
    "      - False -> NEW behavior (no overlaps via wheel+table plan)\n    ";

PyObject* read_data_from_file(PyObject* /*module*/, PyObject* /*file_path*/) {
    return entry("read_data_from_file", []() -> pyapi::object {
        pyapi::raise(PyExc_NotImplementedError, "read_data_from_file is not built yet");
    });
}

PyObject* process_zarn_numbers_data(PyObject* /*module*/, PyObject* /*data*/) {
    return entry("process_zarn_numbers_data", []() -> pyapi::object {
        pyapi::raise(PyExc_NotImplementedError, "process_zarn_numbers_data is not built yet");
    });
}

pyapi::object load_form_parameters(pyapi::handle /*module*/) {
    pyapi::raise(PyExc_NotImplementedError, "the form-data load is not built yet");
}

}  // namespace zarn::frame
