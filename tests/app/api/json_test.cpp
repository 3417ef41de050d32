#include "app/api/json.h"

#include <gtest/gtest.h>

#include <string>

#include "core/edn.h"
#include "support/deep_input.h"

namespace zorva::api::json {
namespace json_test {

// JSON nests as deep as Qt's parser allows (it refuses past its own limit), and the conversion
// to values walks that depth; both fit the smallest stack a thread of the app has, and deeper
// text reads as nil instead of exhausting the stack.
TEST(Json, NestingEndsAtTheParsersLimitOnTheSmallestThreadStack) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
  test::run_with_stack(test::kSmallestThreadStackBytes, [&] {
    const Value deep = read(nested(1000));
    ASSERT_TRUE(deep.is_vector());
    EXPECT_EQ(edn::print(deep), nested(1000));
    EXPECT_TRUE(parse(nested(999)).ok());
    EXPECT_TRUE(read(nested(100'000)).is_nil());
    EXPECT_FALSE(parse(nested(100'000)).ok());
  });
}

}  // namespace json_test
}  // namespace zorva::api::json
