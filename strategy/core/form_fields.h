#pragma once
// The names of the form's own fields: the installer writes them into the host's page and the
// parameters are read from the saved form data under them first.

namespace zarn::form_fields {

inline constexpr const char* kProgression = "zarn_progression";
inline constexpr const char* kAllowIntersection = "zarn_allow_intersection";

}  // namespace zarn::form_fields
