// A fixture that counts the library's live blocks before each test and checks
// after it that as many are live again. A fixture's own clean-up goes in
// release(): it runs once allocations no longer fail, before the count.
#pragma once
#include <gtest/gtest.h>

#include "core/memory.h"

namespace vesk_test {

class LeakCheckedTest : public ::testing::Test {
protected:
    void SetUp() override { live_before = vesk::testing::live_allocations(); }
    void TearDown() override {
        vesk::testing::fail_allocations_after(-1);
        release();
        EXPECT_EQ(vesk::testing::live_allocations(), live_before) << "blocks leaked";
    }
    // What the test leaves for the fixture to free.
    virtual void release() {}

    long live_before = 0;
};

}  // namespace vesk_test
