/*
 * Builds the phone's transport buttons and the two credit lines under them from one props map. The
 * controls first decide whether the row is shown and whether the web prompt applies, and put the
 * prompt's answer into the props. The button row then draws from those props, adds the halo if
 * asked, and is wrapped in the transition loader. Row, credits and outer column each read the
 * scale from the props themselves, so the same scale has to reach all of them.
 */
#include "ui/views/mobile_playback_controls.h"

#include <utility>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "ui/basics/general.h"
#include "ui/components/general_tabs.h"
#include "ui/features/session.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/visual_style.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/options.h"
#include "ui/views/web_playback_prompt.h"
#include "ui/widgets/playback_transition_loader.h"

namespace zorva::ui::views::session {
namespace {

using namespace literals;
namespace visual_style = app::styles::visual_style;
namespace themes = app::styles::themes;
namespace general = components::general;
using options::exactly;

// A missing or non-numeric scale means full size, so callers that do not scale can leave the key
// out.
double scale_in(const Value& props) {
  const Value s = props.get("scale"_kw);
  return s.is_number() ? options::scale_of(s) : 1.0;
}

Element side_button(const char* icon, const Value& on_press, double s) {
  return general::playback_circle_button(Value::map({{"icon"_kw, icon},
                                                     {"size"_kw, kMobileSideButtonSize * s},
                                                     {"icon-size"_kw, kMobileSideIconSize * s},
                                                     {"on-press"_kw, on_press}}));
}

}  // namespace

// Two readings of :transitioning? meet here. Any truthy value takes the centre button's callback
// away, but only an exact true starts the loader. A keyword, for example, leaves the centre button
// without a press while the loader stays idle and the side buttons keep their callbacks.
Element mobile_playback_buttons(const Value& props) {
  const double s = scale_in(props);
  const Value transitioning = props.get("transitioning?"_kw);
  Element centre = general::playback_circle_button(
      Value::map({{"icon"_kw, props.get("playing?"_kw).truthy() ? "pause" : "play_arrow"},
                  {"size"_kw, kMobilePlaySize * s},
                  {"icon-size"_kw, kMobilePlayIconSize * s},
                  {"on-press"_kw, transitioning.truthy() ? Value() : props.get("on-play-toggle"_kw)}}));
  // The halo goes round the finished button and is told its drawn size, 80 at scale 1 and 40 at
  // scale 0.5. This has to come before the row is built, because the row takes the button over.
  if (props.get("show-web-playback-prompt?"_kw).truthy())
    centre = web_playback_halo(std::move(centre), Value(kMobilePlaySize * s), s);
  Element buttons =
      row({side_button("skip_previous", props.get("on-prev"_kw), s), sized_box(kMobileButtonGap * s, std::nullopt),
           std::move(centre), sized_box(kMobileButtonGap * s, std::nullopt),
           side_button("skip_next", props.get("on-next"_kw), s)},
          Value::map({{"main-size"_kw, "min"_kw}, {"main-align"_kw, "center"_kw}, {"cross-align"_kw, "center"_kw}}));
  const bool active = exactly(transitioning, true);
  // The row is built once, outside the colour callback, and copied into each loader. The callback
  // can therefore be run again for another colour without building the buttons anew.
  return visual_style::with_transition_color(
      visual_style::control_accent(),
      [buttons, active, s](QColor c) {
        // The centre size, side size and gap repeat those used for the row: 80, 44 and 8 times the
        // scale. Change one there and it must change here too, or the loader no longer matches the
        // buttons it surrounds.
        return Element(widgets::PlaybackTransitionLoader{.child = buttons,
                                                         .active = active,
                                                         .color = c,
                                                         .centerSize = kMobilePlaySize * s,
                                                         .sideSize = kMobileSideButtonSize * s,
                                                         .gap = kMobileButtonGap * s,
                                                         .strokeWidth = kMobileLoaderStroke,
                                                         .periodMs = kMobileLoaderPeriodMs});
      },
      "mobile-playback-loader"_kw);
}

// Both texts are held to one line, so a long song name cannot wrap and make the bar taller.
Element mobile_playback_credits(const Value& props) {
  const double s = scale_in(props);
  const Value one_line = Value::map({{"max-lines"_kw, 1}});
  return column(
      {basics::general::outlined_label(Value(features::session::track_line(props)),
                                       Value::map({{"color"_kw, static_cast<std::int64_t>(0xFFFFFFFF)},
                                                   {"size"_kw, kMobileSongLineSize * s},
                                                   {"weight"_kw, 600}}),
                                       one_line),
       basics::general::outlined_label(Value(features::session::art_line(props)),
                                       Value::map({{"color"_kw, app::styles::color_int(themes::text_secondary)},
                                                   {"size"_kw, kMobileArtLineSize * s}}),
                                       one_line)},
      Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "center"_kw}}));
}

Element mobile_playback_controls(const Value& props) {
  const double s = scale_in(props);
  // Missing and nil count as shown; only an exact false hides the row.
  const bool shown = !exactly(props.get("show-playback-buttons?"_kw), false);
  // The prompt is decided from three facts: the row is shown, nothing is playing, and no
  // transition runs. With an empty props map all three are true. The last test is the exact one
  // the loader uses, so a merely truthy :transitioning? does not count as a transition here.
  const bool prompt = is_web_playback_prompt_visible(Value(shown), Value(!props.get("playing?"_kw).truthy()),
                                                     Value(!exactly(props.get("transitioning?"_kw), true)));
  Element buttons = mobile_playback_buttons(props.assoc("show-web-playback-prompt?"_kw, prompt));
  // One shape shown or hidden: a change keeps the nodes that hold the buttons' keys.
  buttons = gesture_detector(Value::map({{"behavior"_kw, shown ? Value() : "ignore"_kw}}),
                             opacity(shown ? 1 : 0, std::move(buttons)));
  // The credits sit outside the opacity and the input block, so they stay visible when the buttons
  // are hidden, and at the same height, since the hidden row keeps its space.
  return column({std::move(buttons), sized_box(std::nullopt, kMobileCreditsGap * s), mobile_playback_credits(props)},
                Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "center"_kw}}));
}

}  // namespace zorva::ui::views::session
