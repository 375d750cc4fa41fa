#pragma once
// The six entry points of ZARN_Numbers. Each binds its own arguments first, so a wrong call raises
// TypeError before anything runs.

#include "pyapi/pyapi.h"

namespace zarn::frame {

// adapters/parameters/form_file.cpp
PyObject* read_data_from_file(PyObject* module, PyObject* file_path);
// adapters/parameters/form_parse.cpp
PyObject* process_zarn_numbers_data(PyObject* module, PyObject* data);
extern const char* const kProcessZarnNumbersDataDoc;

// adapters/session/strategy_py.cpp
PyObject* ZARN_Numbers_Strategy(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// adapters/evaluation/evaluation_py.cpp
PyObject* ZARN_Numbers_Simulator(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* ZARN_Numbers_Percentage(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* ZARN_Numbers_Optimal_Base_Unit(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames);

}  // namespace zarn::frame
