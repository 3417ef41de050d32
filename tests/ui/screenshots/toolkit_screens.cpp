// The toolkit's own screens: a gallery of its primitives at the desktop and the reference mobile
// size, the native text fields in a window, and the busiest-screen stand-in.
#include <QPainter>
#include <memory>

#include "support/ui/screenshot_registry.h"
#include "support/ui/standin_screen.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/clip.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_field.h"
#include "ui/toolkit/theme.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;

// Builds element trees on request for the screenshot runner. The builder functions enter the
// registry through the constants at the end, which are constructed before main(), and the runner
// calls a builder once its surface or window exists. Small helpers supply styled text, labelled
// boxes and a painted curve, which the two larger builders nest in rows and columns. The builders
// keep no state between calls, so one of them can serve several screen sizes.
Value style(double size, int weight = 400, const char* color = "#ffffff") {
  return Value::map({{"style"_kw, Value::map({{"size"_kw, size}, {"weight"_kw, weight}, {"color"_kw, color}})}});
}

// Takes the minimum main size, so a swatch is as tall as its content: 64 for the box, 6 for the
// gap, then the label's line. The gallery's wrap can then place swatches side by side and start a
// new run where the width ends.
Element swatch(Decoration d, const char* label) {
  return column({sized_box(96, 64, decorated_box(d)), sized_box(0, 6), text(label, style(12, 400, "#bdbdbd"))},
                Value::map({{"main-size"_kw, "min"_kw}}));
}

// Has no fields: the curve follows from the size passed to paint() alone, so instances are
// interchangeable.
struct Wave final : CustomPainter {
  void paint(QPainter& p, QSizeF s) const override {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.moveTo(0, s.height() / 2);
    for (int x = 0; x <= s.width(); x += 4) path.lineTo(x, s.height() / 2 + std::sin(x / 18.0) * s.height() / 3);
    p.setPen(QPen(QColor(0x80, 0xcb, 0xc4), 2));
    p.drawPath(path);
  }
  // There is no setting in which an old and a new painter could differ, so replacing one is no
  // reason to paint again.
  bool should_repaint(const CustomPainter&) const override { return false; }
};

Element gallery() {
  Decoration plain;
  plain.fill = QColor(0x42, 0x42, 0x4e);
  // Copied after the fill is set, so the bordered box keeps the plain one's colour; the same goes
  // for the other copies below.
  Decoration bordered = plain;
  bordered.radii.fill(12);
  bordered.borders.fill(BorderSide{2, QColor(0x90, 0xca, 0xf9)});
  Decoration sides = plain;
  // The first side differs from the other three in both width and colour, so a side drawn in the
  // wrong place or with a neighbour's width shows at once.
  sides.borders = {BorderSide{6, QColor(0xef, 0x53, 0x50)}, BorderSide{2, QColor(0x66, 0xbb, 0x6a)},
                   BorderSide{2, QColor(0x66, 0xbb, 0x6a)}, BorderSide{2, QColor(0x66, 0xbb, 0x6a)}};
  Decoration pill;
  pill.fill = QColor(0x90, 0xca, 0xf9);
  // Far more than the box can hold: a 96 by 64 swatch has room for a corner radius of 32, so this
  // shows how an oversized radius is cut down to a pill.
  pill.radii.fill(999);
  Decoration circle;
  circle.fill = QColor(0xff, 0xb7, 0x4d);
  circle.circle = true;
  Decoration shadowed = bordered;
  // Default sides take the border away again but leave the copied fill and the radius of 12, so
  // the shadow is seen round a rounded box.
  shadowed.borders.fill(BorderSide{});
  shadowed.shadows.push_back(Shadow{QColor(0, 0, 0, 0xa0), QPointF(0, 6), 14, 1});

  // Used twice below at a width of 420: once free to wrap, once limited to two lines. It has to
  // stay longer than two lines for the ellipsis to appear, and the tag in it must reach the screen
  // as literal characters.
  const std::string para =
      "Plain text wraps at word boundaries, keeps to its line height and, with a line limit, ends in an ellipsis when "
      "it is cut. <b>Markup</b> shows as typed.";
  return padding(
      Insets::all(24),
      column({text("Toolkit gallery", style(24, 700)), sized_box(0, 16),
              wrap({swatch(plain, "fill"), swatch(bordered, "radius + border"), swatch(sides, "per-side borders"),
                    swatch(pill, "pill (999)"), swatch(circle, "circle"), swatch(shadowed, "shadow")},
                   Value::map({{"spacing"_kw, 20}, {"run-spacing"_kw, 16}})),
              sized_box(0, 20),
              row({sized_box(80, 80, clip_oval(colored_box(QColor(0x7e, 0x57, 0xc2), center(icon("person", 40))))),
                   sized_box(16, 0),
                   sized_box(
                       120, 80,
                       clip_rrect(20, colored_box(QColor(0x26, 0xa6, 0x9a), center(text("rounded clip", style(12)))))),
                   sized_box(16, 0), sized_box(80, 80, opacity(0.4, colored_box(QColor(0xff, 0xff, 0xff)))),
                   sized_box(16, 0), sized_box(160, 80, custom_paint(std::make_shared<Wave>()))},
                  Value::map({{"main-size"_kw, "min"_kw}})),
              sized_box(0, 20), constrained_box({0, 420, 0, kInfinity}, text(para, style(14, 400, "#e0e0e0"))),
              sized_box(0, 8),
              constrained_box(
                  {0, 420, 0, kInfinity},
                  text(para, Value::map({{"max-lines"_kw, 2}, {"style"_kw, Value::map({{"color"_kw, "#bdbdbd"}})}}))),
              sized_box(0, 16),
              row({icon("play_arrow", 32), icon("pause", 32), icon("close", 32), icon("settings", 32), icon("mic", 32),
                   icon("volume_up", 32, QColor(0x90, 0xca, 0xf9))},
                  Value::map({{"main-size"_kw, "min"_kw}})),
              sized_box(0, 16),
              row({text("Regular 400 ", style(16, 400)), text("Medium 500 ", style(16, 500)),
                   text("SemiBold 600 ", style(16, 600)), text("Bold 700", style(16, 700))},
                  Value::map({{"main-size"_kw, "min"_kw}}))},
             Value::map({{"cross-align"_kw, "start"_kw}})));
}

// Text fields in their states: labelled with text, focused with a hint, obscured, read-only,
// several lines, and one cut by a card stacked over it.
Element fields() {
  // Fixes each single-line field at 300 by 56. The multi-line field further down bypasses this
  // helper, because it must choose its own height.
  auto field = [](Value props) { return sized_box(300, 56, text_field(std::move(props))); };
  // Measures 24 both ways, so the same gap works between fields in a row and between rows in the
  // column.
  auto gap = [] { return sized_box(24, 24); };
  // Placed at 150, 24 with a size of 150 by 120, over a field of 300 by 56. It therefore covers
  // the lower 32 pixels of the field's right half and leaves the rest visible, which shows whether
  // a native field is cut by what is stacked above it.
  Decoration card;
  card.fill = QColor(0x42, 0x42, 0x4e);
  card.radii.fill(12);
  card.shadows.push_back(Shadow{QColor(0, 0, 0, 0xa0), QPointF(0, 6), 14, 1});
  // Start alignment keeps the tops level in the last row, where a field of its own height stands
  // beside a box 160 high.
  const Value row_options = Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}});
  // The width adds up to 24 + 300 + 24 + 300 + 24 = 672, which fits the 720 of the registered
  // screen; wider fields need a wider screen too.
  return padding(
      Insets::all(24),
      column(
          {text("Text fields", style(24, 700)), gap(),
           row({field(Value::map({{"label"_kw, "Name"}, {"initial-text"_kw, "Ada Lovelace"}})), gap(),
                field(Value::map(
                    {{"label"_kw, "Room Code"}, {"hint"_kw, "Enter 4-letter session code"}, {"autofocus"_kw, true}}))},
               row_options),
           gap(),
           row({field(Value::map({{"hint"_kw, "Password"}, {"obscured"_kw, true}, {"initial-text"_kw, "not shown"}})),
                gap(),
                field(Value::map(
                    {{"label"_kw, "Read-only"}, {"read-only"_kw, true}, {"initial-text"_kw, "cannot change"}}))},
               row_options),
           gap(),
           row({constrained_box({300, 300, 0, kInfinity},
                                text_field(Value::map({{"multiline"_kw, true},
                                                       {"label"_kw, "Description"},
                                                       {"initial-text"_kw,
                                                        "Several lines grow the field\nfrom three\nup to ten,"
                                                        "\nthen it scrolls."}}))),
                gap(),
                sized_box(300, 160,
                          stack({align(Alignment::top_left(),
                                       field(Value::map({{"initial-text"_kw, "A field under a card"}}))),
                                 positioned(Edges{150, 24, {}, {}, 150, 120},
                                            decorated_box(card, center(text("stacked card", style(14)))))}))},
               row_options)},
          Value::map({{"cross-align"_kw, "start"_kw}})));
}

const RegisterScreen kGallery("toolkit_gallery", {1280, 720}, gallery);
// Same builder at another size: only the surface differs, so a layout change in gallery() shows in
// both pictures.
const RegisterScreen kGalleryMobile("toolkit_gallery_mobile", reference_mobile_size(), gallery);
// The last argument sends this screen through the runner's window path, since native fields are
// not part of the bare backing image. That path also activates the window, which the autofocused
// field needs to show its focus.
const RegisterScreen kFields("toolkit_fields", {720, 560}, fields, 2, true);
// The lambda puts off building the rows until the screen is rendered, instead of doing it during
// static initialisation.
const RegisterScreen kStandin(
    "busiest_standin", {1280, 720}, [] { return standin_screen(standin_rows()); }, 30);

}  // namespace
}  // namespace zorva::ui::testing
