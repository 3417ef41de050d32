// The backdrop preload seam: a preload fails until a loader is installed, and an installed one
// sees every call and decides its outcome.
#include "app/styles/background_image.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/error.h"
#include "support/fake_image_preload.h"

namespace zorva::app::styles::background_image {
namespace background_image_test {

TEST(PreloadImage, FailsWithoutALoader) {
  const async::Future<bool> f = preload_image("asset-1|https://example.test/a.png", "https://example.test/a.png");
  ASSERT_TRUE(f.has_error());
  EXPECT_THROW(f.get(), Error);
}

TEST(PreloadImage, InstalledLoaderDecidesAndIsPutBack) {
  {
    testing::FakeImagePreload fake;
    const async::Future<bool> ok = preload_image("asset-1|u1", " u1");
    const async::Future<bool> bad = preload_image("no-asset|u2", "u2");
    ASSERT_EQ(fake.calls().size(), 2u);
    EXPECT_EQ(fake.calls()[0].image_key, "asset-1|u1");
    EXPECT_EQ(fake.calls()[0].image_url, " u1");
    EXPECT_EQ(fake.calls()[1].image_key, "no-asset|u2");
    EXPECT_FALSE(ok.is_ready());
    fake.calls()[0].done.complete(true);
    fake.calls()[1].done.complete_error(std::make_exception_ptr(std::runtime_error("decode failed")));
    EXPECT_TRUE(ok.get());
    EXPECT_THROW(bad.get(), std::runtime_error);
  }
  EXPECT_THROW(preload_image("k", "u").get(), Error);  // the fake is gone: no loader again

  // A loader that throws instead of failing its future still fails the future.
  SlotScope throwing(preload_image_slot(),
                     [](std::string, std::string) -> async::Future<bool> { throw Error("no cache"); });
  EXPECT_THROW(preload_image("k", "u").get(), Error);
}

}  // namespace background_image_test
}  // namespace zorva::app::styles::background_image
