#include "backtest/engine/interrupt.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#define ZARN_UNLINK(p) _unlink(p)
#else
#include <unistd.h>
#define ZARN_UNLINK(p) unlink(p)
#endif

namespace zarn::backtest {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");
std::atomic<bool> soft_stop{false};
std::atomic<int> stopped_by{0};

// The paths the handler removes: fixed slots, filled before they are counted, so that the handler
// reads only finished ones and needs no lock and no allocation.
constexpr std::size_t kSlots = 16, kPathBytes = 4096;
std::array<std::array<char, kPathBytes>, kSlots> paths{};
std::atomic<int> registered{0};

// What asks the process to stop: Ctrl-C, scancel and a Slurm time limit (SIGTERM), a closed terminal.
// Each stops a run softly first, as Ctrl-C does.
constexpr int kStopSignals[] = {
    SIGINT,
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
};
// The other signals that end the process by default: they end it at once, but never leave a
// temporary file behind.
constexpr int kEndSignals[] = {
#ifdef SIGQUIT
    SIGQUIT,
#endif
#ifdef SIGPIPE
    SIGPIPE,
#endif
#ifdef SIGALRM
    SIGALRM,
#endif
#ifdef SIGUSR1
    SIGUSR1,
#endif
#ifdef SIGUSR2
    SIGUSR2,
#endif
#ifdef SIGXCPU
    SIGXCPU,
#endif
#ifdef SIGXFSZ
    SIGXFSZ,
#endif
#ifdef SIGVTALRM
    SIGVTALRM,
#endif
#ifdef SIGPROF
    SIGPROF,
#endif
};

bool is_stop(int sig) {
    for (const int s : kStopSignals)
        if (s == sig) return true;
    return false;
}

extern "C" void on_signal(int sig) {
    // The first stop of a run: stop softly.
    if (is_stop(sig) && soft_stop.load()) {
        int none = 0;
        if (stopped_by.compare_exchange_strong(none, sig)) {
#ifdef _WIN32
            std::signal(sig, on_signal);  // Windows resets the handler before calling it
#endif
            return;
        }
    }
    const int n = registered.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) ZARN_UNLINK(paths[static_cast<std::size_t>(i)].data());
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void catch_interrupt(bool soft) {
    soft_stop.store(soft);
    // One the caller chose to ignore (nohup, a background job's Ctrl-C) stays ignored.
    const auto handle = [](int s) {
        if (std::signal(s, on_signal) == SIG_IGN) std::signal(s, SIG_IGN);
    };
    for (const int s : kStopSignals) handle(s);
    for (const int s : kEndSignals) handle(s);
}

bool interrupted() { return stopped_by.load(std::memory_order_relaxed) != 0; }

int interrupted_status() {
    const int sig = stopped_by.load(std::memory_order_relaxed);
    return sig == 0 ? 0 : 128 + sig;
}

void remove_on_kill(const std::string& path) {
    static std::atomic<int> claimed{0};
    if (path.size() >= kPathBytes) return;
    const int slot = claimed.fetch_add(1);
    if (slot >= static_cast<int>(kSlots)) return;
    std::memcpy(paths[static_cast<std::size_t>(slot)].data(), path.c_str(), path.size() + 1);
    // Slots are claimed in order; count this one once those before it are in.
    for (int expected = slot; !registered.compare_exchange_weak(expected, slot + 1, std::memory_order_release); expected = slot) {
    }
}

}  // namespace zarn::backtest
