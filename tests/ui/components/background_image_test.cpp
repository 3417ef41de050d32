// The session backdrop over loopback on the fake clock: the placeholder under "none", the
// cross-fade to a first picture, one key swapping addresses without a fade, blank addresses, a
// failing address's log line, and the preload that warms the caches or fails with the loader's
// error.
#include "ui/components/background_image.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/action/sign_in_flow.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/styles/background_image.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/log.h"
#include "support/ui/served_images.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/curves.h"
#include "ui/toolkit/paint/network_image.h"
#include "ui/toolkit/stack.h"

namespace zorva::ui::components::background_image {
namespace background_image_test {

using namespace std::chrono_literals;
using testing::near;
using testing::ServedImages;
using testing::UiHarness;

const QColor kPicture(240, 200, 10);

class BackdropTest : public ::testing::Test {
 protected:
  // Each test starts with the plain picture already served. A solid colour makes any pixel of the
  // backdrop enough to tell which picture is showing, however the 64 by 40 image is scaled.
  BackdropTest() { served.serve("/scene.png", ServedImages::solid(kPicture, 64, 40)); }

  static Value request(Value key, Value url) { return Value::map({{"image-key"_kw, key}, {"image-url"_kw, url}}); }
  // Replaces the root and runs a frame. Calling it again on the same harness is how the tests turn
  // one request into the next, which is what sets off a fade or a swap. The expanding stack makes
  // the backdrop fill the surface.
  void show(const Value& req) {
    h.surface().set_root(stack({session_backdrop_image(req)}, Value::map({{"fit"_kw, "expand"_kw}})));
    h.step();
  }
  Value shown_key() const { return h.find("image-crossfade"_kw)->element().prop("image-key"_kw); }
  // The centre of the 200 by 100 surface.
  QColor at() const { return h.pixel({100, 50}); }

  // The harness must be declared before the image server, which takes it in its constructor;
  // members are built in the order they are declared and destroyed in reverse.
  UiHarness h{{200, 100}};
  ServedImages served{h};
};

TEST_F(BackdropTest, NothingShowsThePlaceholderUnderNoneThenAFirstPictureFadesInOverThreeSeconds) {
  show(request(Value(), Value()));
  EXPECT_EQ(shown_key(), Value("none"));
  EXPECT_EQ(at(), kPlaceholderColor);

  show(request(Value(), Value("  " + served.url("/scene.png") + "  ")));
  // show() has already run one frame, so the clock is set back by its 16 ms to find when the fade
  // began. The two deadlines below count from here.
  const async::TimePoint start = h.loop().clock().now() - 16ms;
  EXPECT_EQ(shown_key(), Value(served.url("/scene.png"))) << "the trimmed address is the key";
  // The download (shared with the backdrop's) and then the decode a frame asks for run on real
  // I/O with the fake clock standing, so the fade is judged at its middle however long the
  // machine takes.
  const std::string url = served.url("/scene.png");
  const async::Future<std::string> file = paint::fetch_network_image(paint::network_image_source(url, url, 1.0));
  served.pump_until([&] { return file.is_ready(); });
  served.settle();
  h.step();
  // Waits until the loader holds the decoded picture. Moving the clock before that would judge a
  // fade whose picture is not there to paint.
  served.pump_until([&] { return served.loader().entries() > 0; });
  h.loop().advance_to(start + 1500ms);
  h.step();
  const double t = curves::ease_in_out_cubic()(0.5);
  // The placeholder fades out at 1 - t and is also seen through the picture drawn over it at t,
  // hence the square. Half way through the 3000 ms the symmetric curve gives t = 0.5: half the
  // picture's red, 120, plus a quarter of the placeholder's.
  EXPECT_NEAR(at().red(), kPlaceholderColor.red() * (1 - t) * (1 - t) + kPicture.red() * t, 8)
      << at().name().toStdString();
  h.loop().advance_to(start + 3000ms);
  h.step(2);
  EXPECT_EQ(at(), kPicture);
  // The fetch made by the test and the backdrop's own load must share one download, so the server
  // sees a single request.
  EXPECT_EQ(served.requests("/scene.png"), 1u);
}

TEST_F(BackdropTest, OneKeySwapsItsAddressWithoutAFade) {
  served.serve("/other.png", ServedImages::solid(QColor(10, 40, 230), 64, 40));
  show(request(Value("scene"), Value(served.url("/scene.png"))));
  // Lets the first picture settle fully before the swap, so a second layer found afterwards could
  // only come from the change of address.
  served.frames_until([&] { return at() == kPicture; });
  show(request(Value("scene"), Value(served.url("/other.png"))));
  EXPECT_EQ(h.find("image-crossfade"_kw)->child(0).child_count(), 1u) << "no outgoing picture";
  served.frames_until([&] { return at() == QColor(10, 40, 230); });
}

TEST_F(BackdropTest, BlankAddressesShowThePlaceholderWithoutALoad) {
  show(request(Value(), Value(" \t ")));
  // With no key given, the trimmed address becomes the key, here an empty string. That differs
  // from a nil address, which gives "none" in the first test.
  EXPECT_EQ(shown_key(), Value(""));
  EXPECT_EQ(at(), kPlaceholderColor);
  show(request(Value("scene-7"), Value("")));
  EXPECT_EQ(shown_key(), Value("scene-7"));
  // Runs many more frames so that a delayed load or fade has time to show itself before the pixel
  // and the request list are checked.
  h.step(300);
  EXPECT_EQ(at(), kPlaceholderColor);
  EXPECT_TRUE(served.backend().requests().empty());
}

TEST_F(BackdropTest, AFailingAddressShowsThePlaceholderAndLogsOnceWithoutTheQuery) {
  served.backend().set_reply("/gone.png", devbackend::Reply::raw("no", 404, "text/plain"));
  // The capture starts before the backdrop is shown, so the first failure cannot slip by
  // unrecorded.
  log::Capture lines;
  show(request(Value(), Value(served.url("/gone.png?token=s3cret"))));
  served.frames_until([&] { return !lines.lines_starting("session_backdrop_image_error").empty(); });
  // Further frames after the first log line give a repeated attempt or a line logged per frame the
  // chance to appear; the count below must still be one.
  h.step(200);
  const std::vector<std::string> said = lines.lines_starting("session_backdrop_image_error");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find(":error \"The image download failed with status 404.\""), std::string::npos) << said[0];
  EXPECT_NE(said[0].find(":url \"" + served.url("/gone.png") + "\""), std::string::npos) << said[0];
  EXPECT_EQ(said[0].find("s3cret"), std::string::npos);
  EXPECT_EQ(at(), kPlaceholderColor);
}

TEST_F(BackdropTest, APreloadWarmsTheCachesSoTheBackdropMakesNoRequest) {
  // The preload tests call install() before asking for a preload, and reset the slot at the end so
  // that what was installed does not carry over into the next test.
  install();
  const async::Future<bool> warmed = app::styles::background_image::preload_image("scene", served.url("/scene.png"));
  served.pump_until([&] { return warmed.is_ready(); });
  EXPECT_TRUE(warmed.get());
  EXPECT_EQ(served.requests("/scene.png"), 1u);

  show(request(Value("scene"), Value(served.url("/scene.png"))));
  served.frames_until([&] { return at() == kPicture; });
  // The count is still the one request made by the preload, so the picture now on screen came from
  // a cache.
  EXPECT_EQ(served.requests("/scene.png"), 1u);
  app::styles::background_image::preload_image_slot().reset();
}

TEST_F(BackdropTest, APreloadFailsWithTheLoadersError) {
  install();
  // Status and content type are those of a good image, so the download succeeds and the failure
  // can only come from decoding the body.
  served.backend().set_reply("/junk.png", devbackend::Reply::raw("not a picture", 200, "image/png"));
  const async::Future<bool> f = app::styles::background_image::preload_image("junk", served.url("/junk.png"));
  served.pump_until([&] { return f.is_ready(); });
  try {
    f.get();
    ADD_FAILURE() << "the preload succeeded";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "The image could not be decoded.");
  }
  app::styles::background_image::preload_image_slot().reset();
}

TEST_F(BackdropTest, APreloadFailureReachesSignInsLog) {
  install();
  served.backend().set_reply("/junk.png", devbackend::Reply::raw("not a picture", 200, "image/png"));
  namespace state = app::state;
  state::connection::init(state::db::default_conn_config());
  // Builds the chain the sign-in preload follows: the interface names session "s1", the session
  // refers to its asset by lookup on the asset id, and the asset holds the address.
  state::connection::app_transact(
      edn::read(R"([{:asset/id "junk" :asset/url ")" + served.url("/junk.png") +
                R"("} {:session/id "s1" :session-playback/current-image-asset [:asset/id "junk"]}])"));
  state::connection::app_transact(
      Value::vector({Value::map({{"db/id"_kw, state::db::ui_ref()}, {"ui/current-session-id"_kw, "s1"}})}));
  log::Capture lines;
  const async::Task<bool> preload = app::auth::preload_initial_session_image();
  served.pump_until([&] { return preload.is_ready(); });
  // Unlike the bare preload above, which throws, sign-in's version turns the failure into false
  // and leaves the reason in the log.
  EXPECT_FALSE(preload.get());
  const std::vector<std::string> said = lines.lines_starting("frontend initial session image preload failed");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("The image could not be decoded."), std::string::npos) << said[0];
  EXPECT_EQ(served.requests("/junk.png"), 1u);
  app::styles::background_image::preload_image_slot().reset();
}

}  // namespace background_image_test
}  // namespace zorva::ui::components::background_image
