/*
 * Tests the failure helpers with the fake host's error. guarded runs its body and hands ordinary
 * failures to the fallback, while interrupts pass straight through. within adds its operation's
 * name to any failure that crosses it, so nested calls list the innermost first, for host errors
 * and CoreError alike.
 */
#include "strategy/core/failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_ports.h"

namespace {

using zarn::testing::FakeHostError;

// Guards fall back only on ordinary failures; an interrupt always reaches the caller.
TEST(Failure, GuardsCatchOnlyOrdinaryFailures) {
    struct Case {
        const char* label;
        bool ordinary;
        bool falls_back;
    } cases[] = {{"Exception subclass", true, true}, {"KeyboardInterrupt or SystemExit", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        bool passed_through = false;
        int got = 0;
        try {
            // The fallback gives 7 only when it sees the thrown text, so a 7 shows that the
            // original failure reached it.
            got = zarn::guarded([&]() -> int { throw FakeHostError("boom", c.ordinary); },
                                [](zarn::Failure& e) { return e.text() == "boom" ? 7 : 0; });
        } catch (const FakeHostError&) {
            passed_through = true;
        }
        EXPECT_EQ(passed_through, !c.falls_back);
        EXPECT_EQ(got, c.falls_back ? 7 : 0);
    }
}

TEST(Failure, EachOperationLeftIsNamedInnermostFirst) {
    try {
        zarn::within("outer", [] {
            zarn::within("inner", []() -> int { throw FakeHostError("x", false); });
            return 0;
        });
        FAIL() << "no failure";
    } catch (const FakeHostError& e) {
        EXPECT_EQ(e.frames, (std::vector<std::string>{"inner", "outer"}));
    }
    try {
        zarn::within("table_limit_ok", []() -> int { throw zarn::CoreError(zarn::ErrorKind::KeyError, "x"); });
    } catch (const zarn::CoreError& e) {
        // CoreError keeps its frames as C strings, hence EXPECT_STREQ.
        ASSERT_EQ(e.frames().size(), 1u);
        EXPECT_STREQ(e.frames()[0], "table_limit_ok");
    }
}

}  // namespace
