#pragma once
// Percentages.spin_wheel(), looked up on the module's namespace for every spin, as the host's Python
// looks it up. The lookup of a plain module's attribute reads two dicts and runs no code, so its answer
// is kept until one of them changes.

#include <cstdint>

#include "adapters/evaluation/pacer.h"
#include "pyapi/pyapi.h"

namespace zarn::frame {

class Wheel {
public:
    Wheel(pyapi::handle module, Pacer& pacer);

    // One draw: whether it won (`result in First_twelve or result in Third_twelve`).
    bool spin();

private:
    pyapi::object spin_wheel();
    pyapi::object look_up();

    pyapi::handle module_;
    PyObject* globals_;
    Pacer& pacer_;
    // Borrowed: alive while the watched dicts that hold them are unchanged.
    std::uint64_t epoch_ = 0;
    PyObject* host_ = nullptr;
    PyObject* cached_ = nullptr;
};

}  // namespace zarn::frame
