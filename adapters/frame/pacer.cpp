/*
 * Implements the slow path of Pacer::tick: it checks signals, adapts the stride so that looks at
 * the clock come a few times per switch interval, and briefly releases the interpreter lock once
 * an interval has passed. It also provides park_ended_thread.
 */
#include "adapters/frame/pacer.h"

#include <algorithm>
#include <thread>

#include "pyapi/pyapi.h"

namespace zarn::adapters {

namespace {

std::chrono::steady_clock::duration switch_interval() {
    using std::chrono::duration;
    constexpr auto fallback = std::chrono::milliseconds(5);  // the interpreter's default
    pyapi::object get = pyapi::object::borrow(PySys_GetObject("getswitchinterval"));
    if (!get) return fallback;
    pyapi::object value = pyapi::call(get);
    const double seconds = PyFloat_AsDouble(value.ptr());
    if (seconds == -1.0 && PyErr_Occurred()) pyapi::throw_error();
    // A missing sys.getswitchinterval, or a zero, negative or NaN interval, falls back to 5 ms;
    // the cap of one hour keeps the cast from overflowing.
    if (!(seconds > 0.0)) return fallback;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration<double>(std::min(seconds, 3600.0)));
}

void let_others_run() {
    PyThreadState* state = PyEval_SaveThread();
    // The lock is released and retaken at once, so other threads can run in between; a thread
    // ended while retaking it is parked.
    parking_ended_thread([state] { PyEval_RestoreThread(state); });
}

}  // namespace

void park_ended_thread() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

void Pacer::look() {
    pyapi::check(PyErr_CheckSignals());  // runs the handlers on the main thread, does nothing elsewhere
    const Clock::time_point now = Clock::now();
    if (!started_) {
        started_ = true;
        interval_ = switch_interval();
        last_switch_ = now;
    } else {
        const Clock::duration gap = now - last_look_;
        // With a 5 ms interval, a 0.2 ms gap doubles the stride, a 2 ms gap halves it, and gaps
        // from 0.3125 ms to 1.25 ms leave it unchanged.
        if (gap * 16 < interval_) {
            stride_ = std::min(stride_ * 2, kMaxStride);
        } else if (gap * 4 > interval_) {
            stride_ = std::max(stride_ / 2, std::uint32_t{1});
        }
    }
    last_look_ = now;
    if (now - last_switch_ >= interval_) {
        let_others_run();
        last_look_ = last_switch_ = Clock::now();
    }
    countdown_ = stride_;
}

}  // namespace zarn::adapters
