// The mute button: the look of each mute state (and the fault for any other), the foreground
// colour, and presses through the canvas that mute and unmute with the glide in fake time.
#include "ui/components/volume_mute_button.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "app/action/transactions_volumes.h"
#include "app/state/queries.h"
#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "core/error.h"
#include "ui/components/volume_controls_support.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/style_test_support.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/watch.h"

namespace zorva::ui::components::general {
namespace volume_mute_button_test {

using namespace testing;
namespace queries = app::state::queries;
namespace themes = app::styles::themes;
namespace visual_style = app::styles::visual_style;
using app::styles::color_int;
using app::styles::qcolor;

// The centre of the button at scale 1: a side of 30 puts it at 30 / 2 = 15 on both axes, with the
// button at the top left of the canvas.
const QPointF kButton(15, 15);

// Whole maps are compared, so a key added to a look fails here as surely as a changed colour.
// Expected and actual values are both computed while the style scope is alive, so each style is
// held against its own colours.
TEST(MuteButtonProps, EachStateHasItsLookAndAnyOtherValueIsAFault) {
  for (const char* style : {"simple", "fancy"}) {
    SCOPED_TRACE(style);
    app::styles::testing::StyleScope scope(style);
    EXPECT_EQ(get_mute_button_props("unmuted"_kw),
              Value::map({{"bg"_kw, 0},
                          {"border"_kw, color_int(visual_style::border_subtle())},
                          {"icon-color"_kw, color_int(visual_style::text_secondary())},
                          {"icon"_kw, "volume_up"},
                          {"enabled?"_kw, true}}));
    EXPECT_EQ(get_mute_button_props("muted"_kw), Value::map({{"bg"_kw, color_int(themes::accent_soft)},
                                                             {"border"_kw, color_int(themes::accent_primary)},
                                                             {"icon-color"_kw, color_int(themes::accent_primary)},
                                                             {"icon"_kw, "volume_off"},
                                                             {"enabled?"_kw, true}}));
    // The one state with enabled? false. It borrows the fill of muted but keeps the volume_up
    // icon, so during the glide the icon alone does not tell which way the level is going.
    EXPECT_EQ(get_mute_button_props("transitioning"_kw),
              Value::map({{"bg"_kw, color_int(themes::accent_soft)},
                          {"border"_kw, color_int(visual_style::border_strong())},
                          {"icon-color"_kw, color_int(visual_style::text_muted())},
                          {"icon"_kw, "volume_up"},
                          {"enabled?"_kw, false}}));
  }
  // States are matched as keywords: the string "muted" is refused although it spells a valid name,
  // and nil or false do not fall back to unmuted.
  for (const Value& bad : {Value(), Value("muted"), "paused"_kw, Value(false)}) {
    SCOPED_TRACE(edn::print(bad));
    try {
      get_mute_button_props(bad);
      // Reached only when the call returns. ADD_FAILURE records the miss without ending the test,
      // so the remaining values are still tried.
      ADD_FAILURE() << "expected a refusal";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Unsupported mute button state.");
      // The refused value travels in the error data as it was given, nil included.
      EXPECT_EQ(e.data(), Value::map({{"mute-state"_kw, bad}}));
    }
  }
}

// Shows one button fed by the watched mute state, so a press goes through the real transaction and
// its effect comes back as a rebuild. The constructor holds the engine fade and glide() lets it
// finish; between the two a pressed button stays in "transitioning".
struct MuteButton : VolumeControlsTest {
  Element button_of(const char* channel, Value extra = Value::map({})) {
    // The builder runs again on later state changes, after this call has returned, so it captures
    // by copy. Only the pointer of channel is copied, which is enough for the string literals
    // passed here.
    return watch_cell(queries::subscribe_to_mute_state(Value::keyword(channel)), [channel, extra](RenderNode&,
                                                                                                  const Value& state) {
      // The channel and state are added after extra, so they win over entries of the same name in
      // it.
      return volume_mute_button(extra.assoc("volume-key"_kw, Value::keyword(channel)).assoc("mute-state"_kw, state));
    });
  }
  // Looks the box up afresh on each call, so it describes the latest build. It reads the
  // decoration handed to the toolkit, not pixels, and back() needs at least one box on screen.
  Decoration face() { return Decoration::from(all("decorated-box"_kw).back()->element().prop("decoration"_kw)); }
  RenderNode* glyph() { return all("text"_kw).back(); }
  QColor icon_color() { return color_from(glyph()->element().prop("style"_kw).get("color"_kw)); }
  // Icons are drawn as text, so an icon name is compared through its character. The length of 1
  // matters because the single code point has no terminator after it, and the name has to be a
  // known one since the result is dereferenced.
  static std::string glyph_of(const char* name) {
    const char32_t code = *icon_code_point(name);
    return QString::fromUcs4(&code, 1).toStdString();
  }
  Value state() { return ui("ui/music-mute-state"); }
  // The engine fade is held, as a real one takes its three seconds; the glide ends with it.
  void glide() {
    // The order follows the real sequence: fake time runs through the whole glide, then the held
    // engine call returns, then settle() lets the resulting state reach the button.
    loop.advance(app::state::transactions::kVolumeAnimationDuration);
    playback.release("fade-runtime-channel-volume");
    settle();
  }
  // Held from construction, before a test can press, so that the first fade is already caught.
  MuteButton() { playback.held.insert("fade-runtime-channel-volume"); }
};

// Follows one level through both directions: live 40 becomes live 0 with ghost 40 when muted, and
// the second press brings live back to 40 from the ghost.
TEST_F(MuteButton, APressMutesWithTheGlideAndASecondOneReturnsToTheLevel) {
  app::styles::testing::StyleScope fancy("fancy");
  // The id becomes part of the preference names, which is why the saved flag is read under
  // "zorva.volume.u1" below.
  sign_in("u1");
  set_ui("ui/music-volume"_kw, 40.0);
  set_ui("ui/music-mute-state"_kw, "unmuted"_kw);
  show(button_of("music"));
  EXPECT_EQ(find("sized-box"_kw)->window_rect().size(), QSizeF(30, 30));
  EXPECT_EQ(glyph()->element().prop("text"_kw), Value(glyph_of("volume_up")));
  // A 30 × 30 square with corners of radius 15 is a circle, so either way of describing the shape
  // is accepted.
  EXPECT_TRUE(face().circle || face().radii[0] == 15);

  press(kButton);
  EXPECT_EQ(state(), "transitioning"_kw) << "at once";
  EXPECT_EQ(find("ink-well"_kw), nullptr) << "disabled while transitioning";
  EXPECT_EQ(face().borders[0].color, qcolor(visual_style::border_strong()));
  EXPECT_EQ(face().fill, qcolor(themes::accent_soft));
  EXPECT_EQ(icon_color(), qcolor(visual_style::text_muted()));
  press(kButton);  // ignored
  // The count covers the whole test so far, so 1 means that the second press started no further
  // fade.
  EXPECT_EQ(playback.count("fade-runtime-channel-volume"), 1);

  glide();
  EXPECT_EQ(state(), "muted"_kw);
  EXPECT_EQ(ui("ui/music-volume"), Value(0.0));
  EXPECT_EQ(ui("ui/music-ghost-volume"), Value(40.0));
  EXPECT_EQ(glyph()->element().prop("text"_kw), Value(glyph_of("volume_off")));
  EXPECT_EQ(icon_color(), qcolor(themes::accent_primary));
  EXPECT_EQ(prefs->get_bool("zorva.volume.u1.music.muted"), true);

  press(kButton);
  glide();
  EXPECT_EQ(state(), "unmuted"_kw);
  EXPECT_EQ(ui("ui/music-volume"), Value(40.0));
  EXPECT_EQ(prefs->get_bool("zorva.volume.u1.music.muted"), false);
}

// Muting normally stores the live level as the ghost. With live at 0 that would overwrite 65 with
// 0, and unmuting would then return to silence.
TEST_F(MuteButton, MutingAtZeroKeepsTheEarlierGhostLevel) {
  set_ui("ui/music-volume"_kw, 0.0);
  set_ui("ui/music-ghost-volume"_kw, 65.0);
  show(button_of("music"));
  press(kButton);
  glide();
  EXPECT_EQ(state(), "muted"_kw);
  press(kButton);
  glide();
  EXPECT_EQ(state(), "unmuted"_kw);
  EXPECT_EQ(ui("ui/music-volume"), Value(65.0));
}

// Alpha 163 is 0xA3, so the border of 0xFF112233 is expected as 0xA3112233: the same red, green
// and blue with only the alpha replaced. The icon keeps the colour unchanged.
TEST_F(MuteButton, AForegroundColourTakesTheIconAndTheBorderAtAlpha163) {
  for (const char* st : {"unmuted", "muted"}) {
    SCOPED_TRACE(st);
    set_ui("ui/music-mute-state"_kw, Value::keyword(st));
    show(button_of(
        "music", Value::map({{"foreground-color"_kw, app::styles::testing::argb_int(0xFF112233)}, {"scale"_kw, 2.0}})));
    EXPECT_EQ(icon_color(), app::styles::testing::argb(0xFF112233));
    EXPECT_EQ(face().borders[0].color, app::styles::testing::argb(0xA3112233));
    // The foreground colour does not reach the fill, which still comes from the look of the mute
    // state.
    EXPECT_EQ(face().fill, color_from(get_mute_button_props(Value::keyword(st)).get("bg"_kw)));
    // Scale 2 doubles the side from 30 to 60. The icon size of 32 checked next likewise
    // corresponds to 16 at scale 1.
    EXPECT_EQ(find("sized-box"_kw)->window_rect().size(), QSizeF(60, 60));
    EXPECT_EQ(glyph()->element().prop("style"_kw).get("size"_kw), Value(32.0));
  }
}

// A scale that is no finite number draws the button at its own size; a given one multiplies it.
TEST_F(MuteButton, ScaleIsReadAsAFiniteNumberOrOne) {
  set_ui("ui/music-mute-state"_kw, "unmuted"_kw);
  // 1.5 gives 30 × 1.5 = 45. In the other cases the key is present but holds nil, NaN, infinity, a
  // string or false, and each falls back to a scale of 1.
  const std::vector<std::pair<Value, double>> cases = {{1.5, 45},      {Value(), 30}, {std::nan(""), 30},
                                                       {INFINITY, 30}, {"big", 30},   {false, 30}};
  for (const auto& [scale, side] : cases) {
    SCOPED_TRACE(edn::print(scale));
    show(button_of("music", Value::map({{"scale"_kw, scale}})));
    EXPECT_EQ(find("sized-box"_kw)->window_rect().size(), QSizeF(side, side));
  }
}

}  // namespace volume_mute_button_test
}  // namespace zorva::ui::components::general
