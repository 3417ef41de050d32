// Signing out before the store exists: the reset's first write reports the missing connection,
// and nothing catches it. A process of its own, since the connection is process-wide.
#include <gtest/gtest.h>

#include "app/action/transactions_sign_out.h"
#include "core/edn.h"
#include "core/error.h"

namespace zorva::app::state::transactions {
namespace transactions_sign_out_uninitialized_test {

TEST(SignOutWithoutStore, RaisesTheTransactionEntrysError) {
  try {
    sign_out();
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Connection is not initialized.");
    EXPECT_EQ(edn::print(e.data()), "{:op :transact!}");
  }
}

}  // namespace transactions_sign_out_uninitialized_test
}  // namespace zorva::app::state::transactions
