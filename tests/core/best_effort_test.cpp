// Work given up on purpose: each failure leaves one log line naming what was given up and why,
// with the error's text (URL secrets removed), and absent stays apart from a value.
#include "core/best_effort.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.h"

namespace zorva::best_effort {
namespace best_effort_test {

TEST(BestEffort, AFailureIsLoggedWithWhatWhyAndTheErrorAndGoesNoFurther) {
  log::Capture capture;
  attempt("the \"menu\" title", "the title is decoration",
          [] { throw std::runtime_error("GET https://h/x?token=t failed"); });
  attempt("nothing", "it does not fail", [] {});
  EXPECT_EQ(
      capture.lines(),
      (std::vector<std::string>{"[BEST-EFFORT] {:gave-up \"the \\\"menu\\\" title\", :why \"the title is decoration\", "
                                ":error \"GET https://h/x failed\"}"}));
}

TEST(BestEffort, ValueOfKeepsAbsentApartFromAValue) {
  log::Capture capture;
  EXPECT_EQ(value_of("a count", "reads as unknown", [] { return 0; }), std::optional<int>(0));
  EXPECT_EQ(value_of("a count", "reads as unknown", []() -> int { throw 7; }), std::nullopt);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0],
            "[BEST-EFFORT] {:gave-up \"a count\", :why \"reads as unknown\", :error \"unknown exception\"}");
}

}  // namespace best_effort_test
}  // namespace zorva::best_effort
