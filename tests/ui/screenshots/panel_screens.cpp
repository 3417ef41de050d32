// The playback panel's building blocks: the notched panel in glass, slate and parchment over a
// busy backdrop, a panel overflowing its slot, and a log pinned to its bottom.
#include <QColor>
#include <string>
#include <vector>

#include "support/ui/screenshot_registry.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"
#include "ui/widgets/bottom_anchored_scroll_view.h"
#include "ui/widgets/notched_playback_panel.h"
#include "ui/widgets/panel_overflow.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;

// Nests size, weight 500 and colour under the "style" key, the form in which the text calls here
// take their style; callers override only the size or colour.
Value label_style(double size = 14, const char* color = "#f0f0f0") {
  return Value::map({{"style"_kw, Value::map({{"size"_kw, size}, {"weight"_kw, 500}, {"color"_kw, color}})}});
}

// Diagonal stripes behind the panels, so the glass's blur shows.
Element backdrop() {
  std::vector<Element> bands;
  // The 32 bands of 40 add up to 1280, the width registered for kPanels, and i % 4 repeats the
  // four colours, so bands 0, 4 and 8 match.
  const QColor colors[] = {QColor(0x6a, 0x3d, 0x9a), QColor(0x1f, 0x78, 0xb4), QColor(0x33, 0xa0, 0x2c),
                           QColor(0xe3, 0x1a, 0x1c)};
  for (int i = 0; i < 32; ++i) bands.push_back(sized_box(40, std::nullopt, colored_box(colors[i % 4])));
  // The bands set a width but no height, so stretch is what makes them as tall as the row.
  return row(std::move(bands), Value::map({{"cross-align"_kw, "stretch"_kw}}));
}

// panel() places this button by its side of 72, so a new size here needs new offsets there.
Element play_button() {
  Decoration d;
  d.fill = QColor(0xf0, 0xf0, 0xf0);
  d.circle = true;
  return sized_box(72, 72, decorated_box(d, center(icon("play_arrow", 36, QColor(0x20, 0x20, 0x20)))));
}

// With slate and parchment both false the panel is the glass one; the button is added whether or
// not there is a bump.
Element panel(const char* name, bool slate, bool parchment, bool bump) {
  Element content =
      padding(Insets{16, 12, 16, 12}, column({text(name, label_style(16)), sized_box(0, 8),
                                              text("The body of the playback panel", label_style(13, "#d0d0d0"))},
                                             Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}})));
  // Left 134 is (340 - 72) / 2, which centres the button, and top -36 lifts it by half its height
  // so that its middle lies on the content's top edge. Clipping is off because the upper half
  // would otherwise be cut away.
  Element body = stack({sized_box(340, 120, content), positioned(Edges{134, -36, {}, {}, {}, {}}, play_button())},
                       Value::map({{"clip"_kw, false}}));
  return widgets::NotchedPlaybackPanel{
      .child = body, .showBump = bump, .bumpRadius = 64, .bumpProtrusion = 22, .slate = slate, .parchment = parchment};
}

// In the upper row the content boxes and gaps take 3 * 340 + 2 * 40 = 1100 of the 1280 width. The
// gap of 90 between the rows leaves room for the lower buttons, which rise 36 above their content.
Element panels() {
  return stack(
      {backdrop(),
       center(column({row({panel("Glass", false, false, true), sized_box(40, 0), panel("Slate", true, false, true),
                           sized_box(40, 0), panel("Parchment", false, true, true)},
                          Value::map({{"main-size"_kw, "min"_kw}})),
                      sized_box(0, 90),
                      row({panel("Glass, no bump", false, false, false), sized_box(40, 0),
                           panel("Slate, no bump", true, false, false)},
                          Value::map({{"main-size"_kw, "min"_kw}}))},
                     Value::map({{"main-size"_kw, "min"_kw}})))},
      Value::map({{"fit"_kw, "expand"_kw}}));
}

// A 200-high panel in a 150-high slot (outlined): 30 overhangs above and 20 below, over the
// neighbours.
Element overflow() {
  // The outline is a decoration of its own that fills the stack, so it marks the slot of 200 - 30
  // - 20 = 150 and not the panel.
  Decoration slot;
  slot.borders.fill(BorderSide{1, QColor(0xff, 0xff, 0xff, 0x80)});
  Decoration panel;
  panel.fill = QColor(0x26, 0xa6, 0x9a, 0xc0);
  panel.radii.fill(12);
  const auto strip = [](const char* label) {
    return sized_box(400, 120, colored_box(QColor(0x30, 0x30, 0x30), center(text(label, label_style()))));
  };
  // Strips and slot together are 120 + 150 + 120 = 390 high, which fits the 480 of the screen with
  // both neighbours whole.
  return colored_box(
      QColor(0x12, 0x12, 0x12),
      center(column(
          {strip("above"),
           stack({widgets::PanelOverflow{
                      30, 20, sized_box(400, 200, decorated_box(panel, center(text("panel 200 high", label_style()))))},
                  positioned_fill(decorated_box(slot))},
                 Value::map({{"clip"_kw, false}})),
           strip("below")},
          Value::map({{"main-size"_kw, "min"_kw}}))));
}

Element log() {
  std::vector<Element> lines;
  // The vertical padding alone comes to 60 * 8 = 480, more than the 360 height of kLog, so the
  // lines can't all fit and their numbers tell which end is in view.
  for (int i = 1; i <= 60; ++i)
    lines.push_back(padding(Insets{12, 4, 12, 4},
                            text("Line " + std::to_string(i) + " of the session history", label_style(14, "#e0e0e0"))));
  return colored_box(
      QColor(0x16, 0x16, 0x16),
      widgets::BottomAnchoredScrollView{
          .child = column(std::move(lines), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}))});
}

// The builders are passed as functions and not called here, so registering a screen builds no
// elements.
const RegisterScreen kPanels("widgets_notched_panels", {1280, 720}, panels);
const RegisterScreen kOverflow("widgets_panel_overflow", {640, 480}, overflow);
const RegisterScreen kLog("widgets_bottom_anchored_log", {480, 360}, log, 3);

}  // namespace
}  // namespace zorva::ui::testing
