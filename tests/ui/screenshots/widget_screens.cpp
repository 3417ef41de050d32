// The painted busy and attention effects, each caught mid-animation: border traces round pill and
// tile buttons, the playback transition round the transport row, the travelling band over a view,
// and pulsing halos round a play button and a hint.
#include <QColor>

#include "support/ui/screenshot_registry.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"
#include "ui/widgets/border_trace_loader.h"
#include "ui/widgets/playback_transition_loader.h"
#include "ui/widgets/prompted_changes_border_overlay.h"
#include "ui/widgets/pulsing_halo.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;

// Shows animated effects at a chosen moment by wrapping simple painted children in the real effect
// widgets. Helpers build the children, the functions after them arrange active and idle variants
// on a dark page, and the registrations fix the moment through a frame count. The runner's clock
// is stepped by hand, so a given count lands on the same phase each time. Sizes and radii are
// passed twice, to a child and to its effect, and have to agree.
const QColor kGold(0xe0, 0xc0, 0x70);

Value label_style(double size = 14) {
  return Value::map({{"style"_kw, Value::map({{"size"_kw, size}, {"weight"_kw, 500}, {"color"_kw, "#f0f0f0"}})}});
}

// A radius of 999 stands for fully rounded ends: at height 44 there is room for 22. The caller
// gives the same radius to the effect round the pill, so that the effect follows the painted edge.
Element pill(const char* label, double width, double height, double radius) {
  Decoration d;
  d.fill = QColor(0x30, 0x30, 0x30);
  d.radii.fill(radius);
  return sized_box(width, height, decorated_box(d, center(text(label, label_style()))));
}

// The icon takes 45% of the diameter: 36 in the 80 button, 19.8 in the 44 ones.
Element circle_button(double size, const char* icon_name) {
  Decoration d;
  d.fill = QColor(0x3a, 0x3a, 0x3a);
  d.circle = true;
  return sized_box(size, size, decorated_box(d, center(icon(icon_name, size * 0.45))));
}

Value min_row() { return Value::map({{"main-size"_kw, "min"_kw}}); }
Value min_column() { return Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "center"_kw}}); }

Element transport(bool active) {
  Element buttons = row({circle_button(44, "skip_previous"), sized_box(8, 0), circle_button(80, "play_arrow"),
                         sized_box(8, 0), circle_button(44, "skip_next")},
                        min_row());
  // Repeats the measures of the row above, 44 + 8 + 80 + 8 + 44 = 184 across. Change a button or a
  // gap there and these must follow, or the effect no longer matches the buttons.
  return widgets::PlaybackTransitionLoader{
      .child = buttons, .active = active, .color = kGold, .centerSize = 80, .sideSize = 44, .gap = 8};
}

// Besides the usual shapes it holds an inactive loader, to compare with the running ones, and a
// child only 2 pixels wide with square corners as the extreme case for a trace round a border.
Element loaders() {
  using widgets::BorderTraceLoader;
  return colored_box(
      QColor(0x12, 0x12, 0x12),
      center(column(
          {row({BorderTraceLoader{
                    .child = pill("Saving", 180, 44, 999), .active = true, .color = Qt::white, .borderRadius = 999},
                sized_box(24, 0),
                BorderTraceLoader{
                    .child = pill("Tile", 120, 120, 16), .active = true, .color = kGold, .borderRadius = 16},
                sized_box(24, 0),
                BorderTraceLoader{
                    .child = pill("Idle", 180, 44, 999), .active = false, .color = Qt::white, .borderRadius = 999},
                sized_box(24, 0),
                BorderTraceLoader{.child = pill("", 2, 44, 0), .active = true, .color = Qt::white, .borderRadius = 0}},
               min_row()),
           sized_box(0, 48), transport(true), sized_box(0, 24), transport(false)},
          min_column())));
}

// The overlay comes last in the stack, so it is painted above the view, and fills it from edge to
// edge.
Element band() {
  return stack({colored_box(QColor(0x1a, 0x1c, 0x22), center(text("Session view", label_style(20)))),
                positioned_fill(widgets::PromptedChangesBorderOverlay{.color = kGold})},
               Value::map({{"fit"_kw, "expand"_kw}}));
}

// Covers a circle, a box with a modest radius and a pill, each with its own colour and spread.
Element halos() {
  using widgets::PulsingHalo;
  return colored_box(
      QColor(0x12, 0x12, 0x12),
      center(row(
          {PulsingHalo{.child = circle_button(80, "play_arrow"), .color = kGold, .spread = 14, .fullyRounded = true},
           sized_box(48, 0),
           PulsingHalo{.child = pill("Press play to begin", 220, 60, 12),
                       .color = Qt::white,
                       .spread = 16,
                       .fullyRounded = false},
           sized_box(48, 0),
           PulsingHalo{.child = pill("Pill", 160, 44, 999),
                       .color = QColor(0x80, 0xcb, 0xc4),
                       .spread = 12,
                       .fullyRounded = true}},
          min_row())));
}

// 40 frames: 640 ms into each lap; the halos at 2.2 s are on their plateau.
const RegisterScreen kLoaders("widgets_trace_loaders", {1280, 720}, loaders, 40);
const RegisterScreen kBand("widgets_border_band", {1280, 720}, band, 100);
// The same moment as above, 1600 ms in, on a very small view, where the band has little room.
const RegisterScreen kBandSmall("widgets_border_band_small", {200, 100}, band, 100);
// 138 frames of 16 ms are 2208 ms.
const RegisterScreen kHalos("widgets_pulsing_halos", {1280, 720}, halos, 138);

}  // namespace
}  // namespace zorva::ui::testing
