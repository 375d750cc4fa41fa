/*
 * Holds the Signature for each of the six entry points and declares the C functions behind them.
 * Each Signature joins a name, its Parameter array and its docstring. The binder uses the array to
 * place positional and keyword arguments, so entry bodies read them by position: a[0] is the first
 * parameter. A Parameter with a second string has a default, as quiet has "False". The same
 * Signature names the entry in tracebacks through entry() and as_entry().
 */
#pragma once
// The six entry points of ZARN_Numbers, each with its one description: the binder takes its arguments
// by it (a wrong call raises TypeError before anything runs) and the module's table and docstring are
// made from it (adapters/frame/module.cpp).

#include "pyapi/pyapi.h"
#include "pyapi/signature.h"

namespace zarn::adapters::entries {

// A single parameter; read_data_from_file takes it as one PyObject.
inline constexpr pyapi::Parameter kFilePath[] = {{"file_path"}};
inline constexpr pyapi::Signature read_data_from_file{
    "read_data_from_file", kFilePath,
    "The host's saved form data parsed from the JSON in file_path, or None while the file is empty.", true};

inline constexpr pyapi::Parameter kData[] = {{"data"}};
inline constexpr pyapi::Signature process_zarn_numbers_data{
    "process_zarn_numbers_data", kData,
    "\n    Returns:\n      (progression, wait_n, dummy_every, dummy_type_raw, allow_intersection)\n\n"
    "    allow_intersection:\n      - True  -> OLD behavior (overlaps allowed)\n"
    "      - False -> NEW behavior (no overlaps via wheel+table plan)\n    ",
    true};

// Eleven parameters, bound in this order.
inline constexpr pyapi::Parameter kStrategy[] = {{"casino"},          {"table"},   {"currency"}, {"base_unit"},
                                                 {"initial_balance"}, {"goal"},    {"max_loss"}, {"number"},
                                                 {"to_addr"},         {"version"}, {"liveStats"}};
inline constexpr pyapi::Signature ZARN_Numbers_Strategy{
    "ZARN_Numbers_Strategy", kStrategy,
    "Plays one live session at the table until the goal, the stop-loss or the table limit ends it, then\n"
    "hands the host its record and report. number is 0 to take the parameters from the saved form data,\n"
    "or (progression, wait_n, dummy_every, dummy_type, allow_intersection). Returns None."};

// The simulator's body reads these as a[0] to a[3], and Simulation receives them in this order.
inline constexpr pyapi::Parameter kSimulator[] = {{"base_unit"}, {"initial_balance"}, {"goal"}, {"max_loss"}};
inline constexpr pyapi::Signature ZARN_Numbers_Simulator{
    "ZARN_Numbers_Simulator", kSimulator,
    "Simulates one session on Percentages.spin_wheel(): \"yes\" when it reaches the goal, else \"no\"."};

// quiet is the only defaulted parameter here; when it is omitted its bound slot is null, which the
// entry body treats as False.
inline constexpr pyapi::Parameter kPercentage[] = {{"base_unit"}, {"initial_balance"}, {"goal"},
                                                   {"max_loss"},  {"username"},        {"quiet", "False"}};
// The Simulator and Percentage names also key the module-global lookups that let the planning
// functions call one another natively.
inline constexpr pyapi::Signature ZARN_Numbers_Percentage{
    "ZARN_Numbers_Percentage", kPercentage, "The share of 10000 simulated sessions that reach the goal, in percent (a float)."};

// There is no base_unit among these: the candidates come from Tarvex.get_base_units(casino, table,
// currency), and username is a[6].
inline constexpr pyapi::Parameter kOptimal[] = {{"casino"}, {"table"},    {"currency"}, {"initial_balance"},
                                                {"goal"},   {"max_loss"}, {"username"}};
inline constexpr pyapi::Signature ZARN_Numbers_Optimal_Base_Unit{
    "ZARN_Numbers_Optimal_Base_Unit", kOptimal,
    "The table's base unit with the highest win percentage, as (base unit, percentage)."};

}  // namespace zarn::adapters::entries

namespace zarn::adapters {

// adapters/parameters/form_file.cpp
PyObject* read_data_from_file(PyObject* module, PyObject* file_path);
// adapters/parameters/form_parse.cpp
PyObject* process_zarn_numbers_data(PyObject* module, PyObject* data);
// adapters/session/strategy_py.cpp
PyObject* ZARN_Numbers_Strategy(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// adapters/evaluation/evaluation_py.cpp
PyObject* ZARN_Numbers_Simulator(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Defined in evaluation_py.cpp, together with the simulator above it and the optimal base unit
// below it.
PyObject* ZARN_Numbers_Percentage(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* ZARN_Numbers_Optimal_Base_Unit(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace zarn::adapters
