/*
 * Turns the state keyword of a selection indicator into what a device row shows and says. The
 * trailing mark, the status line and the accessibility label each read the keyword through
 * state_of() and go down their own list of cases, so a state may speak in one place and stay
 * silent in another: unverified has a line and a label ending but no mark. A state that matches no
 * case gives an empty element, nil or the plain label.
 */
#include "ui/features/settings_status.h"

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "ui/features/settings_state.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/icon.h"

namespace zorva::ui::features::settings {
namespace {

using namespace literals;
namespace themes = app::styles::themes;
using app::styles::color_int;
using app::styles::qcolor;

// An indicator that is not a map reads as nil and matches no case. Callers read :resolved-label or
// :reason only after a state has matched, when the indicator is known to be a map.
Value state_of(const Value& indicator) { return indicator.is_map() ? indicator.get("state"_kw) : Value(); }

// Nil and other non-strings become empty, so callers test for a missing text with empty() alone.
std::string string_or_empty(const Value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); }

Value line(std::string text, app::styles::Color color) {
  return Value::map({{"text"_kw, text}, {"color"_kw, color_int(color)}});
}

}  // namespace

Element status_spinner() {
  return sized_box(
      kStatusMarkSize, kStatusMarkSize,
      circular_progress(Value::map({{"size"_kw, kStatusMarkSize},
                                    {"stroke-width"_kw, 2},
                                    {"color"_kw, color_int(app::styles::visual_style::frame_primary())}})));
}

Element selection_trailing(const Value& indicator) {
  const Value state = state_of(indicator);
  const QColor frame = qcolor(app::styles::visual_style::frame_primary());
  if (state == "pending"_kw) return status_spinner();
  // Both states share one mark; selection_semantic_label() tells them apart in words.
  if (state == "accepted"_kw || state == "verified"_kw) return icon("check", kStatusMarkSize, frame);
  if (state == "fallback"_kw) return selection_status_text("Selected");
  if (state == "stored"_kw) return selection_status_text("Saved");
  if (state == "failed"_kw) return icon("error_outline", kStatusMarkSize, qcolor(themes::error_color));
  return Element();
}

Element selection_status_text(const Value& text) {
  return settings_copy(
      text,
      Value::map({{"font-weight"_kw, 500}, {"font-size"_kw, 12}, {"color"_kw, color_int(themes::text_secondary)}}));
}

Value selection_status_line(const Value& indicator) {
  const Value state = state_of(indicator);
  if (state == "unverified"_kw) return line("Not the route playing", themes::text_secondary);
  if (state == "fallback"_kw) {
    const std::string label = string_or_empty(indicator.get("resolved-label"_kw));
    // Without a label there is no line at all, whereas selection_semantic_label() still says
    // "Selected."
    return label.empty() ? Value() : line("Playing on " + label, themes::text_secondary);
  }
  if (state == "failed"_kw) {
    const std::string reason = string_or_empty(indicator.get("reason"_kw));
    return line(reason.empty() ? "Not applied" : "Not applied: " + reason, themes::error_color);
  }
  return Value();
}

std::string selection_semantic_label(const Value& request) {
  const Value label = request.get("label"_kw);
  // Parts are appended in order: label "Desk", subtitle "USB" and state verified give "Desk. USB.
  // Selected and verified."
  std::string base = label.is_nil() ? "Unnamed device" : string_or_empty(label);
  const std::string subtitle = string_or_empty(request.get("subtitle"_kw));
  if (!subtitle.empty()) base += ". " + subtitle;
  // A missing device returns before the indicator is read, so no state can contradict this ending.
  if (request.get("missing?"_kw).truthy()) return base + ". Selected device is not connected.";
  const Value indicator = request.get("indicator"_kw);
  const Value state = state_of(indicator);
  if (state == "pending"_kw) return base + ". Selection is being applied.";
  if (state == "accepted"_kw) return base + ". Selected. The device accepted the selection but it cannot be verified.";
  if (state == "verified"_kw) return base + ". Selected and verified.";
  if (state == "unverified"_kw) return base + ". Selected, but it is not the route playing.";
  if (state == "fallback"_kw) {
    const std::string resolved = string_or_empty(indicator.get("resolved-label"_kw));
    return base + ". Selected." + (resolved.empty() ? "" : " Playing on " + resolved + ".");
  }
  if (state == "stored"_kw) return base + ". Saved selection.";
  if (state == "failed"_kw) {
    const std::string reason = string_or_empty(indicator.get("reason"_kw));
    return base + ". Selection failed" + (reason.empty() ? "" : ": " + reason) + ".";
  }
  // The flag counts only when no state matched above, for example with a nil indicator.
  if (request.get("selected?"_kw).truthy()) return base + ". Selected.";
  return base;
}

}  // namespace zorva::ui::features::settings
