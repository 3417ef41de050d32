/*
 * Checks that is_effective_session_paused is true only for a map whose is-paused key holds the
 * boolean true.
 */
#include "app/data/session_platform.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/edn.h"

namespace zorva::app::session::platform {
namespace platform_test {

TEST(SessionPlatform, EffectivePausedOnlyForTrue) {
  const Value key = "session-playback/is-paused"_kw;
  // The string "true", the number 1 and a paused status under another key do not count, and nil or
  // a vector gives false instead of an error.
  const std::vector<std::pair<Value, bool>> cases = {
      {Value::map({{key, true}}), true},
      {Value::map({{key, false}}), false},
      {Value::map({{key, Value()}}), false},
      {Value::map({{key, "true"}}), false},
      {Value::map({{key, 1}}), false},
      {Value::map({{"session-playback/status"_kw, "paused"_kw}}), false},
      {Value::map(), false},
      {Value(), false},
      {Value::vector({true}), false},
  };
  for (const auto& [state, paused] : cases) EXPECT_EQ(is_effective_session_paused(state), paused) << to_edn(state);
}

}  // namespace platform_test
}  // namespace zorva::app::session::platform
