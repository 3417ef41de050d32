#include "app/audio/engine.h"

#include <gtest/gtest.h>

namespace zorva {
namespace engine_test {

namespace engine = app::audio::engine;

// The flag lives for the process: this binary is the only place it is set.
TEST(AudioEngine, ReadinessIsSetOnceAndReportedAsAlreadySetAfter) {
  EXPECT_FALSE(engine::ready());
  const async::Future<Value> first = engine::ensure_ready();
  ASSERT_TRUE(first.is_ready());
  EXPECT_EQ(first.get(), Value::map({{"success"_kw, true}}));
  EXPECT_TRUE(engine::ready());
  for (int i = 0; i < 2; ++i) {
    const async::Future<Value> again = engine::ensure_ready();
    ASSERT_TRUE(again.is_ready());
    EXPECT_EQ(again.get(), Value::map({{"already-ready?"_kw, true}, {"success"_kw, true}}));
    EXPECT_TRUE(engine::ready());
  }
}

}  // namespace engine_test
}  // namespace zorva
