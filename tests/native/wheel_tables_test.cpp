#include <gtest/gtest.h>

#include "fake_ports.h"
#include "strategy/wheel/targets.h"

// The fakes must compile on their own; the wheel's own tests live beside this file.
TEST(FakePorts, ScriptRepeatsItsLastAnswer) {
    zarn::testing::Script<int> s;
    s = {1, 2};
    EXPECT_EQ(s.next(), 1);
    EXPECT_EQ(s.next(), 2);
    EXPECT_EQ(s.next(), 2);
}
