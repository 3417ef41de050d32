// A picture whose file in the disk cache no longer decodes (damaged on disk after it was cached):
// at the next start it is dropped from the cache and fetched again, for the network image element
// and for a decode at a size, once; a server whose copy is bad too ends in the error element after
// that one fetch. (Such a picture once stayed black on every later start.)
#include <gtest/gtest.h>

#include <QImageReader>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/fn.h"
#include "support/ui/served_images.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/paint/network_image.h"

namespace zorva::ui::paint {
namespace network_image_refetch_test {

using testing::near;
using testing::ServedImages;
using testing::UiHarness;

const QColor kPlaceholder(17, 23, 37);
const QColor kError(90, 0, 90);

class CachedPictureDamaged : public ::testing::Test {
 protected:
  UiHarness h{{200, 100}};
  ServedImages served{h};

  std::filesystem::path cached_file(const std::string& key) {
    return served.cache_folder() / platform::ImageCache::file_name(key);
  }
  // The cached file of `key` replaced by `bytes`.
  void damage(const std::string& key, const std::string& bytes) {
    ASSERT_TRUE(std::filesystem::is_regular_file(cached_file(key)));
    std::ofstream(cached_file(key), std::ios::binary | std::ios::trunc) << bytes;
  }
  bool decodes(const std::string& key) {
    return !QImageReader(QString::fromStdString(cached_file(key).string())).read().isNull();
  }
  Element shown(const std::string& path, const std::string& key, Value on_error = Value()) {
    return network_image(network_image_source(served.url(path), key),
                         Value::map({{"fit"_kw, "cover"_kw},
                                     {"placeholder"_kw, colored_box(kPlaceholder).value()},
                                     {"error"_kw, colored_box(kError).value()},
                                     {"fade-in-ms"_kw, 0},
                                     {"fade-out-ms"_kw, 0},
                                     {"on-error"_kw, on_error}}));
  }
  // Shows the picture once, so that it is in the disk cache, then leaves the screen.
  void cache_once(const std::string& path, const std::string& key) {
    h.mount(shown(path, key));
    served.frames_until([&] { return near(h.pixel({100, 50}), QColor(250, 0, 0)); });
    h.surface().set_root(colored_box(Qt::black));
    h.step();
  }
};

std::vector<std::pair<const char*, std::string>> damages() {
  const std::string whole = ServedImages::solid(QColor(250, 0, 0));
  return {{"not a picture at all", "these are not the bytes of a picture"},
          {"cut short after its header", whole.substr(0, whole.size() / 2)}};
}

// The new copy comes at once, or frames after the damaged one failed (frames painted the element
// meanwhile: it must still draw the copy once it is here).
TEST_F(CachedPictureDamaged, TheElementFetchesItAgainAndShowsIt) {
  int round = 0;
  for (const std::chrono::milliseconds served_after : {std::chrono::milliseconds(0), std::chrono::milliseconds(500)})
    for (const auto& [what, bytes] : damages()) {
      SCOPED_TRACE(std::string(what) + ", the copy served after " + std::to_string(served_after.count()) + " ms");
      served.backend().set_reply(
          "/red.png",
          devbackend::Reply::raw(ServedImages::solid(QColor(250, 0, 0)), 200, "image/png").after(served_after));
      const std::string key = "backdrop-" + std::to_string(++round);
      const std::size_t asked = served.requests("/red.png");
      cache_once("/red.png", key);
      damage(key, bytes);
      served.start_again();
      h.mount(shown("/red.png", key));
      served.frames_until([&] { return near(h.pixel({100, 50}), QColor(250, 0, 0)); });
      EXPECT_EQ(served.requests("/red.png"), asked + 2) << "fetched once more";
      EXPECT_TRUE(decodes(key)) << "the cache holds a good copy again";
    }
}

TEST_F(CachedPictureDamaged, ADecodeAtASizeFetchesItAgain) {
  served.serve("/red.png", ServedImages::solid(QColor(250, 0, 0), 64, 64));
  cache_once("/red.png", "tile");
  damage("tile", damages()[1].second);
  served.start_again();
  const async::Future<QImage> f =
      decode_network_image(network_image_source(served.url("/red.png"), "tile"), QSize(16, 16));
  served.pump_until([&] { return f.is_ready(); });
  ASSERT_FALSE(f.has_error());
  EXPECT_EQ(f.get().size(), QSize(16, 16));
  EXPECT_TRUE(near(f.get().pixelColor(8, 8), QColor(250, 0, 0)));
  EXPECT_EQ(served.requests("/red.png"), 2u);
}

// As at sign-in: the backdrop's picture is decoded ahead (for its colours) while the backdrop
// itself shows it, both from the damaged file.
TEST_F(CachedPictureDamaged, ADecodeAheadAndTheElementAtOnceEndWithThePictureShown) {
  served.serve("/red.png", ServedImages::solid(QColor(250, 0, 0), 64, 64));
  cache_once("/red.png", "backdrop");
  damage("backdrop", damages()[1].second);
  served.start_again();
  const async::Future<QImage> ahead =
      decode_network_image(network_image_source(served.url("/red.png"), "backdrop"), QSize(48, 48));
  h.mount(shown("/red.png", "backdrop"));
  served.frames_until([&] { return ahead.is_ready() && near(h.pixel({100, 50}), QColor(250, 0, 0)); });
  ASSERT_FALSE(ahead.has_error());
  EXPECT_TRUE(near(ahead.get().pixelColor(24, 24), QColor(250, 0, 0)));
  h.step(30);
  EXPECT_TRUE(near(h.pixel({100, 50}), QColor(250, 0, 0))) << "and it stays";
  EXPECT_TRUE(decodes("backdrop"));
}

TEST_F(CachedPictureDamaged, ABadCopyOnTheServerTooEndsInTheErrorAfterOneMoreFetch) {
  served.serve("/red.png", ServedImages::solid(QColor(250, 0, 0)));
  cache_once("/red.png", "backdrop");
  damage("backdrop", damages()[0].second);
  served.serve("/red.png", "the server's copy is broken as well");
  served.start_again();
  int errors = 0;
  h.mount(shown("/red.png", "backdrop", make_fn("on-error", [&errors](std::span<const Value>) {
                  ++errors;
                  return Value();
                })));
  served.frames_until([&] { return near(h.pixel({100, 50}), kError); });
  h.step(30);
  served.settle();
  EXPECT_EQ(served.requests("/red.png"), 2u) << "no endless fetching";
  EXPECT_EQ(errors, 1);
  EXPECT_FALSE(std::filesystem::exists(cached_file("backdrop"))) << "nothing broken is kept";
}

}  // namespace network_image_refetch_test
}  // namespace zorva::ui::paint
