// A frame remembered on this device for a location whose host has no frames in the record: it is
// installed as soon as it is read, and it stays when the install scheduled for the location's
// built-in frame comes due after the next frame (it once put the built-in frame back a frame later).
#include <gtest/gtest.h>

#include <string>

#include "../state/appearance_fixture.h"
#include "app/action/transactions_location_frames.h"
#include "app/styles/location_styles.h"

namespace zorva::app::state::testing {
namespace transactions_location_frames_remembered_test {

namespace tx = transactions;

class RememberedFrame : public AppearanceTest {
 protected:
  void SetUp() override {
    AppearanceTest::SetUp();
    add_user("host");
    enter_session();
    store_->set_string("zorva.account.host.frame.location.Forest", "{:gap 3.0 :border :gold :inset 5.0}");
  }
  // What the session screen does at each build for the host at `location`.
  void build_at(const char* location) { run<void>(tx::apply_user_location_frame("host", location, Value(), Value())); }
  static Value built_in(const char* location, const char* key) {
    return styles::image_palette::location_frame(location).get(Value::keyword(key));
  }
};

TEST_F(RememberedFrame, StaysOverTheFramesThatFollowAndAcrossLocationChanges) {
  build_at("Forest");
  ASSERT_EQ(ui("ui/frame-gap"), Value(3.0)) << "installed as soon as it is read";
  ASSERT_EQ(frames_.pending(), 1u) << "the built-in frame's install is still scheduled";
  frames_.frame_drawn();
  EXPECT_EQ(ui("ui/frame-gap"), Value(3.0));
  EXPECT_EQ(ui("ui/frame-inset"), Value(5.0));
  EXPECT_EQ(ui("ui/frame-border-color"), "gold"_kw);
  EXPECT_EQ(ui("ui/frame-outer-radius"), built_in("Forest", "outer")) << "the rest comes from Forest's own frame";

  // The screen builds again and again at the same place: nothing moves.
  for (int i = 0; i < 3; ++i) {
    build_at("Forest");
    frames_.frame_drawn();
  }
  EXPECT_EQ(ui("ui/frame-gap"), Value(3.0));
  EXPECT_EQ(ui("ui/frame-border-color"), "gold"_kw);

  // Another location without a remembered frame takes its built-in one after the frame; back in
  // the forest the remembered one returns and stays.
  build_at("Desert");
  frames_.frame_drawn();
  EXPECT_EQ(ui("ui/frame-gap"), built_in("Desert", "gap"));
  EXPECT_EQ(ui("ui/frame-border-color"), built_in("Desert", "border"));
  build_at("Forest");
  frames_.frame_drawn();
  EXPECT_EQ(ui("ui/frame-gap"), Value(3.0));
  EXPECT_EQ(ui("ui/frame-border-color"), "gold"_kw);
}

// Two schedules before one frame: the later location's frame is the one that stays, the
// remembered frame of the earlier one never comes back over it.
TEST_F(RememberedFrame, ALaterLocationBeforeTheFrameWins) {
  build_at("Forest");
  build_at("Desert");
  frames_.frame_drawn();
  EXPECT_EQ(ui("ui/frame-gap"), built_in("Desert", "gap"));
  EXPECT_EQ(ui("ui/frame-border-color"), built_in("Desert", "border"));
  EXPECT_EQ(ui("ui/frame-inset"), built_in("Desert", "inset"));
}

}  // namespace transactions_location_frames_remembered_test
}  // namespace zorva::app::state::testing
