/*
 * Builds the indicator from small element functions that depend only on their arguments. The
 * provider glyph decides whether there is an indicator at all; the wake dot sits beside it in a
 * first row, and the slow-partial dots form a second row below. The finished box is wrapped in
 * semantics and then in a tooltip, both given the same text.
 */
#include "ui/views/asr_provider_indicator.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/styles/themes.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/semantics.h"

namespace zorva::ui::views::session {

using namespace literals;
namespace themes = app::styles::themes;
using app::styles::qcolor;

namespace {

constexpr auto kTooltipTapDuration = std::chrono::seconds(8);

// A real element of zero size, unlike the empty Element() that stands for no indicator at all.
Element nothing() { return sized_box(0, 0); }

Element dot(double side, app::styles::Color color) {
  Decoration d;
  d.fill = qcolor(color);
  d.circle = true;
  return sized_box(side, side, decorated_box(d));
}

// The count as a whole number: absent, non-finite and out-of-range values read as 0.
std::int64_t count_of(const Value& v) {
  if (v.is_int()) return v.as_int();
  if (!v.is_double()) return 0;
  const double d = std::trunc(v.as_double());
  // NaN and the infinities pass through trunc unchanged and are caught here. The bounds keep the
  // cast below within int64; 2.9 gives 2.
  if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return 0;
  return static_cast<std::int64_t>(d);
}

}  // namespace

Element asr_provider_glyph(const Value& status) {
  if (status == "local"_kw) return icon("devices", kProviderGlyphSize, qcolor(themes::text_secondary));
  if (status == "cloud"_kw) return icon("cloud_queue", kProviderGlyphSize, qcolor(themes::text_secondary));
  if (status == "error"_kw) return icon("error_outline", kProviderGlyphSize, qcolor(themes::error_color));
  return Element();
}

Element wake_vad_dot(const Value& flag) {
  if (!flag.truthy()) return nothing();
  return padding(Insets{3, 0, 0, 0}, dot(kWakeDotSize, themes::success_color));
}

Element slow_partial_dot(const Value& filled) {
  // Compares with true itself, so other truthy values draw no dot, whereas wake_vad_dot accepts
  // them.
  if (filled != Value(true)) return nothing();
  return padding(Insets{1, 2, 1, 0}, dot(kSlowPartialDotSize, themes::error_color));
}

Element slow_partial_dots(const Value& count) {
  const std::int64_t n = count_of(count);
  // A count of 2 fills the first two places and leaves the third at zero size; 7 fills all three,
  // and a negative count none.
  return row({slow_partial_dot(Value(n >= 1)), slow_partial_dot(Value(n >= 2)), slow_partial_dot(Value(n >= 3))},
             Value::map({{"main-size"_kw, "min"_kw}}));
}

Element asr_provider_indicator(const Value& status, const Value& message, const Value& slow_partial_count,
                               const Value& wake_speech) {
  Element glyph = asr_provider_glyph(status);
  // Checked before the rest is built, so a status without a glyph also hides the wake and
  // slow-partial dots.
  if (glyph.is_empty()) return Element();
  const std::string text =
      message.truthy() && message.is_string() ? std::string(message.as_string()) : "Speech recognition is preparing.";
  // Shared by the first row and the column, so that both shrink to their children.
  const Value min_size = Value::map({{"main-size"_kw, "min"_kw}});
  Element first = row({std::move(glyph), wake_vad_dot(wake_speech)}, min_size);
  // Uses the same whole-number reading as slow_partial_dots, so 0.9 counts as 0 and gives the
  // zero-size element.
  Element second = count_of(slow_partial_count) >= 1 ? slow_partial_dots(slow_partial_count) : nothing();
  Element box =
      constrained_box(Constraints{40, kInfinity, 40, kInfinity},
                      align(Alignment::center(), column({std::move(first), std::move(second)}, min_size), 1.0, 1.0));
  return tooltip(text, semantics(Value::map({{"label"_kw, text}, {"role"_kw, "button"_kw}}), std::move(box)),
                 kTooltipTapDuration);
}

}  // namespace zorva::ui::views::session
