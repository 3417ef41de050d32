// The downloaded-bytes count carried by the usage heartbeat.
#include "app/usage/egress.h"

#include <gtest/gtest.h>

namespace zorva::app::usage::egress {
namespace egress_test {

TEST(Egress, EachUrlCountsOnceAndOnlyPositiveSizes) {
  // The count and the remembered URLs are shared by the whole process, so each test starts by
  // clearing them.
  clear();
  report_url_bytes("https://s/a", 1000);
  report_url_bytes("https://s/a", 1000);
  report_url_bytes("https://s/b", 0);
  report_url_bytes("https://s/c", -5);
  report_url_bytes("https://s/d", Value());
  // A number held as text is not a size and adds nothing.
  report_url_bytes("https://s/e", Value("12"));
  EXPECT_EQ(pending_bytes(), 1000);
  report_url_bytes("https://s/b", 7);
  EXPECT_EQ(pending_bytes(), 1007) << "a URL that added nothing may still count later";
  // Fractions are cut off and not rounded: 2.9 adds 2, so 1007 becomes 1009.
  report_url_bytes("https://s/f", 2.9);
  EXPECT_EQ(pending_bytes(), 1009);
}

TEST(Egress, DrainingTakesOnlyWhatWasSentAndNeverGoesBelowZero) {
  clear();
  report_url_bytes("https://s/a", 1000);
  report_url_bytes("https://s/b", 500);  // counted while the heartbeat carrying 1000 was in flight
  EXPECT_EQ(drain_pending_bytes(1000), 1000);
  EXPECT_EQ(pending_bytes(), 500);
  EXPECT_EQ(drain_pending_bytes(Value()), 0);
  EXPECT_EQ(drain_pending_bytes(-30), 0);
  EXPECT_EQ(pending_bytes(), 500);
  // The answer is the amount asked for, 9000, even though only 500 was pending; the count itself
  // stops at zero.
  EXPECT_EQ(drain_pending_bytes(9000), 9000);
  EXPECT_EQ(pending_bytes(), 0);
}

TEST(Egress, ClearForgetsCountAndUrls) {
  clear();
  report_url_bytes("https://s/a", 10);
  clear();
  EXPECT_EQ(pending_bytes(), 0);
  // The same URL counts again only because the clear also forgot that it had been seen.
  report_url_bytes("https://s/a", 10);
  EXPECT_EQ(pending_bytes(), 10);
  // With 10 bytes already pending, this sum would pass the largest 64-bit value.
  report_url_bytes("https://s/huge", INT64_MAX);
  EXPECT_EQ(pending_bytes(), INT64_MAX) << "the count saturates instead of wrapping";
}

}  // namespace egress_test
}  // namespace zorva::app::usage::egress
