#pragma once
// The names the planning functions look up, interned once for the whole process.

#include "pyapi/pyapi.h"

namespace zarn::frame::evaluation_names {

inline constexpr const char* kSimulator = "ZARN_Numbers_Simulator";
inline constexpr const char* kPercentage = "ZARN_Numbers_Percentage";
inline constexpr const char* kOptimal = "ZARN_Numbers_Optimal_Base_Unit";

inline const pyapi::Name Percentages("Percentages");
inline const pyapi::Name spin_wheel("spin_wheel");
inline const pyapi::Name Tarvex("Tarvex");
inline const pyapi::Name get_base_units("get_base_units");
inline const pyapi::Name simulator(kSimulator);
inline const pyapi::Name percentage(kPercentage);
inline const pyapi::Name max("max");
inline const pyapi::Name index("index");
inline const pyapi::Name yes("yes");
inline const pyapi::Name no("no");

}  // namespace zarn::frame::evaluation_names
