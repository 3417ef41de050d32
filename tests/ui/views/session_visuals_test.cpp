// Session visuals: the image key, the fallback visual, the per-key caches of preparations and
// measurements (failures kept), the resolution order with the palette's active title and the
// location frame, and the dominant colour measured over pictures served on loopback.
#include "ui/views/session_visuals.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <chrono>
#include <string>

#include "app/action/transactions_settings_internal.h"
#include "app/async/ui.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/styles/image_palette.h"
#include "app/styles/location_styles.h"
#include "core/async_manual_loop.h"
#include "support/ui/served_images.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/components/background_image.h"
#include "ui/toolkit/stack.h"
#include "ui/views/session_visuals_internal.h"

namespace zorva::ui::views::session {
namespace session_visuals_test {

using namespace std::chrono_literals;
namespace image_palette = app::styles::image_palette;
namespace state = app::state;
using testing::ServedImages;
using testing::UiHarness;

// A title of the palette's colour table, and its colours.
const char* const kPaletteTitle = "Volcano2 zorva";
// The lookup is dereferenced unchecked, so the title has to be one the palette lists. Widening the
// argb to 64 bits gives the integer form in which a visual holds its colours, so the two compare
// equal.
Value glass_of(const char* title) {
  return Value(static_cast<std::int64_t>(image_palette::colors_for(Value(title))->glass.argb));
}
// Same precondition as glass_of, but through the palette's separate border lookup.
Value border_of(const char* title) {
  return Value(static_cast<std::int64_t>(image_palette::border_for(Value(title))->argb));
}
// The base colour expected whenever neither the palette nor a measurement supplies one.
const Value kFallback(static_cast<std::int64_t>(overlay_fallback_base_color));

// A nil argument leaves its key out instead of storing nil. The difference matters for the URL: an
// absent one and a blank one give different image keys.
Value image(Value id, Value url, Value title) {
  Value m = Value::map({});
  if (!id.is_nil()) m = m.assoc("current-image-asset-id"_kw, id);
  if (!url.is_nil()) m = m.assoc("current-image-url"_kw, url);
  if (!title.is_nil()) m = m.assoc("current-image-name"_kw, title);
  return m;
}

// A fresh asset id per use: the caches live as long as the process, across tests.
std::string fresh_id(const std::string& stem) {
  // The counter is shared by all stems and raised before use, so no number is handed out twice:
  // fresh_id("m") may give m-1 and the next fresh_id("p") p-2.
  static int n = 0;
  return stem + "-" + std::to_string(++n);
}

// The key is what the caches and the last visual are matched by, so its exact spelling is pinned
// here, separators included.
TEST(SessionImageKey, JoinsIdTrimmedUrlAndTitle) {
  struct Case {
    Value map;
    std::string key;
  };
  // A blank URL trims to an empty middle part, while an absent one becomes "none". The no-break
  // space is trimmed like a tab, a numeric id is printed, and a bar inside the title is kept
  // unescaped, so "Cave | 2" ends the key as it stands.
  const Case cases[] = {
      {image("a1", " x.png ", Value()), "a1|x.png|"},
      {image("a1", "   ", "Forest"), "a1||Forest"},
      {image(Value(), "\t\u00a0", Value()), "no-asset||"},
      {image(Value(), Value(), Value()), "no-asset|none|"},
      {Value(), "no-asset|none|"},
      {image(7, "u", "Cave | 2"), "7|u|Cave | 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(session_image_key(c.map), c.key) << to_edn(c.map);
}

// Whole maps are compared, so a key that should be absent fails the test just as a wrong colour
// does.
TEST(FallbackSessionVisual, TakesHandMadeColoursOrTheFallbackColour) {
  struct Case {
    Value map;
    Value expected;
  };
  // The nil map yields neither image-name nor image-url. An unlisted title is carried along but
  // gets no border-color, whereas the listed one brings both its glass and its border. A blank URL
  // stays in the visual as an empty string.
  const Case cases[] = {
      {Value(), Value::map({{"image-key"_kw, "no-asset|none|"}, {"base-color"_kw, kFallback}})},
      {image("a1", "  http://x/p.png ", "Unknown place"),
       Value::map({{"image-key"_kw, "a1|http://x/p.png|Unknown place"},
                   {"base-color"_kw, kFallback},
                   {"image-name"_kw, "Unknown place"},
                   {"image-url"_kw, "http://x/p.png"}})},
      {image("a2", " ", kPaletteTitle), Value::map({{"image-key"_kw, std::string("a2||") + kPaletteTitle},
                                                    {"base-color"_kw, glass_of(kPaletteTitle)},
                                                    {"image-name"_kw, kPaletteTitle},
                                                    {"image-url"_kw, ""},
                                                    {"border-color"_kw, border_of(kPaletteTitle)}})},
  };
  for (const Case& c : cases) EXPECT_EQ(fallback_session_visual(c.map), c.expected) << to_edn(c.map);
}

TEST(WithLivePalette, ReplacesOnlyTheColoursThePaletteKnows) {
  // The base colour is an arbitrary one and there is no border yet, so the result shows one key
  // replaced and one added while the image key and name stay.
  const Value measured =
      Value::map({{"image-key"_kw, "k"}, {"image-name"_kw, kPaletteTitle}, {"base-color"_kw, 0xFF010203}});
  EXPECT_EQ(
      with_live_palette(measured),
      measured.assoc("base-color"_kw, glass_of(kPaletteTitle)).assoc("border-color"_kw, border_of(kPaletteTitle)));
  // For a title the palette does not list the visual must come back unchanged, including a border
  // colour it already had.
  const Value unknown = Value::map({{"image-key"_kw, "k"},
                                    {"image-name"_kw, "Nowhere"},
                                    {"base-color"_kw, 0xFF010203},
                                    {"border-color"_kw, 0xFF040506}});
  EXPECT_EQ(with_live_palette(unknown), unknown);
}

// --- resolution ------------------------------------------------------------------------------

class Resolution : public ::testing::Test {
 protected:
  // The cells outlive a single test, so the last visual is emptied here. One left behind under the
  // same key would be shown where a test expects the fallback.
  void SetUp() override {
    state::connection::init(state::db::default_conn_config());
    state::transactions::settings_internal::reset_appearance_cells();
    // Installing returns the scheduler that was in the slot; it is kept so that TearDown can put
    // it back.
    previous_ = app::async_ui::frame_scheduler_slot().install(&frames_);
    internal::cells().last_visual = Value();
  }
  // The slot holds a pointer to a member of this fixture, so it has to be given back before the
  // fixture is destroyed.
  void TearDown() override { app::async_ui::frame_scheduler_slot().install(previous_); }

  // The dot after ?v makes the query return a single value instead of a set of rows, so the result
  // can be compared directly with a palette colour.
  static Value frame_border() {
    return state::connection::app_query(edn::read("[:find ?v . :where [?e :ui/frame-border-color ?v]]"), {});
  }

  // Declared before the scheduler, so it is built first and destroyed last.
  async::ManualLoop loop_;
  app::async_ui::ManualFrameScheduler frames_;
  app::async_ui::FrameScheduler* previous_ = nullptr;
};

// Walks one image through the order of choice: a ready preparation, then the remembered visual of
// the same key if there is a session, then the fallback. The steps build on each other, because
// each ready preparation changes what the next call finds remembered.
TEST_F(Resolution, PreparedThenLastOfTheSameKeyWithASessionElseFallback) {
  const Value map = image("r1", "http://x/cave.png", "Cave of echoes");
  const Value fallback = fallback_session_visual(map);
  // Differs from the fallback in the base colour alone, so the comparisons below can tell which of
  // the two was returned.
  const Value prepared = fallback.assoc("base-color"_kw, 0xFF0000FF);
  // This completer is left uncompleted, so its future stands for a preparation that is still
  // running in each call that uses it.
  async::Completer<Value> running;

  EXPECT_EQ(resolved_session_visual(map, "s1", running.future()), fallback) << "nothing prepared yet";
  EXPECT_EQ(internal::cells().last_visual, Value()) << "a running preparation leaves the last visual alone";
  // The palette's active title follows the image asked for, even while its preparation is running.
  EXPECT_EQ(image_palette::active_title(), Value("Cave of echoes"));

  // A ready preparation of the right key is returned and also remembered, which the following
  // calls depend on.
  EXPECT_EQ(resolved_session_visual(map, "s1", async::Future<Value>::ready(prepared)), prepared);
  EXPECT_EQ(internal::cells().last_visual, prepared);

  // A part built anew for the image while its own wait has not delivered yet.
  EXPECT_EQ(resolved_session_visual(map, "s1", running.future()), prepared) << "the last prepared visual of the key";
  // Both nil and false count as no session. The remembered visual has the right key at this point,
  // so the missing session alone is what sends the call to the fallback.
  for (const Value& no_session : {Value(), Value(false)})
    EXPECT_EQ(resolved_session_visual(map, no_session, running.future()), fallback) << "without a session";
  // A future that has already failed, used for the two cases below.
  const auto failed = async::Future<Value>::failed(std::make_exception_ptr(Error("gone")));
  // The empty handlers give the failure an observer; the future itself is still passed on and read
  // as failed.
  failed.then([](const Value&) {}, [](std::exception_ptr) {});
  EXPECT_EQ(resolved_session_visual(map, Value(), failed), fallback) << "a failed preparation shows the fallback";
  // With a session, a failure behaves like a running preparation: the remembered visual of the key
  // is shown, and the failure does not clear it.
  EXPECT_EQ(resolved_session_visual(map, "s1", failed), prepared);
  EXPECT_EQ(internal::cells().last_visual, prepared);
  // Drains the loop before the second image is tried.
  loop_.run_until_idle();

  // The palette's colours win over prepared ones, and the remembered visual carries them.
  const Value listed_map = image("r1", "http://x/volcano.png", kPaletteTitle);
  // Opaque blue takes the place of a measured colour here. The expected glass colour can then come
  // only from the palette being applied during resolution, not from the preparation itself.
  const Value listed = fallback_session_visual(listed_map).assoc("base-color"_kw, 0xFF0000FF);
  EXPECT_EQ(resolved_session_visual(listed_map, "s1", async::Future<Value>::ready(listed)), with_live_palette(listed));
  EXPECT_EQ(internal::cells().last_visual.get("base-color"_kw), glass_of(kPaletteTitle));
  EXPECT_EQ(image_palette::active_title(), Value(kPaletteTitle));
}

// Both sources are given the wrong key: the remembered visual and the ready preparation belong to
// r3, while the map asks for r2.
TEST_F(Resolution, AVisualOfAnotherKeyIsNeverShown) {
  const Value map = image("r2", "http://x/a.png", "Nowhere");
  const Value other = fallback_session_visual(image("r3", "http://x/b.png", "Elsewhere"));
  internal::cells().last_visual = other;
  // Being ready is not enough; the preparation's image-key must match the key of the map, or an
  // image change would briefly show the previous picture's colours.
  EXPECT_EQ(resolved_session_visual(map, "s1", async::Future<Value>::ready(other)), fallback_session_visual(map));
  EXPECT_EQ(internal::cells().last_visual, other) << "a stale preparation is not remembered";
  // The title comes from the map asked for, not from the visual that was turned down.
  EXPECT_EQ(image_palette::active_title(), Value("Nowhere"));
}

// Resolving queues the frame change instead of writing it to the store at once, so the test has to
// report a drawn frame before it reads the border.
TEST_F(Resolution, AppliesTheLocationFrameOfTheTitleAfterTheNextFrame) {
  const Value map = image("r4", Value(), kPaletteTitle);
  resolved_session_visual(map, Value(), async::Future<Value>::ready(fallback_session_visual(map)));
  // Exactly one piece of work is waiting after one resolution.
  EXPECT_EQ(frames_.pending(), 1u);
  frames_.frame_drawn();
  EXPECT_EQ(frame_border(), image_palette::location_frame(Value(kPaletteTitle)).get("border"_kw));
  // Without this check the comparison above would also pass if both sides were nil.
  EXPECT_FALSE(frame_border().is_nil());
}

// --- preparation and measurement over loopback ---------------------------------------------------

class Measured : public ::testing::Test {
 protected:
  // The body runs after the harness and the picture server have been constructed, since members
  // are initialised first.
  Measured() { state::connection::init(state::db::default_conn_config()); }

  // Pumps until the future is ready and then takes its value. The tests that expect a failure pump
  // by hand and ask has_error instead.
  template <class T>
  T await(const async::Future<T>& f) {
    served.pump_until([&] { return f.is_ready(); });
    return f.get();
  }
  static std::string png_of(const QImage& im) { return ServedImages::png(im); }
  // A picture `left` on its first `share` of the width and `right` on the rest.
  static QImage split(QColor left, QColor right, double share, int w = 100, int h = 60) {
    // The whole picture is filled with the right colour and the left part painted over it. At the
    // default width a share of 0.7 gives 70 columns of left and 30 of right.
    QImage im(w, h, QImage::Format_ARGB32);
    im.fill(right);
    QPainter p(&im);
    p.fillRect(QRect(0, 0, static_cast<int>(w * share), h), left);
    return im;
  }
  // The fresh id makes a new key, so no earlier result is reused, and the unlisted title keeps the
  // palette from supplying the colour without a measurement. The picture is served before it is
  // asked for.
  Value measure(const std::string& path, const std::string& bytes) {
    served.serve(path, bytes);
    return await(session_visual_future(image(fresh_id("m"), served.url(path), "Unlisted"))).get("base-color"_kw);
  }

  // The server is built on this harness, so the harness must be declared first; it is then also
  // destroyed last.
  UiHarness h{{200, 100}};
  ServedImages served{h};
};

// The palette keeps five bits a channel, widened back to eight.
Value five_bit(QColor c) {
  // Drops the low three bits and fills them with the top three. For 200 that is 25 * 8 = 200, with
  // 200 >> 5 = 6 in the low bits, giving 206; for 30 it is 24 with 0, giving 24. So (200, 30, 30)
  // is expected as (206, 24, 24), while 0 and 255 map to themselves.
  auto ch = [](int v) { return ((v >> 3) << 3) | (v >> 5); };
  return Value(static_cast<std::int64_t>(QColor(ch(c.red()), ch(c.green()), ch(c.blue())).rgba()));
}

// The same two colours are measured at 70 and at 30 per cent, so the winner has to change with the
// area and cannot depend on which side or which colour comes first.
TEST_F(Measured, TheDominantColourIsTheLargestGroupAndATransparentPictureHasNone) {
  const QColor red(200, 30, 30), blue(20, 40, 220), green(12, 140, 90);
  EXPECT_EQ(measure("/seventy.png", png_of(split(red, blue, 0.7))), five_bit(red));
  EXPECT_EQ(measure("/thirty.png", png_of(split(red, blue, 0.3))), five_bit(blue));
  EXPECT_EQ(measure("/uniform.png", ServedImages::solid(green)), five_bit(green));
  // With every pixel transparent there is no colour to count, and the visual keeps the fallback
  // without the preparation failing.
  QImage clear(40, 40, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  EXPECT_EQ(measure("/clear.png", png_of(clear)), kFallback);
}

TEST_F(Measured, OnePreparationAndOneMeasurementPerKeySharingTheBackdropsDownload) {
  served.serve("/scene.png", ServedImages::solid(QColor(90, 10, 160), 64, 40));
  const std::string id = fresh_id("shared");
  // The spaces round the URL are trimmed for the key, so this map and the bare URL used below have
  // to land on the same cache entry.
  const Value map = image(id, "  " + served.url("/scene.png") + " ", "Unlisted");
  const Value visual = fallback_session_visual(map);
  // The backdrop is mounted before the measurement is asked for, so both want the same picture at
  // about the same time.
  h.mount(stack({components::background_image::session_backdrop_image(visual)}, Value::map({{"fit"_kw, "expand"_kw}})));
  // The caches still hold entries of earlier tests, so growth is counted from here rather than
  // from zero.
  const std::size_t visuals = internal::cells().visual_futures.size();
  const std::size_t measures = internal::cells().overlay_futures.size();

  const async::Future<Value> first = session_visual_future(map);
  const async::Future<Value> again = session_visual_future(image(id, served.url("/scene.png"), "Unlisted"));
  // Counted before either future has been awaited: the entry is made when the preparation is
  // requested, which is how a second call can join one that is still running.
  EXPECT_EQ(internal::cells().visual_futures.size(), visuals + 1) << "one preparation for one key";
  EXPECT_EQ(internal::cells().overlay_futures.size(), measures + 1);
  const Value prepared = await(first);
  EXPECT_EQ(await(again), prepared);
  // A measurement changes nothing but the base colour: (90, 10, 160) becomes (90, 8, 165) in five
  // bits a channel.
  EXPECT_EQ(prepared, visual.assoc("base-color"_kw, five_bit(QColor(90, 10, 160))));
  // The screen shows the picture's exact colour; the reduction to five bits applies to the
  // measured value alone.
  served.frames_until([&] { return h.pixel({100, 50}) == QColor(90, 10, 160); });
  EXPECT_EQ(served.requests("/scene.png"), 1u) << "the backdrop and the measurement share one download";

  // Another title is another key: prepared and measured anew.
  await(session_visual_future(image(id, served.url("/scene.png"), "Retitled")));
  EXPECT_EQ(internal::cells().visual_futures.size(), visuals + 2);
  // Id and URL are unchanged here, so the title is part of the measurement's key too, not just the
  // preparation's.
  EXPECT_EQ(internal::cells().overlay_futures.size(), measures + 2);
}

TEST_F(Measured, HandMadeColoursAndBlankUrlsNeverMeasure) {
  // The served colour is far from ordinary palette use, and any request for it would show in the
  // backend's list at the end.
  served.serve("/volcano.png", ServedImages::solid(QColor(1, 2, 3)));
  const std::size_t measures = internal::cells().overlay_futures.size();
  // A listed title is settled from the palette, yet the visual still carries the URL so that the
  // picture can be drawn.
  const Value listed = await(session_visual_future(image(fresh_id("p"), served.url("/volcano.png"), kPaletteTitle)));
  EXPECT_EQ(listed.get("base-color"_kw), glass_of(kPaletteTitle));
  EXPECT_EQ(listed.get("image-url"_kw), Value(served.url("/volcano.png")));
  const Value blank = await(session_visual_future(image(fresh_id("p"), " \t ", "Unlisted")));
  EXPECT_EQ(blank.get("base-color"_kw), kFallback);
  // A prepared visual leaves a blank URL out, unlike fallback_session_visual, which keeps it as an
  // empty string.
  EXPECT_FALSE(blank.contains("image-url"_kw)) << to_edn(blank);
  EXPECT_EQ(internal::cells().overlay_futures.size(), measures);
  // Neither preparation reached the network at all, which the cache size by itself would not
  // prove.
  EXPECT_TRUE(served.backend().requests().empty());
}

TEST_F(Measured, AFailedMeasurementIsKeptAndTheImageStaysOnItsFallback) {
  served.backend().set_reply("/gone.png", devbackend::Reply::raw("no", 404, "text/plain"));
  const Value map = image(fresh_id("f"), served.url("/gone.png"), "Unlisted");
  const async::Future<Value> first = session_visual_future(map);
  // Pumped directly, because the future is expected to end in an error and there is no value to
  // take.
  served.pump_until([&] { return first.is_ready(); });
  EXPECT_TRUE(first.has_error());
  const async::Future<Value> again = session_visual_future(map);
  // Nothing is pumped between the call and this check, so a future that is ready at once can only
  // be the kept result.
  EXPECT_TRUE(again.is_ready() && again.has_error()) << "the failure is the key's result for the run";
  EXPECT_EQ(resolved_session_visual(map, "s1", again), fallback_session_visual(map));
  // A few more frames give a repeated download the chance to show up in the request count.
  h.step(5);
  EXPECT_EQ(served.requests("/gone.png"), 1u);
}

TEST_F(Measured, APictureThatNeverArrivesFailsAfterFifteenSeconds) {
  served.backend().set_reply("/slow.png", devbackend::Reply::never());
  const async::Future<Value> f = session_visual_future(image(fresh_id("t"), served.url("/slow.png"), Value()));
  // The fake clock is moved only once the request has arrived, so the time is spent waiting for
  // the reply and not for the connection.
  served.pump_until([&] { return served.requests("/slow.png") == 1; });
  // One millisecond short of the limit the preparation must still be waiting; the next advance
  // reaches 15000 ms.
  h.loop().advance(14999ms);
  EXPECT_FALSE(f.is_ready());
  h.loop().advance(1ms);
  // After the deadline the failure may need further turns to reach the future, so it is pumped for
  // rather than read at once.
  served.pump_until([&] { return f.is_ready(); });
  EXPECT_TRUE(f.has_error());
}

}  // namespace session_visuals_test
}  // namespace zorva::ui::views::session
