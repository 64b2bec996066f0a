/*
 * Checks the probe call and one allocate and release pair.
 */
#include <gtest/gtest.h>
#include "vesk.h"
#include "core/memory.h"
TEST(Probe, Works) { EXPECT_EQ(vesk_tmp_probe(1), 2); void*p=vesk::allocate(3); EXPECT_NE(p,nullptr); vesk::release(p);}
