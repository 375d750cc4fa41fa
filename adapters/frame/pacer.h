#pragma once
// Lets other threads in about once per switch interval (sys.getswitchinterval()), and checks for
// signals in between, as the interpreter's own loop does between bytecodes. A loop over C-level calls
// never passes through that loop: without this the host's other threads, and its Ctrl-C handler on
// the main thread, would wait for the whole call.

#include <chrono>
#include <cstdint>
#include <exception>
#include <utility>

// For the few steps of a session loop's spin that the compiler would rather call than inline.
#if defined(_MSC_VER)
#define ZARN_ALWAYS_INLINE __forceinline
#else
#define ZARN_ALWAYS_INLINE inline __attribute__((always_inline))
#endif

namespace zarn::adapters {

// Once the interpreter is finalising, a daemon thread that takes the lock back (in our own pause, or
// inside the host's code that we call) is ended on the spot; on glibc that unwinds the thread's stack.
// Unwinding our frames would release references without the lock, and their way out, the entry
// point, is noexcept: the process would end with std::terminate. Such a thread stays parked here
// until the process is gone instead, as later interpreters keep these threads themselves.
[[noreturn]] void park_ended_thread();

// Runs f (a call into the interpreter); a thread ended inside it is parked.
template <class F>
ZARN_ALWAYS_INLINE decltype(auto) parking_ended_thread(F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const std::exception&) {
        throw;  // every error of ours and of the interpreter's is one of these; a thread's end is not
    } catch (...) {
        park_ended_thread();
    }
}

class Pacer {
public:
    // One step of a long loop (a spin, a session, a candidate).
    void tick() {
        if (--countdown_ == 0) look();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint32_t kFirstStride = 64;
    static constexpr std::uint32_t kMaxStride = 1u << 16;

    void look();

    // Steps between two looks at the clock, adapted so that the looks come a few times an interval.
    std::uint32_t stride_ = kFirstStride;
    std::uint32_t countdown_ = kFirstStride;
    bool started_ = false;  // the interval is read at the first look, so a short call never reads it
    Clock::duration interval_{};
    Clock::time_point last_look_{};
    Clock::time_point last_switch_{};
};

}  // namespace zarn::adapters
