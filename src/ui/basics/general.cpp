/*
 * Builds small element trees from Value arguments: text goes through text_of, gets a style map and
 * is nested in toolkit boxes and columns. The two message functions share message(), which decides
 * whether anything appears, and differ only in style. The card and the screen title share
 * start_column() and the same spacing between their two texts.
 */
#include "ui/basics/general.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/clip.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::basics::general {
namespace {

using namespace literals;
using app::styles::color_int;
namespace styles = app::styles::styles;
namespace themes = app::styles::themes;

constexpr double kDividerHeight = 3;
constexpr double kMessageGap = 12;

std::string text_of(const Value& v) { return app::styles::visual_style::display_label(v); }

// Left, start, nil and unknown keywords all end at start, so an unexpected value never raises
// here.
Value alignment_of(const Value& a) {
  if (a == "end"_kw || a == "right"_kw) return "end"_kw;
  if (a == "center"_kw || a == "centre"_kw) return "center"_kw;
  if (a == "justify"_kw) return "justify"_kw;
  return "start"_kw;
}

Value start_column() { return Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}); }

Element gap(double height) { return sized_box(std::nullopt, height); }

// With no message the result is an empty vector, so a caller's column does not gain even the gap.
std::vector<Element> message(const Value& m, Value style) {
  if (!m.truthy()) return {};
  return {gap(kMessageGap), text(text_of(m), Value::map({{"style"_kw, std::move(style)}}))};
}

}  // namespace

Element outlined_label(const Value& text_value, const Value& style, const Value& options) {
  Value o = Value::map({{"style"_kw, styles::outlined_text(style)}, {"ellipsis"_kw, false}});
  const Value max_lines = options.get("max-lines"_kw);
  // Zero, negative numbers and NaN fail this test and leave the label without a line limit.
  if (max_lines.is_number() && max_lines.as_number() >= 1) {
    // The cap comes before the cast because converting a double outside the int64 range is
    // undefined. The cast drops fractions, so 2.7 gives 2 lines and 1.9 counts as a single line
    // below.
    const auto lines = static_cast<std::int64_t>(std::min(max_lines.as_number(), 1e6));
    o = std::move(o).assoc("max-lines"_kw, Value(lines));
    if (lines == 1) o = std::move(o).assoc("soft-wrap"_kw, false);
  }
  if (options.get("ellipsis"_kw).truthy()) o = std::move(o).assoc("ellipsis"_kw, true);
  // Testing for the key keeps two cases apart: an absent key leaves the toolkit's own alignment,
  // while a key holding nil becomes start.
  if (options.contains("text-align"_kw)) o = std::move(o).assoc("align"_kw, alignment_of(options.get("text-align"_kw)));
  // The clip keeps the outline and an over-long line inside the label's box.
  return clip_rect(padding(Insets::all(kOutlinedLabelInset), text(text_of(text_value), std::move(o))));
}

Element divider() {
  // The builder below captures this by value, since it runs at layout time when the local no
  // longer exists.
  Decoration bar;
  bar.fill = QColor::fromRgba(0xFFC4C4C4);
  bar.borders.fill(BorderSide{1, QColor::fromRgba(0xFF000000)});
  // As wide as offered; nothing where the width is unbounded.
  return layout_builder([bar](RenderNode&, const Constraints& c) {
    return sized_box(c.has_bounded_width() ? c.max_w : 0, kDividerHeight, decorated_box(bar));
  });
}

std::vector<Element> diagnostic_message(const Value& m) {
  return message(m,
                 Value::map({{"color"_kw, color_int(themes::error_color)}, {"size"_kw, 13}, {"line-height"_kw, 1.3}}));
}

std::vector<Element> info_message(const Value& m) {
  return message(
      m, Value::map({{"color"_kw, color_int(themes::text_secondary)}, {"size"_kw, 12}, {"line-height"_kw, 1.25}}));
}

Element section_card(const Value& options) {
  // The padding sits inside the decoration, so the card's border surrounds the spacing as well as
  // the content.
  return decorated_box(
      styles::section_card_decoration(),
      padding(
          Insets::all(16),
          column(
              {text(text_of(options.get("title"_kw)), Value::map({{"style"_kw, styles::section_title_text()}})), gap(4),
               text(text_of(options.get("subtitle"_kw)), Value::map({{"style"_kw, styles::section_subtitle_text()}})),
               gap(12), Element::from(options.get("child"_kw))},
              start_column())));
}

Element shell_title(const Value& options) {
  // Neither text is tested for nil, so a missing subtitle still leaves the gap of 4 below the
  // title.
  return column({text(text_of(options.get("title"_kw)), Value::map({{"style"_kw, styles::shell_title_text()}})), gap(4),
                 text(text_of(options.get("subtitle"_kw)), Value::map({{"style"_kw, styles::shell_subtitle_text()}}))},
                start_column());
}

}  // namespace zorva::ui::basics::general
