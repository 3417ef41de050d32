/*
 * Draws the listen control afresh from the option map it is given and keeps nothing between calls
 * except a constant table of badge styles. listen_button first settles whether the control is
 * usable, then either shows a spinner or stacks the logo pictures, with a status badge over them
 * when the state has a style. The picture choice, the badge lookup and the spoken label each read
 * the indicator's state for themselves, so a new state has to be added in all three places. One
 * toggle value, nil while the control is unusable, feeds both the pointer tap and the accessible
 * tap.
 */
#include "ui/composites/listen_button.h"

#include <QSize>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "app/styles/themes.h"
#include "core/fn.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/toolkit/paint/image_view.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/surface.h"
#include "ui/toolkit/tap.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui::composites::general {
namespace {

using namespace literals;
using app::styles::color_int;
using options::exactly;
namespace themes = app::styles::themes;

constexpr double kDefaultSize = 200;
constexpr double kBadgeShare = 0.18;
constexpr double kBadgeMinDiameter = 20;
constexpr double kBadgeIconShare = 0.65;
constexpr double kBadgeBorderWidth = 1.5;
constexpr double kBadgeTouchMargin = 12;
constexpr auto kBadgeTooltipTime = std::chrono::seconds(8);

// A text that is present and not empty.
bool has_text(const Value& v) { return v.is_string() && !v.as_string().empty(); }
std::string text_or_empty(const Value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); }

// A missing, non-numeric, infinite, NaN or negative :size falls back to 200. Zero is accepted, and
// the badge then still measures its minimum of 20.
double size_of(const Value& props) {
  const Value s = props.get("size"_kw);
  if (s.is_number() && std::isfinite(s.as_number()) && s.as_number() >= 0) return s.as_number();
  return kDefaultSize;
}

// Decodes `path` for the box it is laid out in, so that a layer shown later already has its
// picture (the image element itself decodes only what it paints).
Element decoded_at_layout(std::string path, Element picture) {
  return layout_builder([path = std::move(path), picture = std::move(picture)](RenderNode& context,
                                                                               const Constraints& c) {
    // An unbounded side gives no pixel size to decode for, and without a surface there is no pixel
    // ratio. The early decode is then skipped, but the picture is still returned.
    if (c.has_bounded_width() && c.has_bounded_height() && context.surface() != nullptr) {
      const double ratio = context.surface()->media().pixel_ratio;
      // Rounded up so that the decoded picture is not smaller than the box: a width of 100.5 at
      // ratio 1.5 is 150.75 and asks for 151 pixels. The loader's result is dropped, since the
      // call is made for the decoding alone.
      const QSize pixels(static_cast<int>(std::ceil(c.max_w * ratio)), static_cast<int>(std::ceil(c.max_h * ratio)));
      if (!pixels.isEmpty())
        paint::image_loader().get(
            paint::ImageKey{QString::fromStdString(path), pixels, paint::Fit::contain, QString()});
    }
    return picture;
  });
}

}  // namespace

// Built on the first call and shared from then on, so the returned reference stays valid.
// listen_button takes a nil lookup as the sign that the state has no badge.
const Value& listen_status_styles() {
  static const Value styles = Value::map({
      {"starting"_kw, Value::map({{"color"_kw, color_int(themes::text_secondary)}, {"icon"_kw, "hourglass_top"}})},
      {"recovering"_kw, Value::map({{"color"_kw, color_int(listen_warning_color)}, {"icon"_kw, "sync_problem"}})},
      {"failed"_kw, Value::map({{"color"_kw, color_int(listen_error_color)}, {"icon"_kw, "error_outline"}})},
      {"permission-denied"_kw, Value::map({{"color"_kw, color_int(listen_error_color)}, {"icon"_kw, "error_outline"}})},
  });
  return styles;
}

Value listen_button_image_assets(const Value& indicator, const Value& transitioning) {
  // Animation outranks the state, and a transition outranks animation. For {:state :active
  // :animated? true} the two listening pictures are shown, but with transitioning true the same
  // indicator falls through to the idle picture.
  const bool animate = exactly(indicator.get("animated?"_kw), true) && !exactly(transitioning, true);
  if (animate) return Value::vector({kListenOnBottomPicture, kListenOnTopPicture});
  const Value state = indicator.get("state"_kw);
  if (state == "failed"_kw || state == "recovering"_kw) return Value::vector({kListenErrorPicture});
  return Value::vector({kListenIdlePicture});
}

Element listen_button_layers(const Value& indicator, const Value& transitioning) {
  const Value shown = listen_button_image_assets(indicator, transitioning);
  // Compares the texts of the paths, not their addresses, against the short list chosen above.
  auto visible = [&](const char* path) {
    for (const Value& p : shown.items())
      if (p.as_string() == path) return true;
    return false;
  };
  std::vector<Element> layers;
  // The loop runs over the three fixed pictures rather than over the visible ones, so a hidden
  // picture gets opacity 0 instead of being left out.
  for (const char* path : {kListenIdlePicture, kListenErrorPicture, kListenOnBottomPicture})
    layers.push_back(
        positioned_fill(opacity(visible(path) ? 1.0 : 0.0, listen_logo_image(path))).with_key(Value(path)));
  // Pushed last so that it lies over the bottom listening picture.
  if (visible(kListenOnTopPicture))
    layers.push_back(positioned_fill(listen_logo_image(kListenOnTopPicture)).with_key(Value(kListenOnTopPicture)));
  return stack(std::move(layers), Value::map({{"fit"_kw, "expand"_kw}, {"clip"_kw, false}}));
}

// The path is copied into the image first and moved away in the next statement; moving it earlier
// would leave the image without its path.
Element listen_logo_image(std::string path) {
  Element picture = paint::image(path, Value::map({{"fit"_kw, "contain"_kw}}));
  return semantics(Value::map({{"hidden"_kw, true}}), decoded_at_layout(std::move(path), std::move(picture)));
}

// A square of 200 gives 36. A square of 100 would give 18 and is raised to 20; the minimum applies
// below a size of about 111.
double listen_badge_diameter(double size) { return std::max(kBadgeMinDiameter, kBadgeShare * size); }

// Ring and glyph share the style's colour, and the glyph follows the diameter: a square of 200
// gives a badge of 36 and a glyph of 23.4.
Element listen_status_badge(const Value& style, double size, const Value& tip) {
  const double d = listen_badge_diameter(size);
  const QColor color = color_from(style.get("color"_kw));
  const Value glyph = style.get("icon"_kw);
  Decoration circle;
  circle.fill = app::styles::qcolor(themes::bg_elevated);
  circle.circle = true;
  circle.borders.fill(BorderSide{kBadgeBorderWidth, color});
  Element badge =
      sized_box(d, d,
                decorated_box(std::move(circle), center(icon(glyph.is_string() ? glyph.as_string() : std::string_view(),
                                                             kBadgeIconShare * d, color))));
  // Without a text there is nothing to show on a tap, so the badge gets neither the touch margin
  // nor a tooltip.
  if (!has_text(tip)) return badge;
  // The margin is touch area too: the whole padded box is hit.
  Element area = gesture_detector(Value::map({{"behavior"_kw, "opaque"_kw}}),
                                  padding(Insets{kBadgeTouchMargin, 0, 0, kBadgeTouchMargin}, std::move(badge)));
  return tooltip(std::string(tip.as_string()), std::move(area), kBadgeTooltipTime);
}

Value listen_button_status_tooltip(const Value& indicator) {
  if (has_text(indicator.get("tooltip"_kw))) return indicator.get("tooltip"_kw);
  if (has_text(indicator.get("label"_kw))) return indicator.get("label"_kw);
  return Value();
}

// The order of the tests is the priority: not ready hides a transition, and both hide the
// indicator's state.
std::string listen_button_semantic_label(const Value& props) {
  if (!exactly(props.get("ready?"_kw), true)) return "Listening controls are loading.";
  if (exactly(props.get("transitioning?"_kw), true)) return "Listening is changing state.";
  const Value indicator = props.get("indicator"_kw);
  const Value state = indicator.get("state"_kw);
  const Value label = indicator.get("label"_kw), tip = indicator.get("tooltip"_kw);
  // Prefers the label, while the badge's tooltip prefers :tooltip. With label "Reconnecting" and
  // tooltip "No signal", a recovering control speaks "Reconnecting" and its badge shows "No
  // signal".
  const std::string detail = has_text(label) ? text_or_empty(label) : text_or_empty(tip);
  if (state == "active"_kw) return "Listening is active. Double tap to stop listening.";
  if (state == "starting"_kw) return "Listening is starting. " + detail;
  if (state == "recovering"_kw) return "Listening is recovering. " + detail;
  if (state == "failed"_kw) return text_or_empty(label) + " Double tap to start listening.";
  if (state == "permission-denied"_kw) return "Zorva needs microphone permission to listen.";
  // Reached by :off, by a missing state and by unknown ones, matching the idle picture they get
  // when not animated.
  return "Not listening. Double tap to start listening.";
}

Element listen_button(const Value& props) {
  const double size = size_of(props);
  const bool ready = exactly(props.get("ready?"_kw), true);
  const bool transitioning = exactly(props.get("transitioning?"_kw), true);
  const bool enabled = ready && !transitioning;
  const Value indicator = props.get("indicator"_kw);
  // Cleared here once, so that the pointer tap and the accessible tap below lose their action
  // together.
  const Value on_toggle = enabled ? props.get("on-toggle"_kw) : Value();

  Element content;
  if (!ready) {
    // The spinner is centred in a square of the same size, so the surrounding layout does not move
    // when the controls become ready.
    content = sized_box(size, size, center(circular_progress(Value::map({}))));
  } else {
    // The pictures go in first so that the badge, pinned to the top and right edges, lies over
    // them.
    std::vector<Element> layers{positioned_fill(listen_button_layers(indicator, props.get("transitioning?"_kw)))};
    const Value style = listen_status_styles().get(indicator.get("state"_kw));
    if (!style.is_nil())
      layers.push_back(positioned(Edges{{}, 0.0, 0.0, {}, {}, {}},
                                  listen_status_badge(style, size, listen_button_status_tooltip(indicator))));
    content =
        sized_box(size, size, stack(std::move(layers), Value::map({{"fit"_kw, "expand"_kw}, {"clip"_kw, false}})));
    // The wrapper encloses the badge as well, so its tooltip cannot be opened during a transition
    // either.
    content = transitioning ? gesture_detector(Value::map({{"behavior"_kw, "ignore"_kw}}), std::move(content))
                            : tap_region(on_toggle, std::move(content));
  }

  Value semantic = Value::map({{"label"_kw, listen_button_semantic_label(props)},
                               {"role"_kw, "button"_kw},
                               {"live"_kw, true},
                               {"on-tap"_kw, on_toggle}});
  // The enabled flag is spoken only when the caller gave :ready?. Without that key the control
  // still counts as not ready, but the node carries no enabled state.
  if (props.contains("ready?"_kw)) semantic = std::move(semantic).assoc("enabled"_kw, enabled);
  // The inner node hides pictures, spinner and badge, so the tooltip's text can reach assistive
  // tools only through the label built above.
  return semantics(std::move(semantic), semantics(Value::map({{"hidden"_kw, true}}), std::move(content)));
}

}  // namespace zorva::ui::composites::general
