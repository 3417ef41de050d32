// The ghost and live sliders on their own: the ghost's level, look and 200 ms fades by mute state,
// and the live slider's level when none is given.
#include "ui/components/volume_sliders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state/queries.h"
#include "core/edn.h"
#include "ui/components/volume_controls_support.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/watch.h"

namespace zorva::ui::components::general {
namespace volume_sliders_test {

using namespace testing;
namespace queries = app::state::queries;

// Reads the slider through the elements in the tree, so a test sees the level and opacity of the
// current build. Both readers expect a mounted slider, as they use the result of find() directly.
struct GhostSlider : VolumeControlsTest {
  // The music ghost fed the watched mute state, 300 wide.
  Element watched_ghost() {
    // The width is fixed and the height left open, so the slider takes its own height.
    return sized_box(300, std::nullopt,
                     watch_cell(queries::subscribe_to_mute_state("music"_kw), [](RenderNode&, const Value& s) {
                       // The mute state comes in as a prop on each rebuild, which is what sets off
                       // the fades.
                       return ghost_slider(Value::map({{"volume-key"_kw, "music"_kw}, {"mute-state"_kw, s}}));
                     }));
  }
  double shown_opacity() { return find("opacity"_kw)->element().prop("opacity"_kw).as_number(); }
  double level() { return find("slider"_kw)->element().prop("value"_kw).as_number(); }
};

TEST_F(GhostSlider, StandsAtTheGhostLevelAsABareTranslucentThumbThatIsVisibleUnlessUnmuted) {
  struct Case {
    const char* name;
    Value props;         // over {:volume-key :music}
    Value stored_ghost;  // nil: none stored
    double level, opacity, thumb;
  };
  // Opacity is 0 for "unmuted" alone; a missing mute state counts as shown. The thumb radius is 10
  // times the scale, so 0.5 gives 5.
  const std::vector<Case> cases = {
      {"no level stored: 50", Value::map({{"mute-state"_kw, "muted"_kw}}), Value(), 50, 1, 10},
      {"stored level", Value::map({{"mute-state"_kw, "transitioning"_kw}}), 80.0, 80, 1, 10},
      {"mute state absent: shown", Value::map({}), 30.0, 30, 1, 10},
      {"unmuted: hidden", Value::map({{"mute-state"_kw, "unmuted"_kw}}), 30.0, 30, 0, 10},
      {"scale 0.5", Value::map({{"scale"_kw, 0.5}}), 30.0, 30, 1, 5},
      {"false scale counts as 1", Value::map({{"scale"_kw, false}}), 30.0, 30, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored_ghost.is_nil())
      forget("ui/music-ghost-volume"_kw);
    else
      set_ui("ui/music-ghost-volume"_kw, c.stored_ghost);
    // Mounted without a watch, so the first build already has the final mute state and the opacity
    // can be checked with no frames run.
    show(sized_box(300, std::nullopt, ghost_slider(c.props.assoc("volume-key"_kw, "music"_kw))));
    EXPECT_EQ(level(), c.level);
    EXPECT_EQ(shown_opacity(), c.opacity);
    RenderNode* s = find("slider"_kw);
    // Read at the slider's own node, so it includes theme overrides set above it in the tree.
    const SliderTheme& look = s->theme().slider;
    EXPECT_EQ(look.thumb, QColor::fromRgba(kGhostThumbColor));
    EXPECT_EQ(look.thumb_radius, c.thumb);
    EXPECT_EQ(look.track_height, 0);
    EXPECT_EQ(look.halo_radius, 0);
    EXPECT_EQ(look.active_track.alpha(), 0);
    EXPECT_EQ(look.inactive_track.alpha(), 0);
    EXPECT_FALSE(s->element().prop("on-changed"_kw).is_nil()) << "drawn in its enabled look";
    // Twice the radius: 20 at scale 1 and 10 at scale 0.5.
    EXPECT_EQ(s->window_rect().height(), 2 * c.thumb) << "as tall as its thumb";
    // Each case needs a fresh mount. On a slider that stayed, going from a shown case to the
    // hidden one could start a fade, and the opacity would not be at its end value yet.
    unmount();
  }
}

TEST_F(GhostSlider, FadesInAndOutOver200MillisecondsWithoutMovingAnything) {
  set_ui("ui/music-ghost-volume"_kw, 70.0);
  show(watched_ghost());
  // No mute state has been set, so this also shows that the channel starts out unmuted.
  EXPECT_EQ(shown_opacity(), 0);
  const QRectF place = find("slider"_kw)->window_rect();
  // The order matters: the second fade starts at the opacity where the first one ended.
  for (const auto& [state, from, to] : {std::tuple{"muted", 0.0, 1.0}, std::tuple{"unmuted", 1.0, 0.0}}) {
    SCOPED_TRACE(state);
    set_ui("ui/music-mute-state"_kw, Value::keyword(state));
    // Brings the state change to the watching cell before frames are counted.
    deliver();
    // At about 16.7 ms a frame, 6 frames are 100 of the 200 ms. A linear fade would be at 0.5
    // here, hence the strict bound. The 7 frames below make 13 in all, about 217 ms, just past the
    // end.
    frames(6);  // ~100 ms in: an ease-out curve is past half way
    const double mid = shown_opacity();
    EXPECT_GT(std::abs(mid - from), 0.5);
    EXPECT_LT(std::abs(mid - from), 1.0);
    frames(7);
    EXPECT_EQ(shown_opacity(), to);
    EXPECT_EQ(find("slider"_kw)->window_rect(), place) << "hidden or shown, it keeps its place";
  }
}

TEST_F(GhostSlider, TheLiveSliderShowsFiftyWithoutALevel) {
  for (const Value& given : {Value(), Value(false)}) {
    Value props = Value::map({{"volume-key"_kw, "ambience"_kw}});
    // The nil pass leaves the key out altogether, while the other has it present with false.
    if (!given.is_nil()) props = props.assoc("live-value"_kw, given);
    show(sized_box(300, std::nullopt, live_slider(props)));
    EXPECT_EQ(find("slider"_kw)->element().prop("value"_kw), Value(50.0)) << edn::print(given);
  }
}

}  // namespace volume_sliders_test
}  // namespace zorva::ui::components::general
