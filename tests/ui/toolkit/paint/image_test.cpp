// Spans image_loader.cpp and image_view.cpp.
// Pictures: decoded at their target size off the loop, cached and pre-loaded once, refused when
// too large, animated frame by frame on the fake clock; the asset manifest; and the picture
// generator's output, the same on every run and readable by Qt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <memory>

#include "core/async_manual_loop.h"
#include "core/log.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/toolkit/paint/image_view.h"
#include "ui/toolkit/paint/paint_style.h"
#include "ui/toolkit/stack.h"

namespace zorva::ui::paint {
namespace image_test {

using namespace std::chrono_literals;
using ui::testing::near;

const QString kLogo = QStringLiteral("assets/images/AILogoMark.png");
const QString kGif = QStringLiteral(ZORVA_GENERATED_IMAGES_DIR "/test/two_frames.gif");

TEST(DecodePicture, DecodesAtTheTargetSizeForEachFit) {
  struct Case {
    QSize target;
    Fit fit;
    QSize expected;
  };
  const Case cases[] = {
      {{128, 128}, Fit::contain, {128, 128}}, {{100, 50}, Fit::contain, {50, 50}},
      {{100, 50}, Fit::cover, {100, 100}},    {{100, 50}, Fit::fill, {100, 50}},
      {{}, Fit::contain, {512, 512}},         {{2000, 2000}, Fit::cover, {512, 512}},
  };
  for (const auto& c : cases) {
    const Picture p = decode_picture({kLogo, c.target, c.fit, {}});
    ASSERT_EQ(p.frames.size(), 1u);
    EXPECT_EQ(p.frames[0].size(), c.expected) << c.target.width() << "x" << c.target.height();
    EXPECT_FALSE(p.animated());
  }
}

TEST(DecodePicture, AGifDecodesEveryFrameWithItsDelay) {
  const Picture p = decode_picture({kGif, {}, Fit::contain, {}});
  ASSERT_EQ(p.frames.size(), 2u);
  EXPECT_EQ(p.delays_ms, (std::vector<int>{100, 200}));
  EXPECT_TRUE(near(p.frames[0].pixelColor(1, 1), QColor(220, 30, 30)));
  EXPECT_TRUE(near(p.frames[1].pixelColor(1, 1), QColor(30, 60, 220)));
  EXPECT_EQ(p.frames[1].pixelColor(8, 8), QColor(Qt::white));
  EXPECT_EQ(p.cycle_ms(), 300);
  const std::pair<std::int64_t, std::size_t> at[] = {{0, 0}, {99, 0}, {100, 1}, {299, 1}, {300, 0}, {401, 1}, {-1, 1}};
  for (auto [ms, frame] : at) EXPECT_EQ(p.frame_at(ms), frame) << ms;
  const std::pair<std::int64_t, std::int64_t> next[] = {{0, 100},   {99, 100},  {100, 300},
                                                        {299, 300}, {300, 400}, {401, 600}};
  for (auto [ms, change] : next) EXPECT_EQ(p.next_change_after(ms), change) << ms;
}

TEST(DecodePicture, RefusesWhatCannotBeShown) {
  QTemporaryDir dir;
  const QString wide = dir.filePath("wide.png");
  ASSERT_TRUE(QImage(kMaxSide + 1, 1, QImage::Format_RGB32).save(wide));
  const QString edge = dir.filePath("edge.png");
  QImage ok(kMaxSide, 1, QImage::Format_RGB32);
  ok.fill(Qt::black);
  ASSERT_TRUE(ok.save(edge));
  const QString junk = dir.filePath("junk.png");
  QFile f(junk);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("\x89PNG not really");
  f.close();
  EXPECT_EQ(decode_picture({edge, {}, Fit::contain, {}}).frames[0].width(), kMaxSide) << "8192 is allowed";
  for (const QString& bad : {wide, junk, dir.filePath("missing.png"), QStringLiteral("assets/images/none.png")})
    EXPECT_THROW(decode_picture({bad, {}, Fit::contain, {}}), Error) << bad.toStdString();
}

class LoaderTest : public ::testing::Test {
 protected:
  bool pump(const std::function<bool()>& done) { return loop.pump_until(done, 10s); }
  // Preloads the logo at side × side and waits for it (the marker outlives a pump that gives up).
  bool load(ImageLoader& loader, int side) {
    auto done = std::make_shared<bool>(false);
    loader.preload({kLogo, {side, side}, Fit::fill, {}}).then([done](bool) { *done = true; });
    return pump([&] { return *done; });
  }
  async::ManualLoop loop;
};

TEST_F(LoaderTest, DecodesOffTheLoopOnceAndCaches) {
  ImageLoader loader;
  const ImageKey key{kLogo, {64, 64}, Fit::contain, {}};
  int ready = 0;
  EXPECT_EQ(loader.get(key, [&] { ++ready; }), nullptr);
  EXPECT_EQ(loader.get(key, [&] { ++ready; }), nullptr) << "still decoding";
  EXPECT_EQ(loader.decodes(), 1u);
  ASSERT_TRUE(pump([&] { return ready == 2; }));
  const auto p = loader.get(key);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->frames[0].size(), QSize(64, 64));
  EXPECT_EQ(loader.decodes(), 1u);
  EXPECT_EQ(loader.bytes(), 64u * 64 * 4);
  EXPECT_EQ(loader.get({kLogo, {32, 32}, Fit::contain, {}}), nullptr) << "another size decodes anew";
  EXPECT_EQ(loader.decodes(), 2u);
}

TEST_F(LoaderTest, APreloadCompletesOnceWhenTheDecodeIsDone) {
  ImageLoader loader;
  const ImageKey key{kLogo, {40, 40}, Fit::cover, {}};
  auto a = loader.preload(key);
  auto b = loader.preload(key);
  EXPECT_FALSE(a.is_ready());
  int completions = 0;
  a.then([&](bool ok) { completions += ok ? 1 : 100; });
  b.then([&](bool ok) { completions += ok ? 1 : 100; });
  ASSERT_TRUE(pump([&] { return completions >= 2; }));
  loop.run_until_idle();
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(loader.decodes(), 1u);
  auto again = loader.preload(key);
  EXPECT_TRUE(again.is_ready()) << "already cached";
  EXPECT_EQ(loader.decodes(), 1u);
}

// Decoded at once, a picture is cached like any other; its decode still queued ends without a
// second entry, and a picture that cannot be shown fails as a queued one does.
TEST_F(LoaderTest, APictureDecodedAtOnceIsCachedOnceAndAFailureIsKept) {
  log::Capture capture;
  ImageLoader loader;
  const ImageKey key{kLogo, {48, 48}, Fit::contain, {}};
  bool queued_done = false;
  loader.preload(key).then([&](bool) { queued_done = true; });
  const auto now = loader.get_now(key);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->frames[0].size(), QSize(48, 48));
  EXPECT_EQ(loader.get(key), now);
  ASSERT_TRUE(pump([&] { return queued_done; }));
  EXPECT_EQ(loader.entries(), 1u);
  EXPECT_EQ(loader.bytes(), 48u * 48 * 4);
  EXPECT_EQ(loader.get_now(key), now) << "cached: not decoded again";
  EXPECT_EQ(loader.decodes(), 2u);

  const ImageKey missing{QStringLiteral("assets/images/missing.png"), {10, 10}, Fit::contain, {}};
  EXPECT_EQ(loader.get_now(missing), nullptr);
  EXPECT_TRUE(loader.failed(missing));
  EXPECT_EQ(loader.get_now(missing), nullptr);
  EXPECT_EQ(capture.lines_starting("[UI] picture not shown").size(), 1u) << "logged once, not tried again";
  EXPECT_EQ(loader.decodes(), 3u);
}

TEST_F(LoaderTest, AFailedPictureIsLoggedWithItsPathAndNeverCached) {
  log::Capture capture;
  ImageLoader loader;
  const ImageKey key{QStringLiteral("assets/images/missing.png"), {10, 10}, Fit::contain, {}};
  bool done = false, result = true;
  loader.preload(key).then([&](bool ok) { done = true, result = ok; });
  ASSERT_TRUE(pump([&] { return done; }));
  EXPECT_FALSE(result);
  EXPECT_TRUE(loader.failed(key));
  EXPECT_EQ(loader.entries(), 0u);
  const auto lines = capture.lines_starting("[UI] picture not shown");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("assets/images/missing.png"), std::string::npos);
  EXPECT_EQ(loader.get(key), nullptr);
  EXPECT_TRUE(loader.preload(key).is_ready());
  EXPECT_EQ(loader.decodes(), 1u) << "a failure is not retried on every frame";
}

TEST_F(LoaderTest, TheCacheStaysWithinItsBudgetDroppingTheLeastRecentlyUsed) {
  // Room for two 50 × 50 pictures.
  ImageLoader loader(2 * 50 * 50 * 4);
  ASSERT_TRUE(load(loader, 50));
  ASSERT_TRUE(load(loader, 49));
  EXPECT_NE(loader.get({kLogo, {50, 50}, Fit::fill, {}}), nullptr);  // now the most recent
  ASSERT_TRUE(load(loader, 48));
  EXPECT_LE(loader.bytes(), 2u * 50 * 50 * 4);
  EXPECT_EQ(loader.entries(), 2u);
  EXPECT_NE(loader.get({kLogo, {50, 50}, Fit::fill, {}}), nullptr);
  EXPECT_NE(loader.get({kLogo, {48, 48}, Fit::fill, {}}), nullptr);
  const auto decodes = loader.decodes();
  EXPECT_EQ(loader.get({kLogo, {49, 49}, Fit::fill, {}}), nullptr) << "evicted";
  EXPECT_EQ(loader.decodes(), decodes + 1);
}

// Pictures on screen stay in memory anyway: they are kept besides the budget, which bounds only
// the pictures no one holds, and they become evictable once let go.
TEST_F(LoaderTest, OnlyPicturesNoOneHoldsCountAgainstTheBudget) {
  ImageLoader loader(2 * 50 * 50 * 4);
  ASSERT_TRUE(load(loader, 50));
  std::shared_ptr<const Picture> shown = loader.get({kLogo, {50, 50}, Fit::fill, {}});
  ASSERT_NE(shown, nullptr);
  for (int side : {49, 48, 47, 46}) ASSERT_TRUE(load(loader, side));
  EXPECT_EQ(loader.entries(), 3u) << "the shown picture and the two latest";
  EXPECT_EQ(loader.bytes(), (50u * 50 + 47u * 47 + 46u * 46) * 4);
  const auto decodes = loader.decodes();
  EXPECT_EQ(loader.get({kLogo, {50, 50}, Fit::fill, {}}), shown) << "kept though the least recently used";
  EXPECT_EQ(loader.get({kLogo, {48, 48}, Fit::fill, {}}), nullptr) << "evicted";
  EXPECT_EQ(loader.decodes(), decodes + 1);
  ASSERT_TRUE(pump([&] { return loader.in_flight() == 0; }));
  // Let go, the old picture is the least recently used of the unheld ones and goes first.
  shown.reset();
  ASSERT_TRUE(load(loader, 45));
  EXPECT_LE(loader.bytes(), 2u * 50 * 50 * 4);
  EXPECT_EQ(loader.get({kLogo, {50, 50}, Fit::fill, {}}), nullptr);
}

// A decode of a file that is replaced while it runs (a damaged cached picture fetched again) no
// longer tells its waiters of the damaged bytes: once it ends it runs again on the new file. The
// file is first a pipe, so the worker is surely reading the damaged bytes when the file changes.
TEST_F(LoaderTest, ADecodeUnderWayWhenItsFileIsReplacedEndsWithTheNewFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("picture.png");
  ASSERT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
  ImageLoader loader;
  const ImageKey key{path, {16, 16}, Fit::fill, {}};
  bool done = false, shown = false;
  loader.preload(key).then([&](bool ok) { done = true, shown = ok; });
  int writer = -1;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       writer < 0 && std::chrono::steady_clock::now() < deadline;)
    writer = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0) << "the worker never opened the file";
  ASSERT_GT(::write(writer, "\x89PNG damaged", 12), 0);
  ::close(writer);
  loader.forget(path);
  QFile::remove(path);
  QImage red(32, 32, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(path, "PNG"));
  ASSERT_TRUE(pump([&] { return done; }));
  EXPECT_TRUE(shown);
  EXPECT_FALSE(loader.failed(key));
  const auto p = loader.get(key);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(near(p->frames[0].pixelColor(8, 8), Qt::red));
}

// The process-wide loader's worker may still be decoding when the application object goes (the
// first decode of a run also loads Qt's image plugins); the process must still end cleanly rather
// than crash in static destruction under that decode.
// Queues decodes behind one that has run (so Qt's image code is loaded), then ends the
// application object and exits without waiting for them.
[[noreturn]] void exit_while_decoding() {
  int argc = 1;
  char name[] = "loader_at_exit";
  char* argv[] = {name, nullptr};
  {
    QCoreApplication app(argc, argv);
    async::ManualLoop loop;
    bool first = false;
    image_loader().preload({kLogo, QSize(64, 64), Fit::contain, {}}).then([&](bool) { first = true; });
    if (!loop.pump_until([&] { return first; }, 10s)) std::exit(2);
    for (int i = 0; i < 8; ++i) image_loader().preload({kLogo, QSize(500 + i, 500 + i), Fit::contain, {}});
  }
  std::exit(0);
}

TEST(LoaderAtExit, ADecodeStillRunningWhenTheApplicationEndsLetsTheProcessExitCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int run = 0; run < 6; ++run)
    EXPECT_EXIT(exit_while_decoding(), ::testing::ExitedWithCode(0), "") << "run " << run;
}

TEST(AssetManifest, ListsThePackedAssetsOnce) {
  const auto& m = asset_manifest();
  EXPECT_TRUE(std::is_sorted(m.begin(), m.end()));
  EXPECT_NE(std::find(m.begin(), m.end(), kLogo), m.end());
  EXPECT_NE(std::find(m.begin(), m.end(), QStringLiteral("assets/catalog/catalog_transactions.edn")), m.end());
  EXPECT_EQ(&asset_manifest(), &m);
}

TEST(ImageElement, AGifAdvancesByItsDelaysOnTheFrameClockAndStopsWhenItLeaves) {
  ui::testing::UiHarness h({40, 40});
  auto loader = std::make_shared<ImageLoader>();
  SlotScope scope(image_loader_slot(), loader);
  const Value options = Value::map({{"width"_kw, 16}, {"height"_kw, 16}, {"filter"_kw, "none"_kw}});
  h.mount(align(Alignment::top_left(), image(kGif.toStdString(), options)));
  ASSERT_TRUE(h.loop().pump_until([&] { return loader->get({kGif, {16, 16}, Fit::contain, {}}) != nullptr; }, 10s));
  h.step();
  const QColor red(220, 30, 30), blue(30, 60, 220);
  EXPECT_TRUE(near(h.pixel({2, 2}), red));
  EXPECT_TRUE(near(h.pixel({8, 8}), red));
  EXPECT_EQ(h.surface().active_tickers(), 1u);
  // The window is looked at every 16 ms.
  int blue_at = -1, red_again_at = -1;
  const std::uint64_t drawn = h.surface().frames_drawn();
  for (int f = 1; f <= 25; ++f) {
    h.step();
    const bool is_blue = near(h.pixel({2, 2}), blue);
    if (is_blue && blue_at < 0) blue_at = f;
    if (!is_blue && blue_at >= 0 && red_again_at < 0) red_again_at = f;
  }
  // The first frame lasts 100 ms (6.25 frames), the second 200 ms (12.5 frames).
  EXPECT_TRUE(blue_at == 7 || blue_at == 8) << blue_at;
  EXPECT_TRUE(red_again_at - blue_at == 12 || red_again_at - blue_at == 13) << red_again_at;
  // Only the frames that change the picture are drawn (100, 300 and 400 ms in), not one every
  // 16 ms while a picture frame lasts.
  EXPECT_LE(h.surface().frames_drawn() - drawn, 4u);
  h.surface().set_root(Element());
  h.step();
  EXPECT_EQ(h.surface().active_tickers(), 0u);
  EXPECT_EQ(h.settle(), 0) << "no frames once the picture left";
}

// An animated picture over a still screen paints its frames over the pixels it found under it;
// a fault shows as a frame that differs from a whole repaint: a stale backdrop after the screen
// changed under the picture, a picture drawn at another place, opacity or clip than its own.
TEST(ImageElement, AnAnimationOverAStillScreenShowsWhatAWholeRepaintShows) {
  const std::string dots = "assets/images/AILogoOn_TopLayer.gif";  // twelve dots chasing round a ring
  // A backdrop, a scrim, the picture, and a corner square away from it.
  auto screen = [&](QColor stripe, double opacity, QColor corner) {
    return ui::stack({ui::testing::stripes(15, 260, stripe, QColor(30, 90, 160)),
                      ui::positioned_fill(ui::colored_box(QColor(0, 0, 0, 90))),
                      ui::positioned(ui::Edges{41.5, 20, {}, {}, 220, 220},
                                     ui::opacity(opacity, image(dots, Value::map({{"fit"_kw, "contain"_kw}})))),
                      ui::positioned(ui::Edges{272, 232, {}, {}, 20, 20}, ui::colored_box(corner))});
  };
  struct Case {
    double ratio;
    double opacity;
    bool fast;  // frames over the kept pixels expected
  };
  for (const Case c : {Case{1, 1, true}, Case{2, 1, true}, Case{1, 0.5, false}}) {
    const std::string label = "ratio " + std::to_string(c.ratio) + " opacity " + std::to_string(c.opacity);
    ui::testing::UiHarness h({300, 260}, c.ratio);
    auto loader = std::make_shared<ImageLoader>();
    SlotScope scope(image_loader_slot(), loader);
    QColor stripe(200, 120, 40);
    h.mount(screen(stripe, c.opacity, Qt::white));
    ASSERT_TRUE(h.loop().pump_until([&] { return loader->in_flight() == 0 && loader->entries() > 0; }, 10s));
    h.step(2);
    const std::uint64_t fast_before = h.surface().under_layer_frames();
    for (int f = 0; f < 60; ++f) {
      // The corner changes every few frames, the screen under the picture twice; the clock
      // jumps a few frames at times.
      if (f == 20) stripe = QColor(40, 160, 90);
      if (f == 40) stripe = QColor(240, 220, 60);
      if (f % 5 == 0 || f == 20 || f == 40)
        h.surface().set_root(screen(stripe, c.opacity, f % 10 == 0 ? Qt::black : Qt::white));
      if (f % 9 == 8)
        h.loop().advance(std::chrono::milliseconds(250));
      else
        h.step();
      const QImage shown = h.surface().image().copy();
      h.repaint_whole();
      const auto diff = ui::testing::compare_pixels(shown, h.surface().image());
      ASSERT_EQ(diff.pixels, 0) << label << " frame " << f << ", worst channel " << diff.worst_channel;
    }
    const std::uint64_t fast = h.surface().under_layer_frames() - fast_before;
    if (c.fast)
      EXPECT_GE(fast, 4u) << label;
    else
      EXPECT_EQ(fast, 0u) << label;
  }
}

TEST(ImageElement, FitsAndAlignsThePictureInItsBox) {
  ui::testing::UiHarness h({100, 50});
  auto loader = std::make_shared<ImageLoader>();
  SlotScope scope(image_loader_slot(), loader);
  // The GIF's first frame is red: contained in 100 × 50 it is a 50 × 50 square, at the right.
  const Value options =
      Value::map({{"fit"_kw, "contain"_kw}, {"alignment"_kw, Value::vector({1, 0})}, {"filter"_kw, "none"_kw}});
  h.mount(image(kGif.toStdString(), options));
  ASSERT_TRUE(h.loop().pump_until([&] { return loader->entries() == 1; }, 10s));
  h.step();
  const QColor canvas = h.pixel({10, 25});
  EXPECT_FALSE(near(canvas, QColor(220, 30, 30)));
  EXPECT_TRUE(near(h.pixel({60, 25}), QColor(220, 30, 30)));
  EXPECT_TRUE(near(h.pixel({45, 25}), canvas));
}

TEST(ImageElement, TheLastPictureStaysWhileANewOneDecodes) {
  ui::testing::UiHarness h({20, 20});
  auto loader = std::make_shared<ImageLoader>();
  SlotScope scope(image_loader_slot(), loader);
  const Value options =
      Value::map({{"width"_kw, 20}, {"height"_kw, 20}, {"fit"_kw, "fill"_kw}, {"filter"_kw, "none"_kw}});
  h.mount(image(kGif.toStdString(), options));
  ASSERT_TRUE(h.loop().pump_until([&] { return loader->entries() == 1; }, 10s));
  h.step();
  const QColor red(220, 30, 30);
  ASSERT_TRUE(near(h.pixel({1, 1}), red));
  // The new picture is asked for while this frame paints, so it cannot be there yet.
  h.surface().set_root(image(kLogo.toStdString(), options));
  h.step();
  EXPECT_EQ(loader->entries(), 1u);
  EXPECT_TRUE(near(h.pixel({1, 1}), red)) << "the GIF's first frame stays";
  ASSERT_TRUE(h.loop().pump_until([&] { return loader->entries() == 2; }, 10s));
  h.step();
  EXPECT_FALSE(near(h.pixel({1, 1}), red));
}

TEST(ImageElement, APictureDecodedAtAnotherSizeStandsInWhileItsOwnSizeDecodes) {
  ui::testing::UiHarness h({20, 20});
  auto loader = std::make_shared<ImageLoader>();
  SlotScope scope(image_loader_slot(), loader);
  // Pre-loaded before the box is known, at a size the box does not use.
  bool preloaded = false;
  loader->preload({kGif, {64, 64}, Fit::cover, {}}).then([&](bool ok) { preloaded = ok; });
  ASSERT_TRUE(h.loop().pump_until([&] { return preloaded; }, 10s));
  const Value options =
      Value::map({{"width"_kw, 20}, {"height"_kw, 20}, {"fit"_kw, "fill"_kw}, {"filter"_kw, "none"_kw}});
  h.mount(image(kGif.toStdString(), options));
  EXPECT_EQ(loader->entries(), 1u) << "the box's own size is still decoding";
  EXPECT_TRUE(near(h.pixel({1, 1}), QColor(220, 30, 30))) << "yet the first frame shows the picture";
  ASSERT_TRUE(h.loop().pump_until([&] { return loader->entries() == 2; }, 10s));
  h.step();
  EXPECT_TRUE(near(h.pixel({1, 1}), QColor(220, 30, 30)));
  // Another path never borrows it.
  h.surface().set_root(image(kLogo.toStdString(), options));
  h.step();
  EXPECT_TRUE(near(h.pixel({1, 1}), QColor(220, 30, 30))) << "the old picture stays, as before";
  EXPECT_EQ(loader->any_size(kLogo), nullptr);
}

// A picture drawn pixel for pixel at whole device pixels is drawn unfiltered, on Qt's direct
// path; what shows must be what the filtered drawing gives, and a picture off the pixel grid
// (or scaled) must still be filtered. A checkerboard of opaque and translucent pixels shows any
// resampling, rounding or shift. Each case is compared with the filtered drawing done by hand.
TEST(ImageElement, APictureOnWholeDevicePixelsShowsWhatFilteredDrawingShows) {
  struct Case {
    double ratio;
    QPointF offset;
    QSizeF box;
    const char* fit;
    QSize picture;
    double saturation;
  };
  const Case cases[] = {
      {1, {7, 5}, {30, 30}, "contain", {30, 30}, 1},   {1, {7.5, 5}, {30, 30}, "contain", {30, 30}, 1},
      {1.5, {2, 2}, {20, 20}, "contain", {30, 30}, 1}, {1.5, {1, 2}, {20, 20}, "contain", {30, 30}, 1},
      {2, {3, 0.5}, {15, 15}, "contain", {30, 30}, 1}, {2, {0.25, 3}, {15, 15}, "contain", {30, 30}, 1},
      {1, {4, 4}, {20, 30}, "cover", {40, 30}, 1},     {2, {3, 3}, {15, 15}, "contain", {30, 30}, 0.5},
      {2, {3, 3}, {30, 30}, "contain", {30, 30}, 1},  // scaled up (never decoded larger): filtered
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    const QString path =
        dir.filePath(QStringLiteral("checker_%1x%2.png").arg(c.picture.width()).arg(c.picture.height()));
    QImage checker(c.picture, QImage::Format_ARGB32);
    for (int y = 0; y < checker.height(); ++y)
      for (int x = 0; x < checker.width(); ++x) checker.setPixel(x, y, (x + y) % 2 ? 0x802040c0u : 0xff30d040u);
    ASSERT_TRUE(checker.save(path));
    const std::string label = "ratio " + std::to_string(c.ratio) + " at " + std::to_string(c.offset.x()) + "," +
                              std::to_string(c.offset.y()) + " " + c.fit + " saturation " +
                              std::to_string(c.saturation);

    ui::testing::UiHarness h({60, 50}, c.ratio);
    auto loader = std::make_shared<ImageLoader>();
    SlotScope scope(image_loader_slot(), loader);
    const Value options = Value::map({{"width"_kw, c.box.width()},
                                      {"height"_kw, c.box.height()},
                                      {"fit"_kw, Value::keyword(c.fit)},
                                      {"saturation"_kw, c.saturation}});
    h.mount(padding(Insets{c.offset.x(), c.offset.y(), 0, 0},
                    align(Alignment::top_left(), image(path.toStdString(), options))));
    const ImageKey key{path,
                       QSize(static_cast<int>(std::ceil(c.box.width() * c.ratio)),
                             static_cast<int>(std::ceil(c.box.height() * c.ratio))),
                       c.fit == std::string("cover") ? Fit::cover : Fit::contain,
                       {}};
    ASSERT_TRUE(h.loop().pump_until([&] { return loader->get(key) != nullptr; }, 10s)) << label;
    h.repaint_whole();
    const QImage frame = loader->get(key)->frames[0];

    QImage expected(h.surface().image().size(), QImage::Format_ARGB32_Premultiplied);
    expected.setDevicePixelRatio(c.ratio);
    expected.fill(h.surface().theme().canvas);
    {
      QPainter p(&expected);
      p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
      p.translate(c.offset);
      p.setClipRect(QRectF(QPointF(), c.box));
      const double sx = c.box.width() / frame.width(), sy = c.box.height() / frame.height();
      const QSizeF drawn = QSizeF(frame.size()) * (c.fit == std::string("cover") ? std::max(sx, sy) : std::min(sx, sy));
      const QRectF target(QPointF((c.box.width() - drawn.width()) / 2, (c.box.height() - drawn.height()) / 2), drawn);
      p.drawImage(target, c.saturation == 1 ? frame : saturated(frame, c.saturation));
    }
    const auto diff = ui::testing::compare_pixels(h.surface().image(), expected);
    EXPECT_EQ(diff.pixels, 0) << label << ", worst channel " << diff.worst_channel;
  }
}

// Runs the generator into a fresh folder and reads every file back.
std::map<QString, QByteArray> generate(const QString& dir) {
  QProcess p;
  p.start(QStringLiteral(ZORVA_MAKE_IMAGES), {dir});
  EXPECT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0);
  std::map<QString, QByteArray> files;
  for (const QString& name : {QStringLiteral("AILogoMark.png"), QStringLiteral("test/two_frames.gif")}) {
    QFile f(dir + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    files[name] = f.readAll();
  }
  return files;
}

TEST(ImageGenerator, WritesTheSameFilesOnEveryRunAndQtReadsThem) {
  QTemporaryDir a, b;
  const auto first = generate(a.path()), second = generate(b.path());
  EXPECT_EQ(first, second);
  QImageReader logo(a.path() + "/AILogoMark.png");
  const QImage im = logo.read();
  EXPECT_EQ(im.size(), QSize(512, 512));
  EXPECT_EQ(im.pixelColor(0, 0).alpha(), 0) << "the corners are clear";
  EXPECT_GT(im.pixelColor(256, 256).alpha(), 250);
  QImageReader gif(a.path() + "/test/two_frames.gif");
  EXPECT_EQ(gif.format(), "gif");
  EXPECT_EQ(gif.imageCount(), 2);
}

TEST(ImageGenerator, DrawsEachOptionPictureOpaqueAndItsOwnAndRefusesAKeyWithoutALook) {
  QTemporaryDir dir;
  QProcess p;
  p.start(QStringLiteral(ZORVA_MAKE_IMAGES), {dir.path(), QStringLiteral("forest"), QStringLiteral("void")});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0);
  const QImage forest(dir.path() + "/forest.png"), void_(dir.path() + "/void.png");
  ASSERT_EQ(forest.size(), QSize(384, 384));
  ASSERT_EQ(void_.size(), QSize(384, 384));
  EXPECT_FALSE(forest.hasAlphaChannel());
  EXPECT_NE(forest, void_);

  QTemporaryDir other;
  p.start(QStringLiteral(ZORVA_MAKE_IMAGES), {other.path(), QStringLiteral("forest"), QStringLiteral("nowhere")});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_EQ(QImage(other.path() + "/forest.png"), forest) << "the same pixels on every run";
  EXPECT_FALSE(QFile::exists(other.path() + "/nowhere.png"));
}

}  // namespace image_test
}  // namespace zorva::ui::paint
