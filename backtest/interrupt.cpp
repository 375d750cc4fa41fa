#include "backtest/interrupt.h"

#include <atomic>
#include <csignal>

namespace zarn::backtest {

namespace {

std::atomic<bool> flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler may only touch a lock-free flag");

extern "C" void on_interrupt(int) {
    flag.store(true, std::memory_order_relaxed);
    std::signal(SIGINT, SIG_DFL);
}

}  // namespace

void catch_interrupt() { std::signal(SIGINT, on_interrupt); }

bool interrupted() { return flag.load(std::memory_order_relaxed); }

}  // namespace zarn::backtest
