/*
 * Builds the editor pane from one option map and keeps no state of its own. The pane function
 * stacks the metadata line over a bordered box, and the box holds the tab strip over the content
 * of the active tab. A tab press goes out through :set-content-tab! with a position; the choice
 * shows once the caller builds again with a new :active-content-tab and :active-content-tab-index,
 * which must agree because the strip reads the index and the content reads the key. Only the
 * picker tab asks which required fields are missing.
 */
#include "ui/views/scene_builder_editor.h"

#include <utility>
#include <vector>

#include "app/action/transactions_scene_draft.h"
#include "app/styles/themes.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/clip.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/text.h"
#include "ui/views/scene_builder_details.h"
#include "ui/views/scene_builder_internal.h"
#include "ui/views/scene_builder_list.h"
#include "ui/views/scene_builder_pickers.h"

namespace zorva::ui::views::scene_builder {

namespace {

using namespace literals;
namespace themes = app::styles::themes;
namespace tx = app::state::transactions;
using app::styles::qcolor;
using internal::style;
using options::elements;

// Shared by the outline and the clip inside it, so the content is cut along the same corners the
// border draws.
constexpr double kBoxRadius = 16;
constexpr double kContentInset = 12;

// The three text keys go to the details column, which uses the key again to decide what to show.
// Any other key, nil included, falls through to the mood and location pickers, so a new tab needs
// a branch here or it shows the pickers.
Element tab_content(const Value& props, bool mobile) {
  const Value tab = props.get("active-content-tab"_kw);
  const Value scene = props.get("ui-scene"_kw);
  if (tab == "details"_kw || tab == "description"_kw || tab == "triggers"_kw) {
    return padding(Insets::all(kContentInset),
                   details_column(Value::map({{"scene-moods"_kw, scene.get("scene/moods"_kw)},
                                              {"scene-locations"_kw, scene.get("scene/locations"_kw)},
                                              {"triggers"_kw, scene.get("scene/triggers"_kw)},
                                              {"description"_kw, scene.get("scene/description"_kw)},
                                              {"active-content-tab"_kw, tab},
                                              {"selected-scene-id"_kw, props.get("selected-scene-id"_kw)},
                                              {"mobile?"_kw, mobile}})));
  }
  // The missing fields are worked out anew from the scene on each build, while the flash options
  // are handed on untouched from the caller.
  Element pickers = moods_locations_picker_row(
      Value::map({{"all-moods"_kw, props.get("all-moods"_kw)},
                  {"all-locations"_kw, props.get("all-locations"_kw)},
                  {"ui-scene"_kw, scene},
                  {"mobile?"_kw, mobile},
                  {"missing-fields"_kw, missing_context_fields(props)},
                  {"validation-flash?"_kw, props.get("validation-flash?"_kw)},
                  {"validation-flash-fields"_kw, props.get("validation-flash-fields"_kw)},
                  {"validation-flash-seq"_kw, props.get("validation-flash-seq"_kw)},
                  {"on-validation-flash-end!"_kw, props.get("on-validation-flash-end!"_kw)}}));
  // The pickers take whatever height the hint and the gap leave, which needs a parent of bounded
  // height; the expanded slot in the pane's box gives it. The bottom inset is 0, so the pickers
  // reach down to the box's edge.
  return padding(Insets{kContentInset, kContentInset, kContentInset, 0},
                 column({text("Select the Moods and Locations allowed in this scene. Zorva will only switch between "
                              "these while the scene is active.",
                              Value::map({{"style"_kw, style(themes::text_secondary, 12, std::nullopt, 1.35)}})),
                         internal::vgap(8), expanded(std::move(pickers))},
                        Value::map({{"cross-align"_kw, "stretch"_kw}})));
}

}  // namespace

// Asks the draft transactions for the answer instead of testing the lists here, so the pane and
// that rule cannot drift apart. The scene's namespaced keys are renamed on the way: :scene/moods
// goes in as :moods, :scene/locations as :locations.
Value missing_context_fields(const Value& props) {
  if (!props.get("editor-enabled?"_kw).truthy()) return Value::set();
  const Value scene = props.get("ui-scene"_kw);
  const Value missing = tx::missing_required_scene_context_fields(
      Value::map({{"moods"_kw, scene.get("scene/moods"_kw)}, {"locations"_kw, scene.get("scene/locations"_kw)}}));
  // Copied into a set, so callers can test membership and a field reported twice counts once.
  SetBuilder out;
  for (const Value& f : elements(missing)) out.conj(f);
  return std::move(out).build();
}

// :mobile? counts only when it is exactly true, whereas :editor-enabled? accepts any truthy value.
// The parts below receive the mobile flag as a plain boolean, already decided.
Element scene_editor_pane(const Value& props) {
  const bool mobile = props.get("mobile?"_kw) == Value(true);
  const bool enabled = props.get("editor-enabled?"_kw).truthy();
  VectorBuilder labels;
  // Only the labels reach the strip, which reports positions, so the order of :content-tabs must
  // be the order in which :set-content-tab! reads its index.
  for (const Value& tab : elements(props.get("content-tabs"_kw))) labels.conj(tab.get("label"_kw));
  Element tabs = compact_top_nav_tabs(Value::map({{"tabs"_kw, std::move(labels).build()},
                                                  {"selected-index"_kw, props.get("active-content-tab-index"_kw)},
                                                  {"on-select"_kw, props.get("set-content-tab!"_kw)},
                                                  {"tab-width"_kw, mobile ? 152 : 168},
                                                  {"tab-padding-v"_kw, mobile ? 6 : 8}}));
  Decoration outline;
  outline.borders.fill(BorderSide{1, qcolor(themes::border_subtle)});
  outline.radii = {kBoxRadius, kBoxRadius, kBoxRadius, kBoxRadius};
  // The border belongs to the outer box and the clip wraps just the content, so the clip does not
  // cut the outline itself. The strip is aligned top left because the stretching column would
  // otherwise widen it to the full box.
  Element box = decorated_box(
      std::move(outline),
      clip_rrect({kBoxRadius, kBoxRadius, kBoxRadius, kBoxRadius},
                 column({align(Alignment::top_left(), std::move(tabs)), expanded(tab_content(props, mobile))},
                        Value::map({{"cross-align"_kw, "stretch"_kw}}))));
  // The name may be edited only on the custom tab; any other :scene-builder-tab passes false.
  Element pane = column({scene_metadata_fields(Value::map(
                             {{"ui-scene"_kw, props.get("ui-scene"_kw)},
                              {"selected-scene-id"_kw, props.get("selected-scene-id"_kw)},
                              {"mobile?"_kw, mobile},
                              {"duplicate-name?"_kw, props.get("duplicate-name?"_kw)},
                              {"allow-name-icon-edit?"_kw, props.get("scene-builder-tab"_kw) == "custom"_kw}})),
                         internal::vgap(mobile ? 2 : 4), expanded(std::move(box))},
                        Value::map({{"cross-align"_kw, "stretch"_kw}}));
  // One shape whether enabled or not, so the fields below keep their nodes when the lock changes.
  return opacity(enabled ? 1.0 : kDisabledEditorOpacity,
                 gesture_detector(Value::map({{"behavior"_kw, enabled ? "defer"_kw : "ignore"_kw}}), std::move(pane)))
      .with_key("scene-editor-pane"_kw);
}

}  // namespace zorva::ui::views::scene_builder
