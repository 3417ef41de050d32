// The volume row over the store, the real volume operations, the recording playback stand-in and
// fake time: the level it shows (output volume, else the stored level), drags of the live slider,
// presses that pass through the ghost, the mute glide followed by thumb and number, the frame
// colour's glide, the presets, and a slider press committing an open value field.
#include "ui/composites/volume_rows.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/action/transactions_volumes.h"
#include "app/audio/playback.h"
#include "app/state/queries.h"
#include "app/styles/image_palette.h"
#include "app/styles/themes.h"
#include "core/edn.h"
#include "core/error.h"
#include "store/conn.h"
#include "ui/components/volume_controls_support.h"
#include "ui/components/volume_sliders.h"
#include "ui/components/volume_value_field.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/style_test_support.h"
#include "ui/toolkit/box_layout.h"

namespace zorva::ui::composites::general {
namespace volume_rows_test {

using namespace components::general::testing;
namespace channels = app::audio::channels;
namespace palette = app::styles::image_palette;
namespace themes = app::styles::themes;
namespace tx = app::state::transactions;
using app::styles::qcolor;

// At scale 1 with the default label box, the sliders start at 64 + 8 + 30 + 4 + 34 + 4 = 144,
// which leaves 300 up to the row's right edge.
constexpr double kRowWidth = 444;

struct VolumeRow : VolumeControlsTest {
  // The style is shared by the whole process. A test that switches to the simple style and stops
  // early on a failed assertion would otherwise leave it set for the tests that follow.
  ~VolumeRow() override { app::styles::visual_style::sync("fancy"); }

  Element row_of(Value props) { return sized_box(kRowWidth, std::nullopt, mutable_volume_slider(props)); }
  Element music_row() { return row_of(Value::map({{"label"_kw, "Music"}, {"volume-key"_kw, "music"_kw}})); }
  // Both sliders are nodes of the same kind, so they are told apart by their order in the tree:
  // the live one first, the ghost second.
  RenderNode* live() { return find("slider"_kw, 0); }
  RenderNode* ghost() { return find("slider"_kw, 1); }
  double live_level() { return live()->element().prop("value"_kw).as_number(); }
  double ghost_level() { return ghost()->element().prop("value"_kw).as_number(); }
  // Climbs from the ghost to the nearest opacity node around it. -1 means there is none, and it
  // can't be confused with a hidden (0) or a fully shown (1) ghost.
  double ghost_opacity() {
    for (RenderNode* n = ghost(); n != nullptr; n = n->parent())
      if (n->element().kind_name() == "opacity"_kw) return n->element().prop("opacity"_kw).as_number();
    return -1;
  }
  // The digits drawn by the value field.
  std::string number() {
    // Takes the first text that starts with a digit, so it relies on labels that don't. The cast
    // is needed because std::isdigit is undefined for negative char values.
    for (const std::string& t : texts())
      if (!t.empty() && std::isdigit(static_cast<unsigned char>(t[0]))) return t;
    return "";
  }
  // Maps a level linearly over the slider's full width: in a slider 300 wide, level 20 lies 60
  // from its left edge. Levels read back after a press are compared with a small tolerance because
  // of this.
  QPointF at_level(double level) {
    const QRectF r = live()->window_rect();
    return {r.left() + r.width() * level / 100.0, r.center().y()};
  }
  // The middle of the button: label box 64, gap 8, half of the button's 30. The x values here and
  // in value_number are fixed, so they hold only for a row at the window's left edge with scale 1
  // and the default label width.
  QPointF mute_button() { return {64 + 8 + 15, live()->window_rect().center().y()}; }
  QPointF value_number() { return {64 + 8 + 30 + 4 + 17, live()->window_rect().center().y()}; }
  QColor live_color() { return live()->theme().slider.thumb; }
  Value state() { return ui("ui/music-mute-state"); }
};

// An output volume runs from 0 to 1 and a stored level from 0 to 100, so 0.25 becomes 25. Only a
// nil output falls back to the stored level.
TEST_F(VolumeRow, ShowsTheOutputVolumeWhileTheChannelHasOneElseTheStoredLevel) {
  EXPECT_EQ(volume_row_level(Value(), 42.0), Value(42.0));
  EXPECT_EQ(volume_row_level(0.25, 42.0), Value(25.0));
  EXPECT_EQ(volume_row_level(0, 42.0), Value(0.0)) << "an output of 0 is a level, not an absence";

  // Removes the stored level first, so that the row has neither source and must show its default
  // of 50.
  forget("ui/music-volume"_kw);
  show(music_row());
  EXPECT_EQ(live_level(), 50) << "nothing stored, no output volume";
  EXPECT_EQ(number(), "50");
  set_ui("ui/music-volume"_kw, 35.0);
  deliver();
  EXPECT_EQ(live_level(), 35);
  EXPECT_EQ(number(), "35");
  // 0.625 gives 62.5. The thumb keeps the fraction while the number is rounded to 63, and the
  // stored 35 is passed over as long as an output volume exists.
  channels::set_runtime_output_volume("music"_kw, 0.625);
  deliver();
  EXPECT_EQ(live_level(), 62.5);
  EXPECT_EQ(number(), "63");
  channels::set_runtime_output_volume("music"_kw, Value());
  deliver();
  EXPECT_EQ(live_level(), 35) << "disposed channels: the stored level again";
  // The ghost stays in the tree at opacity 0 when unmuted. The search for an opacity node comes
  // first, so its absence fails the check by itself.
  EXPECT_EQ(find("opacity"_kw) != nullptr && ghost_opacity() == 0, true) << "unmuted: no ghost";
}

// Runs the same drag with and without a user, because the engine and the store must be updated
// either way while saving depends on who is signed in.
TEST_F(VolumeRow, ADragWritesEachChangeAtOnceAndSavesOnceAtTheEnd) {
  for (const bool signed_in : {true, false}) {
    SCOPED_TRACE(signed_in ? "signed in" : "signed out");
    // The row of the previous pass is taken down before the connection is replaced, so each pass
    // starts from a new store and an empty list of playback calls.
    unmount();
    app::state::connection::init(app::state::db::default_conn_config());
    playback.clear();
    if (signed_in) sign_in("u1");
    // Muted at ghost 60: a drag unmutes at once.
    set_ui("ui/music-mute-state"_kw, "muted"_kw);
    // Set together with the state above: a muted row has a live level of 0 and remembers 60 in its
    // ghost.
    set_ui("ui/music-volume"_kw, 0.0);
    set_ui("ui/music-ghost-volume"_kw, 60.0);
    show(music_row());
    EXPECT_EQ(ghost_opacity(), 1);
    // Counted after the set-up, so that only keys added by the drag can change the number.
    const std::size_t saved_before = prefs->keys().size();
    struct Seen {
      Value live, ghost, state;
    };
    std::vector<Seen> seen;
    // Reads the three values together after each transaction. This would catch a change split in
    // two, for instance a level that has moved while the state still says muted.
    store::conn::listen(app::state::connection::conn(), "row-test"_kw, [&](const Value&) {
      seen.push_back({ui("ui/music-volume"), ui("ui/music-ghost-volume"), ui("ui/music-mute-state")});
    });
    mouse(QEvent::MouseButtonPress, at_level(20), Qt::LeftButton);
    // Eight moves of 5 levels each take the pointer from 20 to 60, the level at which it is then
    // released.
    for (int i = 1; i <= 8; ++i) mouse(QEvent::MouseMove, at_level(20 + 5 * i), Qt::LeftButton);
    deliver();
    if (signed_in) {
      // The key contains the user's id, so this look-up means something only in the signed-in
      // pass.
      EXPECT_FALSE(stored("zorva.volume.u1.music.live").has_value()) << "nothing saved while dragging";
    }
    mouse(QEvent::MouseButtonRelease, at_level(60), Qt::NoButton);
    settle();
    // The listener holds a reference to seen, which ends with this pass, so it must be gone before
    // then.
    store::conn::unlisten(app::state::connection::conn(), "row-test"_kw);

    std::vector<double> engine;
    // The levels sent to the engine, turned back from 0–1 to 0–100 so that they can be compared
    // with the store's.
    for (const auto& c : playback.calls())
      if (c.op == "set-runtime-channel-volume") engine.push_back(c.args.nth(1).as_number() * 100);
    // Keeps the checks below from passing on an empty list and makes engine.back() valid. The
    // exact number of reports is left open.
    ASSERT_GE(engine.size(), 5U);
    ASSERT_EQ(seen.size(), engine.size()) << "one transaction per reported change";
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_NEAR(seen[i].live.as_number(), engine[i], 1e-9);
      // The ghost follows the live level during a drag, so the old 60 is overwritten from the
      // first change on.
      EXPECT_EQ(seen[i].ghost, seen[i].live);
      EXPECT_EQ(seen[i].state, "unmuted"_kw);
    }
    EXPECT_NEAR(engine.back(), 60, 0.5);
    EXPECT_EQ(channels::runtime_output_volume_atom("music"_kw)->value(), Value(engine.back() / 100))
        << "output set at once";
    EXPECT_EQ(live_level(), engine.back());
    // The fade runs on frames, so the ghost's opacity is read only after enough of them have been
    // drawn.
    frames(13);
    EXPECT_EQ(ghost_opacity(), 0) << "unmuted: the ghost fades out";
    if (signed_in) {
      EXPECT_EQ(stored("zorva.volume.u1.music.live"), engine.back());
      EXPECT_EQ(stored("zorva.volume.u1.music.ghost"), engine.back());
      EXPECT_EQ(prefs->get_bool("zorva.volume.u1.music.muted"), false);
    } else {
      EXPECT_EQ(prefs->keys().size(), saved_before) << "nobody signed in: nothing saved";
    }
  }
}

// Live and ghost thumbs are far apart here, 0 and 80, so a press at 80 lands on the ghost. If the
// ghost took it, the stored level would stay at 0.
TEST_F(VolumeRow, APressWhereTheGhostThumbIsDrawnMovesTheLiveSlider) {
  set_ui("ui/music-mute-state"_kw, "muted"_kw);
  set_ui("ui/music-volume"_kw, 0.0);
  set_ui("ui/music-ghost-volume"_kw, 80.0);
  show(music_row());
  EXPECT_EQ(ghost_level(), 80);
  EXPECT_EQ(live_level(), 0);
  press(at_level(80));
  EXPECT_NEAR(ui("ui/music-volume").as_number(), 80, 0.5);
  EXPECT_EQ(state(), "unmuted"_kw);
  EXPECT_NEAR(live_level(), 80, 0.5);
}

TEST_F(VolumeRow, AMuteAndUnmuteGlideIsFollowedByThumbAndNumber) {
  // Holds back the end of the engine's fade until release is called. The row therefore stays in
  // :transitioning while the test samples the glide.
  playback.held.insert("fade-runtime-channel-volume");
  set_ui("ui/music-volume"_kw, 40.0);
  set_ui("ui/music-ghost-volume"_kw, 40.0);
  show(music_row());
  ASSERT_EQ(live_level(), 40);

  press(mute_button());
  EXPECT_EQ(state(), "transitioning"_kw);
  EXPECT_EQ(ghost_level(), 40);
  EXPECT_EQ(ghost_opacity(), 1) << "the ghost has faded in at the level an unmute returns to";
  // Starts with the level right after the press, then adds one every 300 ms. levels[5] is thus the
  // sample at 1500 ms, in the middle of the ten steps.
  std::vector<double> levels{live_level()};
  for (int i = 0; i < 10; ++i) {
    loop.advance(std::chrono::milliseconds(300));
    deliver();
    levels.push_back(live_level());
    EXPECT_EQ(number(), components::general::rounded_volume_text(live_level()));
  }
  playback.release("fade-runtime-channel-volume");
  settle();
  EXPECT_EQ(state(), "muted"_kw);
  EXPECT_EQ(live_level(), 0);
  EXPECT_EQ(number(), "0");
  // Equal neighbours are allowed. That alone would also accept a level that never moved or one
  // that dropped at once, which the two checks on levels[5] rule out.
  for (std::size_t i = 1; i < levels.size(); ++i) EXPECT_LE(levels[i], levels[i - 1]) << "falls step by step";
  EXPECT_GT(levels[5], 0);
  EXPECT_LT(levels[5], 40);
  EXPECT_EQ(ghost_level(), 40);

  // The way back needs the level kept in the ghost, since the live one is now 0: the row must end
  // at 40 again.
  press(mute_button());
  EXPECT_EQ(state(), "transitioning"_kw);
  // One jump over the whole duration is enough here, because only the end of the unmute is
  // checked.
  loop.advance(tx::kVolumeAnimationDuration);
  playback.release("fade-runtime-channel-volume");
  settle();
  EXPECT_EQ(state(), "unmuted"_kw);
  EXPECT_EQ(live_level(), 40);
  EXPECT_EQ(number(), "40");
  EXPECT_EQ(ghost_opacity(), 0);
}

// The colour has two sources: the frame colour in the fancy style and a fixed accent in the simple
// one. A change of either must glide and leave the level alone.
TEST_F(VolumeRow, TheSliderColourGlidesToANewFrameColourOrStyleOverThreeSeconds) {
  const QColor gray = qcolor(*palette::palette_color("gray"_kw));
  const QColor red = qcolor(*palette::palette_color("red"_kw));
  set_ui("ui/visual-style"_kw, "fancy"_kw);
  set_ui("ui/frame-border-color"_kw, "gray"_kw);
  set_ui("ui/music-volume"_kw, 30.0);
  show(music_row());
  EXPECT_EQ(live_color(), gray);

  struct Step {
    const char* name;
    Value attr, value;
    QColor to;
  };
  // The steps build on each other. The frame colour stays red after the first one, so returning to
  // fancy must end in red and not in the gray the row started with.
  for (const Step& s : {Step{"frame colour", "ui/frame-border-color"_kw, "red"_kw, red},
                        Step{"style switch", "ui/visual-style"_kw, "simple"_kw, qcolor(themes::accent_primary)},
                        Step{"back to fancy", "ui/visual-style"_kw, "fancy"_kw, red}}) {
    SCOPED_TRACE(s.name);
    const QColor from = live_color();
    // Without a real difference between the two colours the check halfway through would mean
    // nothing.
    ASSERT_NE(from, s.to);
    set_ui(s.attr, s.value);
    deliver();
    // Half of the three seconds, so the colour must have left its start without reaching its end.
    // The later 1600 ms bring the total to 3100, just past the end.
    loop.advance(std::chrono::milliseconds(1500));
    deliver();
    const QColor mid = live_color();
    EXPECT_NE(mid, from);
    EXPECT_NE(mid, s.to);
    loop.advance(std::chrono::milliseconds(1600));
    settle();
    EXPECT_EQ(live_color(), s.to);
    EXPECT_EQ(live_level(), 30) << "no volume changed";
  }
}

// Given props replace a preset's own one by one: music with the :ambience key keeps the label
// "Music" but shows 77, the other channel's level.
TEST_F(VolumeRow, PresetsTakeTheGivenPropsOverTheirOwn) {
  set_ui("ui/music-volume"_kw, 33.0);
  set_ui("ui/ambience-volume"_kw, 77.0);
  struct Case {
    const char* name;
    bool music;
    Value props;  // nil: no argument
    std::string label, number;
    double box, thumb;
  };
  const std::vector<Case> cases = {
      {"music, no argument", true, Value(), "Music", "33", 64, 10},
      {"ambience, no argument", false, Value(), "Ambience", "77", 64, 10},
      {"music with another label", true, Value::map({{"label"_kw, "Tunes"}}), "Tunes", "33", 64, 10},
      {"music given the other channel", true, Value::map({{"volume-key"_kw, "ambience"_kw}}), "Music", "77", 64, 10},
      {"label width and scale", false, Value::map({{"label-width"_kw, 90}, {"scale"_kw, 0.5}}), "Ambience", "77", 90,
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // nil stands for a call with no argument at all, so the presets' parameterless form is
    // exercised as well as the one that takes props.
    Element r = c.props.is_nil() ? (c.music ? music_playback_slider() : ambience_playback_slider())
                                 : (c.music ? music_playback_slider(c.props) : ambience_playback_slider(c.props));
    show(sized_box(kRowWidth, std::nullopt, std::move(r)));
    EXPECT_EQ(texts().front(), c.label);
    EXPECT_EQ(number(), c.number);
    EXPECT_EQ(live()->theme().slider.thumb_radius, c.thumb);
    // The thumb radius is 10 at scale 1, so this recovers the scale. The label box isn't scaled:
    // with width 90 and scale 0.5 the sliders start at 90 + 80 × 0.5 = 130, against 64 + 80 = 144
    // by default.
    const double s = c.thumb / 10;
    // label box, gap 8 × s, button 30 × s, 4 × s, field 34 × s, 4 × s, then the sliders.
    EXPECT_DOUBLE_EQ(live()->window_rect().left(), c.box + (8 + 30 + 4 + 34 + 4) * s);
  }
  // An unknown channel must be refused while the element is being built, so nothing is mounted
  // here.
  try {
    (void)mutable_volume_slider(Value::map({{"volume-key"_kw, "voice"_kw}}));
    ADD_FAILURE() << "expected a refusal";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Unsupported volume key.");
  }
}

TEST_F(VolumeRow, APressOnTheSliderCommitsAnOpenValueField) {
  set_ui("ui/music-volume"_kw, 40.0);
  show(music_row());
  press(value_number());
  ASSERT_NE(edit(), nullptr);
  // Selects the present number so that the typed digits replace it instead of being added to the
  // 40.
  QTest::keyClick(edit(), Qt::Key_A, Qt::ControlModifier);
  type("25");
  // Drops the earlier calls, so that what is found below was caused by the press on the slider.
  playback.clear();
  press(at_level(90));
  EXPECT_EQ(edit(), nullptr) << "the field closed";
  EXPECT_EQ(components::general::volume_value_editing().get("music"_kw), Value(false));
  bool committed = false, moved = false;
  // One press must lead to two volume changes: the typed 25 as exactly 0.25, and the slider's 90
  // within half a level. The order in which they arrive is not checked.
  for (const auto& c : playback.calls()) {
    if (c.op != "set-runtime-channel-volume") continue;
    committed |= c.args == Value::vector({"music"_kw, 0.25});
    moved |= std::abs(c.args.nth(1).as_number() - 0.9) < 0.005;
  }
  EXPECT_TRUE(committed) << "the typed 25 was committed";
  EXPECT_TRUE(moved) << "and the press reached the slider";
}

}  // namespace volume_rows_test
}  // namespace zorva::ui::composites::general
