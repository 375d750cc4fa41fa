#include "backtest/interrupt.h"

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
std::atomic<bool> flag{false}, soft_stop{false};

// The paths the handler removes: fixed slots, filled before they are counted, so that the handler
// reads only finished ones and needs no lock and no allocation.
constexpr std::size_t kSlots = 16, kPathBytes = 4096;
std::array<std::array<char, kPathBytes>, kSlots> paths{};
std::atomic<int> registered{0};

extern "C" void on_interrupt(int sig) {
    if (soft_stop.load() && !flag.exchange(true)) return;  // the first of a run: stop softly
    const int n = registered.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) ZARN_UNLINK(paths[static_cast<std::size_t>(i)].data());
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void catch_interrupt(bool soft) {
    soft_stop.store(soft);
    std::signal(SIGINT, on_interrupt);
}

bool interrupted() { return flag.load(std::memory_order_relaxed); }

void remove_on_kill(const std::string& path) {
    static std::atomic<int> claimed{0};
    if (path.size() >= kPathBytes) return;
    const int slot = claimed.fetch_add(1);
    if (slot >= static_cast<int>(kSlots)) return;
    std::memcpy(paths[static_cast<std::size_t>(slot)].data(), path.c_str(), path.size() + 1);
    // Slots are claimed in order; count this one once those before it are in.
    for (int expected = slot; !registered.compare_exchange_weak(expected, slot + 1, std::memory_order_release);
         expected = slot) {
    }
}

}  // namespace zarn::backtest
