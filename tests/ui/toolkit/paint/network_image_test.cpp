// Pictures by address: the quantiser against a count of the picture's colours, palette extraction
// and decoding at a size over loopback, the extraction's time-out on the fake clock, and the
// network image element's placeholder, picture, new address under one key, and failure.
#include "ui/toolkit/paint/network_image.h"

#include <gtest/gtest.h>

#include <map>

#include "core/error.h"
#include "core/fn.h"
#include "support/ui/served_images.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/decoration.h"

namespace zorva::ui::paint {
namespace network_image_test {

using namespace std::chrono_literals;
using testing::near;
using testing::ServedImages;
using testing::UiHarness;

// `w` × `h`, the top `red_rows` rows red, the rest blue.
QImage split(int w, int h, int red_rows) {
  // The format has no alpha, so each pixel counts as opaque and the populations add up to w times
  // h.
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor(220, 20, 30));
  // Painting starts at `red_rows`, so a value equal to `h` skips the loop and leaves one plain red
  // picture, as the "one colour" case needs.
  for (int y = red_rows; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixelColor(x, y, QColor(20, 40, 210));
  return image;
}

TEST(Quantize, SwatchesFollowTheColourCountsMostPopulousFirst) {
  QImage speckled(10, 10, QImage::Format_ARGB32);
  speckled.fill(Qt::transparent);
  // Rows 0 to 2 become 30 opaque green pixels and row 3 becomes 10 yellow ones at alpha 200. The
  // other 60 stay fully transparent and must show up in no population, while the yellow ones count
  // as whole pixels.
  for (int i = 0; i < 30; ++i) speckled.setPixelColor(i % 10, i / 10, QColor(0, 200, 0));
  for (int i = 30; i < 40; ++i) speckled.setPixelColor(i % 10, i / 10, QColor(250, 250, 0, 200));

  struct Case {
    const char* name;
    QImage image;
    std::vector<std::pair<QColor, int>> expected;  // most populous first
  };
  // The expected colours are the painted ones with each channel cut to its top five bits, which
  // are then repeated to fill the low three: 220 is 11011100, keeps 11011 and becomes 11011110, or
  // 222. The painted and expected channels differ by at most 6.
  const Case cases[] = {
      {"70 % red, 30 % blue", split(10, 10, 7), {{QColor(222, 16, 24), 70}, {QColor(16, 41, 214), 30}}},
      {"one colour", split(8, 4, 4), {{QColor(222, 16, 24), 32}}},
      {"translucent pixels left out", speckled, {{QColor(0, 206, 0), 30}, {QColor(255, 255, 0), 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Palette p = quantize(c.image);
    // Stops the test on a wrong count, because the loop indexes `expected` by the swatch position
    // and `front()` below needs at least one swatch.
    ASSERT_EQ(p.swatches.size(), c.expected.size());
    for (std::size_t i = 0; i < p.swatches.size(); ++i) {
      EXPECT_TRUE(near(p.swatches[i].color, c.expected[i].first, 8)) << p.swatches[i].color.name().toStdString();
      EXPECT_EQ(p.swatches[i].population, c.expected[i].second);
    }
    EXPECT_EQ(p.dominant(), p.swatches.front());
  }
  // With no visible pixel there is nothing to count, so the dominant colour is an empty optional
  // and not some default colour.
  QImage clear(4, 4, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  EXPECT_EQ(quantize(clear).dominant(), std::nullopt);
}

TEST(Quantize, ManyColoursStayWithinTheLimitAndKeepEveryPixel) {
  QImage image(64, 64, QImage::Format_RGB32);
  // Red and green alone make all 4096 pixels different, far more colours than the 12 allowed. Blue
  // wraps at 256: at x = y = 63 the product 3969 becomes 129.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) image.setPixel(x, y, qRgb(x * 4, y * 4, (x * y) & 255));
  const Palette p = quantize(image, 12);
  EXPECT_EQ(p.swatches.size(), 12u);
  int total = 0;
  for (std::size_t i = 0; i < p.swatches.size(); ++i) {
    total += p.swatches[i].population;
    if (i > 0) {
      EXPECT_LE(p.swatches[i].population, p.swatches[i - 1].population);
    }
  }
  // Colours merged to meet the limit must hand over their pixels, so the sum is still 4096.
  EXPECT_EQ(total, 64 * 64);
}

class NetworkImageTest : public ::testing::Test {
 protected:
  UiHarness h{{200, 100}};
  // Built from `h`, so it has to be declared after it: members are constructed in this order and
  // destroyed in reverse.
  ServedImages served{h};
};

TEST_F(NetworkImageTest, TheDominantColourOfA70PercentRedPictureIsTheRed) {
  served.serve("/split.png", ServedImages::png(split(300, 200, 140)));
  const async::Future<Palette> f = extract_palette(network_image_source(served.url("/split.png")), QSize(48, 48));
  served.pump_until([&] { return f.is_ready(); });
  const Palette p = f.get();
  ASSERT_TRUE(p.dominant());
  EXPECT_TRUE(near(p.dominant()->color, QColor(220, 20, 30), 12)) << p.dominant()->color.name().toStdString();
  // 140 of 200 rows are red, hence 0.7. Dividing by the full 48 by 48 also checks that the decode
  // fills the asked size: fitted inside at 48 by 32, red would count about 1075 of 2304 pixels, or
  // 0.47.
  EXPECT_NEAR(p.dominant()->population / (48.0 * 48.0), 0.7, 0.03);
}

TEST_F(NetworkImageTest, DecodesAtTheAskedSizeAndFailsWithTheLoadersError) {
  served.serve("/big.png", ServedImages::png(split(800, 600, 300)));
  const async::Future<QImage> f = decode_network_image(network_image_source(served.url("/big.png")), QSize(400, 300));
  served.pump_until([&] { return f.is_ready(); });
  EXPECT_EQ(f.get().size(), QSize(400, 300));

  served.backend().set_reply("/gone.png", devbackend::Reply::raw("no", 404, "text/plain"));
  const async::Future<Palette> gone = extract_palette(network_image_source(served.url("/gone.png")), QSize(48, 48));
  served.pump_until([&] { return gone.is_ready(); });
  try {
    gone.get();
    // Reached only when `get()` returns, so a load that wrongly succeeds cannot pass unnoticed.
    ADD_FAILURE() << "a missing picture gave a palette";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("404"), std::string::npos) << e.what();
  }
}

TEST_F(NetworkImageTest, PaletteExtractionGivesUpAtItsTimeOut) {
  served.backend().set_reply("/silent.png", devbackend::Reply::never());
  const async::Future<Palette> f =
      extract_palette(network_image_source(served.url("/silent.png")), QSize(48, 48), std::chrono::seconds(5));
  // The clock moves only once the request has reached the server, so the time-out is tested on a
  // load that is really waiting for its reply.
  served.pump_until([&] { return served.requests("/silent.png") == 1; });
  // Stops at 4999 ms, where the future must still be open. The single millisecond added below
  // reaches 5000 and must end it with an error.
  h.loop().advance(std::chrono::seconds(5) - std::chrono::milliseconds(1));
  served.settle();
  EXPECT_FALSE(f.is_ready());
  h.loop().advance(std::chrono::milliseconds(1));
  served.settle();
  ASSERT_TRUE(f.is_ready());
  EXPECT_THROW(f.get(), Error);
}

TEST_F(NetworkImageTest, ThePlaceholderShowsUntilThePictureThenANewAddressUnderTheKeyShowsItsOwn) {
  served.serve("/red.png", ServedImages::solid(QColor(250, 0, 0)));
  served.serve("/blue.png", ServedImages::solid(QColor(0, 0, 250)));
  const Value options = Value::map({{"fit"_kw, "cover"_kw},
                                    {"placeholder"_kw, colored_box(QColor(17, 23, 37)).value()},
                                    {"fade-in-ms"_kw, 0},
                                    {"fade-out-ms"_kw, 0}});
  h.mount(network_image(network_image_source(served.url("/red.png"), "scene"), options));
  // Read right after mounting, before any wait in which the picture could arrive.
  EXPECT_TRUE(near(h.pixel({100, 50}), QColor(17, 23, 37)));
  served.frames_until([&] { return near(h.pixel({100, 50}), QColor(250, 0, 0)); });

  // Same key, other address: a picture looked up by key alone would stay red here and the wait
  // below would not be met.
  h.surface().set_root(network_image(network_image_source(served.url("/blue.png"), "scene"), options));
  served.frames_until([&] { return near(h.pixel({100, 50}), QColor(0, 0, 250)); });
  EXPECT_EQ(served.requests("/red.png"), 1u);
  EXPECT_EQ(served.requests("/blue.png"), 1u);
}

TEST_F(NetworkImageTest, AFailureShowsTheErrorElementAndCallsBackOnce) {
  served.backend().set_reply("/gone.png", devbackend::Reply::raw("no", 404, "text/plain"));
  std::vector<std::string> errors;
  const Value on_error = make_fn("on-error", [&errors](std::span<const Value> args) {
    // A call without arguments is recorded as an empty string, which fails the search for 404
    // below instead of reading past the end.
    errors.push_back(args.empty() ? std::string() : std::string(args[0].as_string()));
    return Value();
  });
  h.mount(network_image(network_image_source(served.url("/gone.png")),
                        Value::map({{"placeholder"_kw, colored_box(QColor(17, 23, 37)).value()},
                                    {"error"_kw, colored_box(QColor(90, 0, 90)).value()},
                                    {"on-error"_kw, on_error}})));
  served.frames_until([&] { return near(h.pixel({100, 50}), QColor(90, 0, 90)); });
  // Further frames give a repeated callback the chance to show up before the count is checked.
  h.step(10);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("404"), std::string::npos) << errors[0];
}

TEST_F(NetworkImageTest, WithFadesThePictureComesInAsThePlaceholderGoes) {
  served.serve("/white.png", ServedImages::solid(Qt::white));
  const auto shown = [&](double fade_in, double fade_out) {
    return network_image(network_image_source(served.url("/white.png")),
                         Value::map({{"fit"_kw, "cover"_kw},
                                     {"placeholder"_kw, colored_box(QColor(0, 0, 200)).value()},
                                     {"fade-in-ms"_kw, fade_in},
                                     {"fade-out-ms"_kw, fade_out}}));
  };
  // Loaded and decoded once without fades, so the faded one below paints from its first frame.
  h.mount(shown(0, 0));
  served.frames_until([&] { return h.pixel({100, 50}) == QColor(Qt::white); });
  h.surface().set_root(colored_box(Qt::black));
  h.step();

  h.surface().set_root(shown(480, 960));
  served.frames_until([&] { return h.pixel({100, 50}) != QColor(Qt::black); });
  // Black and the placeholder both have no red, so the first red seen marks the start of the
  // picture's fade.
  served.frames_until([&] { return h.pixel({100, 50}).red() > 0; });
  h.step(14);  // about 240 ms in: the picture half in, the placeholder a quarter out
  const QColor mid = h.pixel({100, 50});
  // Only the white picture brings red, so this is its opacity alone: 240 of 480 ms gives about
  // 127. A placeholder drawn on top would dim it to about 32.
  EXPECT_NEAR(mid.red(), 255 * 0.5, 25) << mid.name().toStdString();
  // The half-opaque picture gives 127.5 and lets half of the placeholder through, itself at 0.75:
  // 200 × 0.75 × 0.5 = 75, together about 202.
  EXPECT_NEAR(mid.blue(), 255 * 0.5 + 200 * 0.75 * 0.5, 25) << mid.name().toStdString();
  // Sixty more frames, about a second, go past the longer fade of 960 ms, so the final colour can
  // be compared exactly.
  h.step(60);
  EXPECT_EQ(h.pixel({100, 50}), QColor(Qt::white));
}

}  // namespace network_image_test
}  // namespace zorva::ui::paint
