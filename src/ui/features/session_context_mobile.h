// The phone layout's context choosers: a row of selector tiles (mood, location and, for the host,
// scene) in the playback bar, and the selection list whose one open column shows a selector's
// options above the bar, each column lined up with its tile. Neither keeps state: the session
// screen holds which selector is open and rebuilds them. The side panels: the Session tab in a
// sheet at the right, the Settings tab in a sheet at the left. Loop thread only.
//
// Invariants:
// (1) Every column is built whether open or not; a closed one is laid out but neither drawn nor
//     hit, so with no column open taps reach what lies under the list.
// (2) Widths are never negative: a side width or screen too small for the insets and gaps gives
//     tiles and columns of width 0.
// (3) The list and the tiles size themselves from the screen's size (the window as reported to
//     the build), never from the space they are given.
#pragma once

#include <vector>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::session_context {

// The screen size at which every phone scale is 1.
inline constexpr double kMobilePlaybackReferenceWidth = 6400.0 / 7;
inline constexpr double kMobilePlaybackReferenceHeight = 2880.0 / 7;
inline constexpr double kMobileEdgeInset = 12;
inline constexpr double kMobileSideShare = 0.38;
inline constexpr double kMobileTileGap = 6;
inline constexpr double kMobileCornerInset = 12;
inline constexpr double kMobileTileHeight = 48;
inline constexpr double kMobileOptionSpacing = 2;
inline constexpr double kMobileOptionAspect = 2.5;

struct MobileSelectorMetrics {
  int button_count = 3;
  double button_gap = 0;
  double corner_inset = 0;
  double button_height = 0;
  double button_width = 0;
  double step = 0;  // button width + gap
};
// Tiles sharing `side_width` less the corner inset, with gaps between them; three unless
// `scene_enabled` is exactly false. A scale of nil or false is 1, a side width of nil or false 0.
MobileSelectorMetrics mobile_selector_metrics(const Value& side_width, const Value& scale, const Value& scene_enabled);
// How far a kind's column stands from the list's right edge, so that it ends where its tile does.
double mobile_choice_right_offset(const Value& kind, bool scene_enabled, double base, double step);

// Props: :active-selector :moods :locations :scenes :selected-mood :selected-location
// :selected-scene :selected-scene-name :scene-moods :scene-locations :on-mood-select
// :on-location-select :on-scene-select [index], :on-select [] (after every press), :disabled?,
// :scene-enabled? (only false drops the scene column), :layout-scale, :side-width, :right-inset,
// :bottom-slack. Fills the area it is given and does not clip.
Element mobile_context_selection_list(const Value& props);
// One column: :options :sections :selected-index :select-fn :scene? :open? :disabled? :on-select
// :height-scale :selector-width :bottom-slack :right-offset, and the screen it stands on (for its
// pictures' readiness) from the build.
Element mobile_context_choice(const Value& props);
// A mood or location option as a picture tile, :width wide and :width / 2.5 high, 2 × :scale
// above and below.
Element mobile_context_option_renderer(const Value& option_props);
// A scene option as a pill of the same size.
Element mobile_scene_option_renderer(const Value& option_props);

// The label at `index` (nil counts as 0) of `options` (nil: empty); "" past the end.
Value selected_label(const Value& options, const Value& index);
// Props: :label :caption :show-image? (only false) :enabled? (only false) :width :height :scale
// :on-press []. The picture tile drawn as hovered, its caption under it.
Element mobile_context_selector_tile(const Value& props);
// Props: :moods :locations :scenes :selected-mood :selected-location :selected-scene :on-toggle
// [kind] :scene-enabled? :enabled? (only false hides: a 0 × 0 box) :interactive? (only false
// fades the tiles and stops their taps) :scale :width.
Element mobile_context_selection_dropdown_buttons(const Value& props);

// The scrim (a tap calls :on-dismiss) and the 320-wide sheet at the right edge holding the Session
// tab for :authority in its narrow form, unscrolled.
std::vector<Element> mobile_session_panel(const Value& props);
// The scrim (a tap calls :on-dismiss) and the 320-wide sheet at the left edge holding the Settings
// tab for :authority in its narrow, filling form with its title; other props are not read.
std::vector<Element> mobile_settings_panel(const Value& props);

}  // namespace zorva::ui::features::session_context
