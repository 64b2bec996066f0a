// The signal-type registry and the exit-hook list.
#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"
#include "support/leak_checked_test.h"
#include "support/mock_signal.h"
#include "vesk.h"

namespace {

// What the exit hooks did, in order.
std::string hook_trace;

class RegistryTest : public vesk_test::LeakCheckedTest {
protected:
    // Runs vesk_exit before the count is taken, so that types and hooks left over from earlier
    // tests neither distort it nor add to the trace.
    void SetUp() override {
        vesk_exit();
        hook_trace.clear();
        LeakCheckedTest::SetUp();
    }
    // Frees what the test registered. This also drops the addresses of tables that were local
    // variables of the test.
    void release() override { vesk_exit(); }
};

// A copy of the mock table under another identifier. The registry keeps the table's address, so
// the copy has to outlive its use there.
kiv_sigtype_desc with_id(long type) {
    kiv_sigtype_desc desc = vesk_test::mock_sigtype;
    desc.type = type;
    return desc;
}

TEST_F(RegistryTest, LookUpByIdentifier) {
    kiv_sigtype_desc a = with_id(1), b = with_id(2);
    EXPECT_EQ(_vesk_get_sigtype_desc(1), nullptr);
    vesk_register_sigtype(&a);
    vesk_register_sigtype(&b);
    EXPECT_EQ(_vesk_get_sigtype_desc(1), &a);
    EXPECT_EQ(_vesk_get_sigtype_desc(2), &b);
    EXPECT_EQ(_vesk_get_sigtype_desc(3), nullptr);
}

TEST_F(RegistryTest, ASecondTableWithTheSameIdentifierReplacesTheFirst) {
    kiv_sigtype_desc first = with_id(7), other = with_id(8), second = with_id(7);
    vesk_register_sigtype(&first);
    vesk_register_sigtype(&other);
    long before = vesk::testing::live_allocations();
    // The replacement must be a different table at a different address, otherwise the look-up
    // below couldn't tell the two apart.
    vesk_register_sigtype(&second);
    EXPECT_EQ(vesk::testing::live_allocations(), before) << "replaced in place, no new node";
    EXPECT_EQ(_vesk_get_sigtype_desc(7), &second);
    EXPECT_EQ(_vesk_get_sigtype_desc(8), &other);
}

TEST_F(RegistryTest, ExitEmptiesTheRegistryAndTheNextRegistrationArmsItAgain) {
    kiv_sigtype_desc a = with_id(1);
    // The second round shows that registering after an exit sets up the exit hook again. Without
    // it the second vesk_exit would leave the type in place.
    for (int round = 0; round < 2; ++round) {
        vesk_register_sigtype(&a);
        EXPECT_EQ(_vesk_get_sigtype_desc(1), &a);
        vesk_exit();
        EXPECT_EQ(_vesk_get_sigtype_desc(1), nullptr);
        EXPECT_EQ(vesk::testing::live_allocations(), live_before);
    }
}

TEST_F(RegistryTest, WhenMemoryRunsOutTheTypeStaysUnregistered) {
    kiv_sigtype_desc a = with_id(1), b = with_id(2);
    // The first registration needs two allocations, the exit hook and then the node. A limit of 0
    // stops it at the hook.
    vesk::testing::fail_allocations_after(0);
    vesk_register_sigtype(&a);
    vesk::testing::fail_allocations_after(-1);
    EXPECT_EQ(_vesk_get_sigtype_desc(1), nullptr);

    // The hook is armed but the node fails: the registry stays empty.
    vesk::testing::fail_allocations_after(1);
    vesk_register_sigtype(&a);
    vesk::testing::fail_allocations_after(-1);
    EXPECT_EQ(_vesk_get_sigtype_desc(1), nullptr);

    vesk_register_sigtype(&a);
    // The hook is armed by now, so a limit of 0 hits the node of b. The entry for a must survive
    // that failure.
    vesk::testing::fail_allocations_after(0);
    vesk_register_sigtype(&b);
    vesk::testing::fail_allocations_after(-1);
    EXPECT_EQ(_vesk_get_sigtype_desc(1), &a);
    EXPECT_EQ(_vesk_get_sigtype_desc(2), nullptr);
}

void hook_a() { hook_trace += "A"; }
void hook_b() { hook_trace += "B"; }
void hook_c() { hook_trace += "C"; }
// Adds a hook while vesk_exit is working through the list.
void hook_registering_c() {
    hook_trace += "R";
    EXPECT_EQ(vesk_atexit(hook_c), 0);
}
void hook_calling_exit() {
    hook_trace += "X";
    vesk_exit();
}

TEST_F(RegistryTest, HooksRunNewestFirstAndOnce) {
    EXPECT_EQ(vesk_atexit(hook_a), 0);
    EXPECT_EQ(vesk_atexit(hook_b), 0);
    // Registering a hook twice reports success but adds nothing. The hook keeps its old place too:
    // moved to the front, it would give "AB".
    EXPECT_EQ(vesk_atexit(hook_a), 0);
    vesk_exit();
    EXPECT_EQ(hook_trace, "BA");
    vesk_exit();
    EXPECT_EQ(hook_trace, "BA");
    // A hook that has run is forgotten, so it can be registered afresh and adds one more "A".
    EXPECT_EQ(vesk_atexit(hook_a), 0);
    vesk_exit();
    EXPECT_EQ(hook_trace, "BAA");
}

TEST_F(RegistryTest, AHookThatCannotBeAllocatedIsNotRegistered) {
    vesk::testing::fail_allocations_after(0);
    EXPECT_EQ(vesk_atexit(hook_a), -1);
    vesk::testing::fail_allocations_after(-1);
    EXPECT_EQ(vesk_atexit(nullptr), -1);
    vesk_exit();
    EXPECT_EQ(hook_trace, "");
}

// Each hook is unlinked before it runs, so a hook may register another (it
// runs in the same call) or run vesk_exit itself.
TEST_F(RegistryTest, HooksThatChangeTheListWhileItRuns) {
    vesk_atexit(hook_a);
    vesk_atexit(hook_registering_c);
    vesk_atexit(hook_b);
    vesk_exit();
    // B runs first, then R, which puts C at the head of the list, so C runs before the older A.
    EXPECT_EQ(hook_trace, "BRCA");

    hook_trace.clear();
    vesk_atexit(hook_a);
    vesk_atexit(hook_calling_exit);
    vesk_atexit(hook_b);
    vesk_exit();
    // The inner vesk_exit runs A, and the outer one then finds the list empty, so A appears once.
    EXPECT_EQ(hook_trace, "BXA");
}

TEST_F(RegistryTest, TheRegistryHookRunsAmongTheHostsHooks) {
    kiv_sigtype_desc a = with_id(1);
    vesk_atexit(hook_a);
    // The first registration puts the registry's own hook between A and B. It leaves no letter in
    // the trace, and the empty look-up at the end shows that it ran.
    vesk_register_sigtype(&a);
    vesk_atexit(hook_b);
    vesk_exit();
    EXPECT_EQ(hook_trace, "BA");
    EXPECT_EQ(_vesk_get_sigtype_desc(1), nullptr);
}

}  // namespace
