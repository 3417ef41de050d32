// The image cross-fade on the fake clock: the first picture at once, a new key fading over the
// duration on the ease-in-out curve, the same key swapping in place, a switch part-way through a
// fade, and a zero duration with and without a location transition host above.
#include "ui/widgets/image_crossfade.h"

#include <gtest/gtest.h>

#include "support/ui/ui_harness.h"
#include "ui/toolkit/curves.h"
#include "ui/toolkit/decoration.h"
#include "ui/widgets/location_transition_host.h"

namespace zorva::ui::widgets {
namespace image_crossfade_test {

using namespace std::chrono_literals;
using testing::near;
using testing::UiHarness;

const QColor kRed(250, 0, 0), kGreen(0, 250, 0), kBlue(0, 0, 250);

// On black, so that the shares of the two pictures add up to what is drawn.
Element fade(const char* key, QColor color, double duration_ms = 3000) {
  return colored_box(
      Qt::black,
      image_crossfade(
          Value::map({{"image-key"_kw, key}, {"duration-ms"_kw, duration_ms}, {"curve"_kw, "ease-in-out-cubic"_kw}}),
          colored_box(color)));
}

class ImageCrossfadeTest : public ::testing::Test {
 protected:
  QColor at() const { return h.pixel({50, 50}); }
  void show(Element e) {
    h.surface().set_root(std::move(e));
    h.step();
  }
  UiHarness h{{100, 100}};
};

TEST_F(ImageCrossfadeTest, TheFirstPictureShowsAtOnceAndANewKeyFadesOverTheDuration) {
  h.mount(fade("none", kRed));
  EXPECT_EQ(at(), kRed);
  show(fade("scene-a", kBlue));
  // Each channel follows the eased progress: the new picture at t over the old at 1 - t.
  const auto t_at = [](double ms) { return curves::ease_in_out_cubic()(ms / 3000.0); };
  h.loop().advance(1500ms - 16ms);
  double t = t_at(1500);
  EXPECT_NEAR(at().blue(), 250 * t, 6);
  EXPECT_NEAR(at().red(), 250 * (1 - t) * (1 - t), 6) << at().name(QColor::HexArgb).toStdString();
  h.loop().advance(1500ms);
  h.step(2);  // the frame that ends the run, and the one that draws its end
  EXPECT_EQ(at(), kBlue);
  EXPECT_EQ(h.settle(), 0) << "at rest, nothing more is drawn";
}

TEST_F(ImageCrossfadeTest, TheSameKeySwapsWithoutAFade) {
  h.mount(fade("scene-a", kRed));
  show(fade("scene-a", kGreen));
  EXPECT_EQ(at(), kGreen);
}

TEST_F(ImageCrossfadeTest, ASwitchDuringAFadeFadesFromThePictureThatWasComingIn) {
  h.mount(fade("a", kRed));
  show(fade("b", kGreen));
  h.loop().advance(1000ms - 16ms);
  EXPECT_GT(at().red(), 0);
  show(fade("c", kBlue));
  // Green, which was fading in, is now the outgoing picture at full opacity; red is gone.
  EXPECT_TRUE(near(at(), kGreen, 4)) << at().name().toStdString();
  h.loop().advance(1500ms - 16ms);
  EXPECT_NEAR(at().green(), 250 * 0.25, 6) << "half way through a full three seconds";
  EXPECT_EQ(at().red(), 0);
  h.loop().advance(1500ms);
  h.step(2);
  EXPECT_EQ(at(), kBlue);
}

TEST_F(ImageCrossfadeTest, AZeroDurationSwapsAtOnce) {
  h.mount(fade("a", kRed, 0));
  show(fade("b", kBlue, 0));
  EXPECT_EQ(at(), kBlue);

  // Under a host too; the outgoing picture is dropped at once there as well.
  h.surface().set_root(location_transition_host(fade("a", kRed, 0)));
  h.step();
  show(location_transition_host(fade("b", kGreen, 0)));
  EXPECT_EQ(at(), kGreen);
}

}  // namespace image_crossfade_test
}  // namespace zorva::ui::widgets
