/*
 * Checks a slot that holds a replaceable value over a default, and a scope object that installs a
 * value and restores the earlier one when it ends.
 */
#include "core/slot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zorva {
namespace slot_test {

TEST(Slot, InstallHandsBackWhatItReplacesAndResetPutsTheDefaultBack) {
  Slot<std::string> slot("default");
  EXPECT_EQ(slot.get(), "default");
  EXPECT_EQ(slot.install("a"), "default");
  EXPECT_EQ(slot.install("b"), "a");
  EXPECT_EQ(slot.get(), "b");
  EXPECT_EQ(slot.reset(), "b");
  EXPECT_EQ(slot.get(), "default");
}

TEST(SlotScope, NestedScopesUnwindInOrderEvenOverAnInstallInside) {
  Slot<std::function<int()>> slot([] { return 0; });
  {
    SlotScope outer(slot, [] { return 1; });
    EXPECT_EQ(slot.get()(), 1);
    {
      SlotScope inner(slot, [] { return 2; });
      EXPECT_EQ(slot.get()(), 2);
      slot.install([] { return 3; });  // replaced inside the inner scope: the scope still restores
    }
    // The inner scope puts back the 1 it replaced, not the 3 installed later nor the default 0.
    EXPECT_EQ(slot.get()(), 1);
  }
  EXPECT_EQ(slot.get()(), 0);
}

}  // namespace slot_test
}  // namespace zorva
