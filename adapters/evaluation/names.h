#pragma once
// The names the planning functions look up; each interpreter's are its module's own (pyapi::Name).

#include "adapters/frame/entries.h"
#include "pyapi/pyapi.h"

namespace zarn::adapters::evaluation_names {

inline const pyapi::Name Percentages("Percentages");
inline const pyapi::Name spin_wheel("spin_wheel");
inline const pyapi::Name Tarvex("Tarvex");
inline const pyapi::Name get_base_units("get_base_units");
inline const pyapi::Name simulator(entries::ZARN_Numbers_Simulator.name);
inline const pyapi::Name percentage(entries::ZARN_Numbers_Percentage.name);
inline const pyapi::Name max("max");
inline const pyapi::Name index("index");
inline const pyapi::Name yes("yes");
inline const pyapi::Name no("no");

}  // namespace zarn::adapters::evaluation_names
