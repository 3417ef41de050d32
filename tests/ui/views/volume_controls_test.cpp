// The two volume rows of the playback panels: the options both rows get, music above ambience and
// the gap between them by scale.
#include "ui/views/volume_controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/edn.h"
#include "ui/components/volume_controls_support.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"

namespace zorva::ui::views::session {
namespace volume_controls_test {

using namespace components::general::testing;

struct VolumeControls : VolumeControlsTest {};

TEST_F(VolumeControls, MusicAboveAmbienceSpacedByScaleWithOneSetOfOptions) {
  struct Case {
    const char* name;
    // Only the nil case goes through the overload without an argument; the others pass a map, so
    // an absent scale and one that is nil or false are checked apart.
    Value options;  // nil: no argument
    double scale;
  };
  const std::vector<Case> cases = {
      {"no argument", Value(), 1},
      {"scale 2.0", Value::map({{"scale"_kw, 2.0}}), 2},
      {"scale nil", Value::map({{"scale"_kw, Value()}}), 1},
      {"scale false", Value::map({{"scale"_kw, false}}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A nil Value stands in for the missing argument here, so it becomes an empty map, which has
    // to give the same four keys with scale 1.
    const Value rows = volume_row_options(c.options.is_nil() ? Value::map({}) : c.options);
    EXPECT_EQ(rows, Value::map({{"foreground-color"_kw, Value()},
                                {"mobile?"_kw, Value()},
                                {"label-width"_kw, Value()},
                                {"scale"_kw, c.scale}}));
    show(sized_box(560, std::nullopt, c.options.is_nil() ? volume_controls() : volume_controls(c.options)));
    // Two sliders per row: live then ghost.
    ASSERT_EQ(all("slider"_kw).size(), 4U);
    // Sliders come in tree order as live, ghost, live, ghost, so 0 and 2 are the live ones of
    // music and ambience.
    const QRectF music = find("slider"_kw, 0)->window_rect(), ambience = find("slider"_kw, 2)->window_rect();
    EXPECT_EQ(find("slider"_kw, 0)->theme().slider.thumb_radius, 10 * c.scale) << "each row gets the scale";
    EXPECT_EQ(find("slider"_kw, 2)->theme().slider.thumb_radius, 10 * c.scale);
    EXPECT_EQ(ambience.top() - music.bottom(), 12 * c.scale) << "the gap";
    const std::vector<std::string> shown = texts();
    const auto at = [&](const char* t) { return std::find(shown.begin(), shown.end(), t) - shown.begin(); };
    EXPECT_LT(at("Music"), at("Ambience"));
    // At scale 1 the slider starts at 64 + 80 = 144, at scale 2 at 64 + 160 = 224; the right edge
    // stays at 560, so a larger scale shortens the track.
    EXPECT_EQ(music.left(), 64 + (8 + 30 + 4 + 34 + 4) * c.scale) << "label box 64, the rest by scale";
    EXPECT_EQ(music.right(), 560);
  }
}

TEST_F(VolumeControls, TheForegroundColourReachesBothMuteButtons) {
  show(sized_box(560, std::nullopt,
                 volume_controls(Value::map({{"foreground-color"_kw, static_cast<std::int64_t>(0xFF102030)}}))));
  int framed = 0;
  for (RenderNode* n : all("decorated-box"_kw)) {
    const Decoration d = Decoration::from(n->element().prop("decoration"_kw));
    // The border keeps the red, green and blue given but has alpha 0xA3, 163 of 255 or about 0.64,
    // in place of 0xFF.
    if (d.borders[0].color == QColor::fromRgba(0xA3102030)) ++framed;
  }
  // One match per row; other decorated boxes may exist, but none may carry this border colour.
  EXPECT_EQ(framed, 2);
}

}  // namespace volume_controls_test
}  // namespace zorva::ui::views::session
