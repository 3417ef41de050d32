/*
 * Stacks the session's background colour, image, tint, tap layer and centred control, and decides
 * when background taps take effect. A single tap runs its action only after a delay, while a
 * double tap acts at once and opens a period in which new single taps are dropped. The end of that
 * period is shared by all backdrops in the process.
 */
#include "ui/views/session_backdrop.h"

#include "app/styles/visual_style.h"
#include "core/async_loop.h"
#include "core/fn.h"
#include "ui/components/background_image.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/stack.h"

namespace zorva::ui::views::session {

using namespace literals;

namespace {

void run_action(const Value& action) {
  if (is_fn(action)) call_fn(action, {});
}

// Nil, non-numbers, negative values and NaN all give 0.
double inset_of(const Value& right_inset) {
  if (!right_inset.is_number()) return 0;
  const double v = right_inset.as_number();
  return v > 0 ? v : 0;
}

// Covers the whole area, also where nothing is drawn, and lets the layers below see the press too.
Element tap_layer(const Value& on_double_tap, const Value& on_single_tap) {
  Value props =
      Value::map({{"behavior"_kw, "translucent"_kw},
                  {"on-double-tap"_kw, make_fn("background-double-tap", [on_double_tap](std::span<const Value>) {
                     handle_background_double_tap(on_double_tap);
                     return Value();
                   })}});
  // Without a single-tap action no "on-tap" entry exists at all, so the detector is given only the
  // double tap.
  if (!on_single_tap.is_nil())
    props = props.assoc("on-tap"_kw, make_fn("background-tap", [on_single_tap](std::span<const Value>) {
                          (void)schedule_background_tap(on_single_tap);
                          return Value();
                        }));
  return positioned_fill(gesture_detector(std::move(props), Element()));
}

}  // namespace

// Empty until the first double tap. Callers get a reference and write through it, so a new value
// replaces the old end time.
std::optional<async::TimePoint>& background_tap_suppressed_until() {
  static std::optional<async::TimePoint> until;
  return until;
}

std::optional<async::Future<void>> schedule_background_tap(Value action) {
  async::Loop& loop = async::Loop::current();
  const auto& until = background_tap_suppressed_until();
  // Tested when the tap is scheduled, not when its timer fires. After a double tap at time t, taps
  // before t + kBackgroundTapDelay return nullopt; one exactly at that time is accepted again.
  if (until && loop.now() < *until) return std::nullopt;
  async::Completer<void> done;
  loop.run_after(kBackgroundTapDelay, [done, action = std::move(action)]() mutable {
    // The completion is set even when the action throws, which then goes on to the loop's boundary.
    struct Complete {
      async::Completer<void>& c;
      ~Complete() { c.complete(); }
    } complete{done};
    run_action(action);
  });
  return done.future();
}

void handle_background_double_tap(const Value& action) {
  // Set before the action runs, so the period holds even if the action throws or itself schedules
  // a tap.
  background_tap_suppressed_until() = async::Loop::current().now() + kBackgroundTapDelay;
  run_action(action);
}

Element session_backdrop_overlay() { return colored_box(QColor::fromRgba(kSessionBackdropTint)); }

Element session_backdrop(Element child, const Value& visual, const Value& on_double_tap, const Value& on_single_tap,
                         const Value& right_inset) {
  const Value request =
      Value::map({{"image-key"_kw, visual.get("image-key"_kw)}, {"image-url"_kw, visual.get("image-url"_kw)}});
  std::vector<Element> layers = {
      positioned_fill(colored_box(app::styles::qcolor(app::styles::visual_style::bg_primary()))),
      components::background_image::session_backdrop_image(request), positioned_fill(session_backdrop_overlay())};
  // The double-tap action decides whether the layer exists; a single-tap action given alone is not
  // installed.
  if (!on_double_tap.is_nil()) layers.push_back(tap_layer(on_double_tap, on_single_tap));
  // Added after the tap layer so that the control lies above it. It is centred in the width left
  // of the inset, not in the whole area.
  if (!child.is_empty())
    layers.push_back(positioned(Edges{0, 0, inset_of(right_inset), 0, {}, {}}, center(std::move(child))));
  return positioned_fill(stack(std::move(layers), Value::map({{"fit"_kw, "expand"_kw}})));
}

}  // namespace zorva::ui::views::session
