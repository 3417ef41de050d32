/*
 * Draws a picture tile that can be pressed and shown as chosen, and the label that goes on it.
 * imaged_toggle_button reads the fixed part of the look once; its stateful builder completes a
 * copy with the hover flag, the selection and the visual style at each build and hands it to
 * tile(), which layers fill, picture, overlay and label and wraps them in clip, border, ink, hover
 * tracking and loader. Outside the fancy style the picture is also zoomed and shifted, by the
 * props or by a table keyed on the picture's file name.
 */
#include "ui/composites/imaged_toggle_button.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/clip.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/toolkit/paint/image_view.h"
#include "ui/toolkit/props.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_style.h"
#include "ui/widgets/border_trace_loader.h"

namespace zorva::ui::composites::general {
namespace {

using namespace literals;
using app::styles::color_int;
using app::styles::qcolor;
using options::exactly;
namespace styles = app::styles::styles;
namespace themes = app::styles::themes;
namespace visual_style = app::styles::visual_style;

constexpr double kFancyRadius = 16;
constexpr double kSimpleRadius = styles::radius_pill;
constexpr double kSelectedBorder = 1.8, kPlainBorder = 1.0;
constexpr double kDisabledFade = 0.9, kLoadingFade = 0.74;
constexpr double kSaturationKept = 0.25;
// Alpha comes first, as QColor::fromRgba reads it: black at 0x22 of 0xFF, about 13 %, over a
// chosen picture and at 0x8A, about 54 %, over an idle one.
constexpr std::uint32_t kSelectedOverlay = 0x22000000, kIdleOverlay = 0x8A000000;
constexpr std::uint32_t kHoverInk = 0x18FFFFFF, kHighlightInk = 0x12FFFFFF, kSplashInk = 0x24FFFFFF;
constexpr double kTraceStroke = 2.8;
constexpr int kTraceLapMs = 1200;
constexpr Insets kLabelPadding{12, 0, 12, 0};

constexpr std::uint32_t kFancySelectedText = 0xFFFFF6E0, kFancyText = 0xFFE6E8EC;
constexpr double kLabelSize = 16, kIconSize = 16, kIconGap = 6, kFancyShadowBlur = 4;

bool is_text_path(const Value& path) { return path.is_string() && !path.as_string().empty(); }

// A number given in the props (0 included), else the table's.
double given_or(const Value& v, const Value& table) { return v.is_number() ? v.as_number() : table.as_number(); }

// The picture drawn whole inside its box, `saturation` of its colour kept.
Element picture(const Value& path, paint::Fit fit, double saturation) {
  Value options = Value::map({{"fit"_kw, fit == paint::Fit::cover ? "cover"_kw : "contain"_kw}});
  // Full colour is expressed by leaving the option out. The exact comparison works because the
  // callers pass either the literal 1.0 or kSaturationKept, not a computed value.
  if (saturation != 1.0) options = std::move(options).assoc("saturation"_kw, saturation);
  return paint::image(std::string(path.as_string()), std::move(options));
}

Element image_background_filtered(const Value& path, double saturation) {
  if (!is_text_path(path)) return colored_box(qcolor(themes::bg_elevated));
  return picture(path, paint::Fit::contain, saturation);
}

// What one build of the tile draws, from the props and the hover flag.
struct TileLook {
  // `interactive` means enabled and not loading. `hovered` is also true whenever `as_hovered` is,
  // and `selected` is never true together with `as_hovered`; the functions below rely on these
  // being settled beforehand.
  bool enabled, loading, interactive, hovered, selected, fancy, as_hovered;
  double radius;
};

// The builder is called at every build, so its label can follow the selection and the hover. A nil
// or false result falls back to :label, as does a :label-builder that is not a function.
Element label_of(const Value& props, const TileLook& look) {
  const Value builder = props.get("label-builder"_kw);
  if (is_fn(builder)) {
    const Value built =
        call_fn(builder, {Value::map({{"selected?"_kw, look.selected}, {"hovered?"_kw, look.hovered}})});
    if (built.truthy()) return Element::from(built);
  }
  return Element::from(props.get("label"_kw));
}

// In the fancy style only a chosen tile has a border, and loading does not change it. Otherwise
// loading outranks selection for the colour but not for the width: a tile both loading and chosen
// gets the strong border colour at 1.8.
std::optional<BorderSide> border_of(const TileLook& look) {
  if (look.fancy) {
    if (!look.selected) return std::nullopt;
    return BorderSide{kSelectedBorder, qcolor(visual_style::control_accent())};
  }
  if (look.as_hovered) return std::nullopt;
  app::styles::Color c = visual_style::border_subtle();
  if (look.loading)
    c = visual_style::border_strong();
  else if (look.selected)
    c = themes::accent_primary;
  else if (look.hovered)
    c = visual_style::border_strong();
  return BorderSide{look.selected ? kSelectedBorder : kPlainBorder, qcolor(c)};
}

Element tile(const Value& props, const TileLook& look, const Value& hover_enter, const Value& hover_exit) {
  const Value path = props.get("image-asset"_kw);
  const double saturation = look.selected || look.hovered ? 1.0 : kSaturationKept;
  Element shown;
  if (look.fancy) {
    shown = is_text_path(path) ? picture(path, paint::Fit::cover, saturation)
                               : colored_box(qcolor(visual_style::panel_background()));
  } else {
    // Each prop overrides the table on its own. For "assets/images/ocean.png" with only
    // :image-zoom 2 given, the zoom is 2 and the offset stays at the table's (0, 20).
    const Value table = image_transform_defaults(path);
    const double zoom = given_or(props.get("image-zoom"_kw), table.get("zoom"_kw));
    const QPointF offset(given_or(props.get("image-offset-x"_kw), table.get("offset-x"_kw)),
                         given_or(props.get("image-offset-y"_kw), table.get("offset-y"_kw)));
    // The scaling sits inside the shift, so the offset is not multiplied by the zoom: 20 moves the
    // picture by 20, not by 3.8 * 20 = 76.
    shown = translate(offset, scale(zoom, image_background_filtered(path, saturation)));
  }
  // Selection outranks hover: a chosen tile keeps its light overlay under the pointer, while a
  // tile that is only hovered gets a fully transparent one.
  const std::uint32_t overlay = look.selected ? kSelectedOverlay : look.hovered ? 0u : kIdleOverlay;
  // Being disabled outranks loading, so a tile that is both is drawn at 0.9, not at 0.74.
  const double fade = !look.enabled ? kDisabledFade : look.loading ? kLoadingFade : 1.0;
  const QColor fill = qcolor(look.fancy ? visual_style::panel_background() : visual_style::bg_elevated());

  const Value padding_value = props.get("label-padding"_kw);
  const Insets label_padding = padding_value.is_vector() ? props::insets(padding_value) : kLabelPadding;
  // Only the picture and its overlay are faded. The fill lies below the faded layer, so it shows
  // through instead of whatever is behind the tile, and the label lies above it at full strength.
  std::vector<Element> layers{
      colored_box(fill).with_key("tile-fill"_kw),
      opacity(fade, stack({positioned_fill(std::move(shown)),
                           positioned_fill(colored_box(QColor::fromRgba(overlay)).with_key("tile-overlay"_kw))},
                          Value::map({{"fit"_kw, "expand"_kw}})))
          .with_key("tile-picture-layer"_kw),
      center(padding(label_padding, label_of(props, look))),
  };
  Element body = stack(std::move(layers), Value::map({{"fit"_kw, "expand"_kw}}));

  Value on_tap;
  if (look.interactive) {
    const Value on_press = props.get("on-press"_kw);
    on_tap = make_fn("imaged-toggle-press", [on_press](std::span<const Value>) {
      invoke(on_press);
      return Value();
    });
  }
  // The clip is applied before the border is added, so it rounds the picture's corners without
  // cutting into the border's stroke.
  body = clip_rrect(look.radius, std::move(body));
  if (const auto side = border_of(look)) {
    Decoration border;
    border.borders.fill(*side);
    border.radii.fill(look.radius);
    body = decorated_box(std::move(border), std::move(body), true).with_key("tile-border"_kw);
  }
  // Over the border, so that the focus mark is drawn over it too.
  body = ink_well(Value::map({{"on-tap"_kw, on_tap},
                              {"selected"_kw, look.selected},
                              {"radius"_kw, look.radius},
                              {"hover-color"_kw, static_cast<std::int64_t>(kHoverInk)},
                              {"highlight-color"_kw, static_cast<std::int64_t>(kHighlightInk)},
                              {"splash-color"_kw, static_cast<std::int64_t>(kSplashInk)}}),
                  std::move(body));
  // The pointer is followed whether or not the tile is interactive.
  body = gesture_detector(
      Value::map(
          {{"on-hover-enter"_kw, hover_enter}, {"on-hover-exit"_kw, hover_exit}, {"behavior"_kw, "translucent"_kw}}),
      std::move(body));
  // Outermost, so the stroke is neither clipped nor faded with the picture. It follows loading
  // alone and therefore also runs on a disabled tile.
  return widgets::BorderTraceLoader{.child = std::move(body),
                                    .active = look.loading,
                                    .color = qcolor(visual_style::control_accent()),
                                    .borderRadius = look.radius,
                                    .strokeWidth = kTraceStroke,
                                    .periodMs = kTraceLapMs};
}

}  // namespace

// "assets/images/Ocean.PNG" gives "ocean". The directory is removed before the extension; the
// other way round, a dot in a directory name could cut off the file name. The unsigned char
// parameter matters because tolower is undefined for negative values other than EOF.
std::string image_transform_key(const Value& path) {
  std::string s = path.is_string() ? std::string(path.as_string()) : std::string();
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (const auto slash = s.rfind('/'); slash != std::string::npos) s.erase(0, slash + 1);
  if (const auto dot = s.rfind('.'); dot != std::string::npos) s.erase(dot);
  return s;
}

// Rows hold only what differs from the defaults, apart from the zero offset of "ominous". A name
// has to be spelled as image_transform_key returns it, in lower case without directory or
// extension, or its row is never found.
const Value& image_transform_overrides() {
  static const Value table = [] {
    auto y = [](double dy) { return Value::map({{"offset-y"_kw, dy}}); };
    return Value::map({
        {"unspecified", y(20.0)}, {"ominous", Value::map({{"offset-x"_kw, 0.0}})},
        {"temple", y(-30.0)},     {"countryside", y(-10.0)},
        {"void", y(30.0)},        {"city", y(20.0)},
        {"ocean", y(20.0)},       {"manor", y(10.0)},
        {"casual", y(-10.0)},     {"shadow", y(-30.0)},
        {"campfire", y(-30.0)},   {"desert", y(-30.0)},
        {"action", y(30.0)},      {"lamenting", Value::map({{"offset-y"_kw, 30.0}, {"offset-x"_kw, -30.0}})},
        {"mountain", y(60.0)},    {"swamp", y(-50.0)},
        {"shop", y(30.0)},        {"forest", y(40.0)},
        {"tundra", y(10.0)},      {"tavern", y(-10.0)},
        {"volcano", y(10.0)},     {"whimsical", Value::map({{"zoom"_kw, 4.1}, {"offset-y"_kw, -40.0}})},
    });
  }();
  return table;
}

// Starting from the full default map guarantees all three keys, which tile() reads as numbers
// without a check. "whimsical" gives zoom 4.1, offset-x 0 and offset-y -40; a name without a row
// keeps the defaults.
Value image_transform_defaults(const Value& path) {
  Value result = Value::map({{"zoom"_kw, 3.8}, {"offset-x"_kw, 0.0}, {"offset-y"_kw, 0.0}});
  const Value row = image_transform_overrides().get(Value(image_transform_key(path)));
  if (row.is_map())
    for (const MapEntry& e : row.entries()) result = std::move(result).assoc(e.key, e.val);
  return result;
}

// Mixes a quarter of each colour with three quarters of its grey value. The red row is 0.2126 *
// 0.75 + 0.25 = 0.40945, then 0.5364 and 0.05415; each row sums to 1, so greys and white stay as
// they are.
const ColorMatrix& desaturated_image_filter() {
  static const ColorMatrix m = [] {
    const double weights[3] = {0.2126, 0.7152, 0.0722};
    ColorMatrix out{};
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col)
        out[row][col] = weights[col] * (1 - kSaturationKept) + (row == col ? kSaturationKept : 0.0);
    // Passes alpha through; the matrix starts zeroed, so without this entry the picture would come
    // out transparent.
    out[3][3] = 1;
    return out;
  }();
  return m;
}

Element image_background(const Value& path) { return image_background_filtered(path, 1.0); }

Element imaged_toggle_button(const Value& props) {
  TileLook base{};
  // Only an exact false disables the tile, so a missing or nil :enabled? leaves it enabled.
  // :loading? and :as-hovered? work the other way and count only when exactly true.
  base.enabled = !exactly(props.get("enabled?"_kw), false);
  base.loading = exactly(props.get("loading?"_kw), true);
  base.interactive = base.enabled && !base.loading;
  base.as_hovered = exactly(props.get("as-hovered?"_kw), true);
  const Value radius = props.get("border-radius"_kw);
  base.radius = radius.is_number() ? radius.as_number() : visual_style::is_fancy() ? kFancyRadius : kSimpleRadius;

  // The hover flag of this call (invariant 1).
  auto hover = std::make_shared<bool>(false);
  // The builder holds props, the settled look and the shared flag by value, so they remain valid
  // for rebuilds that happen after this function has returned.
  Element button = stateful_builder([props, base, hover](RenderNode&, const RebuildFn& rebuild) {
    auto set = [hover, rebuild](bool inside) {
      return make_fn("imaged-toggle-hover", [hover, rebuild, inside](std::span<const Value>) {
        // Rebuilds only when the flag really changes, so a repeated enter or exit costs nothing.
        if (*hover != inside) {
          *hover = inside;
          rebuild();
        }
        return Value();
      });
    };
    TileLook look = base;
    // The pointer counts only on an interactive tile, although the flag is kept up to date on
    // others too. :as-hovered? gives the hovered look even to a disabled or loading tile, and the
    // next line then suppresses the chosen look.
    look.hovered = look.as_hovered || (look.interactive && *hover);
    look.selected = props.get("selected?"_kw).truthy() && !look.as_hovered;
    look.fancy = visual_style::is_fancy();
    return tile(props, look, set(true), set(false));
  });

  // An expanding button ignores :width and :height: the outer box takes the space offered and the
  // button is centred in it.
  if (exactly(props.get("expand?"_kw), true)) return sized_box(kInfinity, kInfinity, center(std::move(button)));
  const auto width = options::extent(props.get("width"_kw));
  const auto height = options::extent(props.get("height"_kw));
  return sized_box(width ? *width : kInfinity, height ? *height : kImagedToggleHeight, std::move(button));
}

Element imaged_toggle_button_label(const Value& props) {
  const Value selected_value = props.get("selected?"_kw);
  // A missing :selected? counts as chosen here, whereas the button itself treats nil as not
  // chosen; a label for an idle tile has to pass false.
  const bool selected = selected_value.is_nil() || selected_value.truthy();
  const bool fancy = visual_style::is_fancy();
  const app::styles::Color color = fancy ? app::styles::Color{selected ? kFancySelectedText : kFancyText}
                                         : (selected ? themes::text_primary : themes::text_secondary);
  const Value given = props.get("text-style"_kw);
  Value style =
      given.is_map()
          ? given
          : Value::map({{"size"_kw, kLabelSize}, {"color"_kw, color_int(color)}, {"weight"_kw, fancy ? 500 : 600}});
  if (fancy) {
    const Value soft = Value::map({{"color"_kw, color_int(app::styles::Color{0xFF000000})},
                                   {"offset"_kw, Value::vector({0.0, 0.0})},
                                   {"blur"_kw, kFancyShadowBlur}});
    // The fancy style overrides even a given :text-style in colour, weight and shadows: from a map
    // with size 20 and a colour of its own, only the size survives. In the other style the given
    // map goes to outlined_text as it is.
    style = std::move(style)
                .assoc("color"_kw, color_int(color))
                .assoc("weight"_kw, 500)
                .assoc("shadows"_kw, Value::vector({soft}));
  } else {
    style = styles::outlined_text(style);
  }

  std::vector<Element> children;
  const Value glyph = props.get("icon"_kw);
  if (glyph.is_string()) {
    const Value size = props.get("icon-size"_kw);
    children.push_back(
        icon(glyph.as_string(), size.is_number() ? size.as_number() : kIconSize, qcolor(themes::text_primary)));
    children.push_back(sized_box(kIconGap, std::nullopt));
  }
  // The text is the flexible child, so when room is short the icon and the gap keep their size and
  // the single line of text ends in an ellipsis.
  children.push_back(flexible(
      text(options::label_text(props.get("text"_kw)),
           Value::map(
               {{"style"_kw, std::move(style)}, {"max-lines"_kw, 1}, {"ellipsis"_kw, true}, {"soft-wrap"_kw, false}})),
      1, false));
  return row(std::move(children), Value::map({{"main-size"_kw, "min"_kw}}));
}

}  // namespace zorva::ui::composites::general
