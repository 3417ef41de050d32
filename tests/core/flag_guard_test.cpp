/*
 * Checks who may lower a shared bool: a guard that finds it already raised owns nothing, so its
 * end changes nothing.
 */
#include "core/flag_guard.h"

#include <gtest/gtest.h>

namespace zorva {
namespace flag_guard_test {

TEST(FlagGuard, OnlyTheGuardThatTookTheFlagLowersItAndOnlyOnce) {
  bool flag = false;
  {
    FlagGuard first(flag);
    ASSERT_TRUE(first);
    EXPECT_TRUE(flag);
    {
      FlagGuard second(flag);
      EXPECT_FALSE(second) << "already taken";
    }
    EXPECT_TRUE(flag) << "a guard that did not take the flag leaves it";
    first.release();
    EXPECT_FALSE(flag);
    // Without this, a second lowering when first ends would go unnoticed.
    flag = true;  // taken anew by someone else after the release
  }
  EXPECT_TRUE(flag) << "a released guard does not lower the flag again when it ends";
}

}  // namespace flag_guard_test
}  // namespace zorva
