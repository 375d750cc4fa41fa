// A pass of the spin cycle allocates nothing: every allocation of the program is counted while passes
// run on a host that itself allocates nothing.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <new>

#include "strategy/core/quiet_ports.h"
#include "strategy/session/session.h"

namespace {
// Set only around the measured passes, so the harness's own allocations before and after are not
// counted.
bool counting = false;
long allocations = 0;
}  // namespace

// Replaces the global operator new, which the default array forms also call, so every heap
// allocation passes through here. A zero size asks malloc for one byte, because malloc(0) may
// return null, which would be taken for exhaustion.
void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Both deletes release with free() to match the malloc above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using zarn::Money;

// A table with fixed answers: each amount becomes one chip of that amount, limits always allow the
// bet, and results come from a fixed cycle.
class QuietTable final : public zarn::Table {
public:
    void find_best_combination(Money amount) override {
        amount_ = amount;
        answered_ = false;
    }
    // Yields the single chip once per find_best_combination, then false; answered_ starts true, so
    // a call before any combination yields nothing.
    bool next_chip(zarn::ChipCount& out) override {
        if (answered_) return false;
        answered_ = true;
        out = zarn::ChipCount{zarn::Chip{amount_, nullptr}, 1};
        return true;
    }
    void click_at_base_unit(const zarn::Chip&, Money, Money) override {}
    void click_on_number(std::int64_t) override {}
    void click_on_the_wheel(std::int64_t) override {}
    void click_on_six(std::int64_t) override {}
    void click_on_black() override {}
    void click_at_undo() override {}
    void adjust_length_section(std::int64_t) override {}
    void max_bets() override {}
    bool within_max_bet(std::int64_t, double) override { return true; }
    std::vector<double> base_unit_values() override { return {0.5, 1.0}; }
    bool is_light() override { return false; }
    bool bet_time_closed() override { return true; }
    bool can_I_bet() override { return true; }
    std::int64_t result_check(std::int64_t) override {
        // A fixed cycle that wins now and then, so bets, losses, wins and the waiting phase all come round.
        static constexpr std::array<std::int64_t, 11> kCycle = {2, 8, 2, 8, 8, 0, 17, 33, 5, 5, 26};
        return kCycle[next_++ % kCycle.size()];
    }

private:
    Money amount_;
    bool answered_ = true;
    std::size_t next_ = 0;
};

// Each case runs 100 uncounted warm-up passes before the counted ones, so allocations made once
// while the session settles are left out of the count.
TEST(SessionAllocation, APassAllocatesNothing) {
    using zarn::session::DummyKind;
    struct Case {
        const char* label;
        bool old_mode;
        std::int64_t wait_n, dummy_every;
        DummyKind dummy_type;
    } cases[] = {
        {"new mode", false, 0, 0, DummyKind::None},
        {"old mode", true, 0, 0, DummyKind::None},
        {"waiting, six-line dummies", false, 2, 2, DummyKind::SixDs},
        {"waiting, black dummies, old mode", true, 1, 3, DummyKind::Black},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QuietTable table;
        zarn::SilentServices services;
        zarn::NoClock clock;
        zarn::NoLog log;
        zarn::session::Ports ports{table, services, clock, log};
        zarn::session::Params params;
        params.allow_intersection = c.old_mode;
        params.wait_n = c.wait_n;
        params.dummy_every = c.dummy_every;
        params.dummy_type = c.dummy_type;
        zarn::session::Args args;
        // Balance, goal and loss limit are all huge so that no pass ends the session; the warm-up
        // assertions and the spin count below check this.
        args.initial_balance = args.goal = args.max_loss = Money::integer(1'000'000'000);
        zarn::session::Session session(params, args, ports);
        session.setup();
        for (int i = 0; i < 100; ++i) ASSERT_EQ(session.pass(), zarn::session::Exit::None);

        allocations = 0;
        counting = true;
        for (int i = 0; i < 5000; ++i) {
            if (session.pass() != zarn::session::Exit::None) break;
        }
        counting = false;
        EXPECT_EQ(allocations, 0);
        // 5101 after 100 plus 5000 passes shows that the counted loop never broke early.
        EXPECT_EQ(session.state().spin, 5101);
    }
}

}  // namespace
