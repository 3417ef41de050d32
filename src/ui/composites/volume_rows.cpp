/*
 * Assembles one channel's volume row and keeps it current. mutable_volume_slider nests five
 * watches, for mute state, stored level, output volume, frame colour and visual style, and each
 * inner builder captures what the outer ones delivered. The innermost one has all the values,
 * picks the level to show and calls row_content with the current colour of the glide. Values flow
 * only downwards here; the row itself writes no volume.
 */
#include "ui/composites/volume_rows.h"

#include <cmath>
#include <string>
#include <utility>

#include "app/action/transactions_volumes.h"
#include "app/audio/playback.h"
#include "app/state/queries.h"
#include "app/state/subscriptions.h"
#include "app/styles/visual_style.h"
#include "core/async_dynamic.h"
#include "ui/components/general_sliders.h"
#include "ui/components/volume_mute_button.h"
#include "ui/components/volume_sliders.h"
#include "ui/components/volume_value_field.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/visual_style.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/watch.h"

namespace zorva::ui::composites::general {
namespace {

using namespace literals;
namespace queries = app::state::queries;
namespace visual_style = app::styles::visual_style;
namespace components = ui::components::general;

using options::scale_of;

const Value& row_scope() {
  static const Value key = Value::keyword("ui.composites.general/mutable-volume-slider");
  return key;
}

// Passes on only the keys the caller gave.
Value with_given(Value target, const Value& props, std::initializer_list<Value> keys) {
  // A key given as nil is passed on as nil, while an absent one stays absent, so the receiving
  // control can tell the two apart.
  for (const Value& k : keys)
    if (props.contains(k)) target = target.assoc(k, props.get(k));
  return target;
}

Element row_content(const Value& props, const Value& mute_state, const Value& level, QColor color) {
  const Value key = props.get("volume-key"_kw);
  // The row multiplies its own gaps and font size by this and passes it on to the controls. At 1.5
  // the gaps become 6, the label gap 12 and the font size 21.
  const double s = scale_of(props.get("scale"_kw));
  const Value button = with_given(Value::map({{"volume-key"_kw, key}, {"mute-state"_kw, mute_state}, {"scale"_kw, s}}),
                                  props, {"foreground-color"_kw});
  const Value field = with_given(Value::map({{"volume-key"_kw, key}, {"live-value"_kw, level}, {"scale"_kw, s}}), props,
                                 {"foreground-color"_kw, "mobile?"_kw});
  // Both sliders share one centre. The live one is given the level and the colour, the ghost one
  // the mute state.
  Element sliders = stack(
      {components::live_slider(
           Value::map({{"volume-key"_kw, key},
                       {"live-value"_kw, level},
                       {"active-color"_kw, app::styles::color_int(app::styles::Color{color.rgba()})},
                       {"scale"_kw, s}})),
       components::ghost_slider(Value::map({{"volume-key"_kw, key}, {"mute-state"_kw, mute_state}, {"scale"_kw, s}}))},
      Value::map({{"alignment"_kw, Value::vector({0, 0})}, {"clip"_kw, false}}));
  // Button and field come first, and the sliders take the width that remains.
  Element controls = row(
      {components::volume_mute_button(button), sized_box(kVolumeRowGap * s, std::nullopt),
       components::volume_value_field(field), sized_box(kVolumeRowGap * s, std::nullopt), expanded(std::move(sliders))},
      Value::map({{"cross-align"_kw, "center"_kw}}));
  Value labeled = with_given(Value::map({{"label-gap"_kw, kVolumeRowLabelGap * s},
                                         {"font-size"_kw, kVolumeRowFontSize * s},
                                         {"child"_kw, controls.value()}}),
                             props, {"label"_kw, "label-width"_kw});
  return components::labeled_slider(labeled);
}

Element preset(const char* label, const char* channel, const Value& props) {
  const Value base = Value::map({{"label"_kw, Value(label)}, {"volume-key"_kw, Value::keyword(channel)}});
  // The caller's entries win over the preset, so a given :label replaces "Music" and a given
  // :volume-key even changes the channel. Props that are not a map leave the bare preset.
  return mutable_volume_slider(props.is_map() ? merge(base, props) : base);
}

}  // namespace

Value volume_row_level(const Value& output_volume, const Value& stored_level) {
  // Zero is a number too, so a silenced output shows 0 and not the stored level. An output of 0.35
  // shows 35; nothing is clamped here.
  if (output_volume.is_number()) return Value(output_volume.as_number() * 100.0);
  return stored_level;
}

Element mutable_volume_slider(const Value& props) {
  const Value key = props.get("volume-key"_kw);
  (void)app::state::transactions::volume_attrs(key);  // an unsupported channel is a broken contract
  // Taken after the check above, so the names built from it belong to a supported channel. For
  // :music the first suffix is "volume-slider-frame-border-music", which keeps the two channels'
  // keys apart.
  const std::string channel(key.name());
  const Value border_suffix = Value::keyword("volume-slider-frame-border-" + channel);
  const Value style_suffix = Value::keyword("volume-slider-style-" + channel);
  const Value transition_key = Value("volume-slider-" + channel);
  // The binding lasts until this function returns, so it covers the building of the outermost
  // watch.
  async::Binding<Value> scope(app::state::connection::subscription_scope, row_scope());
  // A change in an outer watch rebuilds the ones nested in it. Builders capture by copy because
  // they run after this function has returned.
  return watch(
      key, [](const Value& k) { return queries::subscribe_to_mute_state(k); },
      [=](RenderNode&, const Value& mute_state) {
        return watch(
            key, [](const Value& k) { return queries::subscribe_to_volume(k, "live"_kw); },
            [=](RenderNode&, const Value& stored) {
              return watch_cell(
                  app::audio::channels::runtime_output_volume_atom(key), [=](RenderNode&, const Value& output) {
                    // The frame colour's value is not used: it is watched so that a change
                    // rebuilds the inside, where frame_primary() is read again.
                    return watch(
                        key,
                        [border_suffix](const Value&) {
                          return queries::subscribe_to_ui_value("ui/frame-border-color"_kw, Value(), border_suffix);
                        },
                        [=](RenderNode&, const Value&) {
                          return watch(
                              key,
                              [style_suffix](const Value&) {
                                return queries::subscribe_to_ui_value("ui/visual-style"_kw, "fancy"_kw, style_suffix);
                              },
                              [=](RenderNode&, const Value& style) {
                                // The style is synchronised before the colour is read on the next
                                // lines, so that the colour is asked for under the style just
                                // delivered.
                                visual_style::sync(style);
                                // Worked out outside the colour callback, so the steps of a glide
                                // reuse one level and differ in colour alone.
                                const Value level = volume_row_level(output, stored);
                                return visual_style::with_transition_color(
                                    visual_style::frame_primary(),
                                    [=](QColor color) { return row_content(props, mute_state, level, color); },
                                    transition_key);
                              });
                        });
                  });
            });
      });
}

Element music_playback_slider(const Value& props) { return preset("Music", "music", props); }
Element ambience_playback_slider(const Value& props) { return preset("Ambience", "ambience", props); }

}  // namespace zorva::ui::composites::general
