/*
 * Lays out the session controls as one column: two sensitivity sliders, the switches from a table,
 * then a refusal message and a no-control notice when they apply. The values and handlers come
 * from the props and nothing is stored here, so a change shows once the caller passes new props.
 * Control rights are read once and passed to the sliders and switches as their enabled state.
 */
#include "ui/features/settings_session_management.h"

#include <utility>
#include <vector>

#include "app/styles/themes.h"
#include "ui/components/general_switches.h"
#include "ui/features/settings_sliders.h"
#include "ui/features/settings_state.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"

namespace zorva::ui::features::settings {
namespace {

using namespace literals;

constexpr double kGap = 8;

// One switch, described by the names of the props that feed it. The names are plain strings turned
// into keywords while building, so the compiler does not catch a name that differs from the
// caller's prop.
struct SwitchRow {
  const char* label;
  const char* value;
  const char* loading;  // nullptr: never a spinner
  const char* on_changed;
  bool follows_playback;  // disabled while playback changes
};

// The order here is the order on screen. A new entry needs no other code in this section, but the
// caller must supply its value and handler props.
const SwitchRow kSwitches[] = {
    {"Only play stream-safe music", "stream-friendly-mode", nullptr, "on-stream-friendly-changed", true},
    {"Prompt mood changes", "prompt-mood-changes?", "prompt-mood-loading?", "on-prompt-mood-changed", false},
    {"Prompt location changes", "prompt-location-changes?", "prompt-location-loading?", "on-prompt-location-changed",
     false},
    {"Prompt scene changes", "prompt-scene-changes?", "prompt-scene-loading?", "on-prompt-scene-changed", false},
    {"Guest audio prompts changes", "guest-audio-prompts-changes?", "guest-audio-loading?", "on-guest-audio-changed",
     false},
    {"Show transcript analysis details", "show-transcript-analysis-details?", nullptr,
     "on-show-transcript-analysis-details-changed", false},
};

Element gap() { return sized_box(std::nullopt, kGap); }

}  // namespace

Element session_management_section(const Value& props) {
  const bool can_control = props.get("can-control?"_kw).truthy();
  std::vector<Element> children{
      change_sensitivity_slider(Value::map({{"label"_kw, "Mood change sensitivity"},
                                            {"value"_kw, props.get("mood-change-sensitivity"_kw)},
                                            {"enabled?"_kw, can_control},
                                            {"drag-key"_kw, "mood"_kw},
                                            {"on-change-end"_kw, props.get("on-mood-change-sensitivity-end"_kw)}})),
      gap(),
      change_sensitivity_slider(Value::map({{"label"_kw, "Location change sensitivity"},
                                            {"value"_kw, props.get("location-change-sensitivity"_kw)},
                                            {"enabled?"_kw, can_control},
                                            {"drag-key"_kw, "location"_kw},
                                            {"on-change-end"_kw, props.get("on-location-change-sensitivity-end"_kw)}})),
      gap()};
  for (const SwitchRow& s : kSwitches) {
    // The null test comes first so that a null name does not reach Value::keyword.
    const bool loading = s.loading && props.get(Value::keyword(s.loading)).truthy();
    // Playback state affects the rows marked for it. With control granted and playback changing,
    // the stream-safe switch is disabled while the mood switch stays usable.
    const bool blocked = s.follows_playback && props.get("playback-transitioning?"_kw).truthy();
    children.push_back(
        components::general::labeled_switch(Value::map({{"label"_kw, s.label},
                                                        {"value"_kw, props.get(Value::keyword(s.value)).truthy()},
                                                        {"on-changed"_kw, props.get(Value::keyword(s.on_changed))},
                                                        {"enabled?"_kw, can_control && !loading && !blocked},
                                                        {"loading?"_kw, loading},
                                                        {"outlined?"_kw, true}})));
  }
  // A refused change: the switches show the session's values again, and this says why.
  const Value message = props.get("message"_kw);
  // An empty string is treated like nil, so it adds neither a gap nor a blank line.
  if (message.is_string() && !message.as_string().empty()) {
    children.push_back(gap());
    children.push_back(settings_copy(
        message,
        Value::map({{"font-size"_kw, 12}, {"color"_kw, app::styles::color_int(app::styles::themes::error_color)}})));
  }
  // Independent of the message above: both can show, with the notice last.
  if (!can_control) {
    children.push_back(gap());
    children.push_back(settings_copy(kNoControlNotice, Value::map({{"font-size"_kw, 12}})));
  }
  // Stretching gives the sliders and switches the column's full width, while the minimum main size
  // keeps its height to that of its children.
  return column(std::move(children), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

}  // namespace zorva::ui::features::settings
