/*
 * Assembles the loading screen as plain elements and keeps one moving part, the ring around the
 * logo. The screen's build hands its progress and accent colour to LoadingLogoProgress, which
 * boxes them as a RingConfig on an element of the stateful kind. The state reads that config back
 * through ring_of, compares old and new progress on an update and turns a rise into a timed run of
 * its AnimationController. The controller's ticks call rebuild(), and build() draws the ring at
 * the controller's value, so what is shown comes from the controller and not from the requested
 * progress.
 */
#include "ui/widgets/account_loading_screen.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/animated.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/paint/image_view.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_style.h"
#include "ui/widgets/multi_line_border.h"
#include "ui/widgets/slate_fill.h"

namespace zorva::ui::widgets {

using namespace literals;

namespace {

// At 9 s a circle this step is 9 ms of movement. The comparison in glideTo is signed, so the same
// constant also turns away targets that lie behind the ring.
constexpr double kSmallestStep = 0.001;

// What the ring's state reads of its element; the logo travels as the element's child.
struct RingConfig {
  // Held as the caller gave it, not yet clamped and possibly NaN; glideTo deals with both.
  double progress = 0;
  QRgb color = 0xFF18C8E0;
  double size = 220;
  double strokeWidth = 4;
  friend bool operator==(const RingConfig&, const RingConfig&) = default;
};

const RingConfig& ring_of(const Element& e) {
  // Static because the function returns a reference: an element without a config reads these
  // defaults instead of a temporary that has died.
  static const RingConfig none;
  const RingConfig* c = unbox<RingConfig>(e.prop("config"_kw));
  return c ? *c : none;
}

const StateKind<LoadingLogoProgressState> kLoadingLogoProgress("loading-logo-progress");

Element stageLabel(const std::string& text, QColor color) {
  // The style is a value map built afresh on each call; the switcher tells labels apart by the key
  // below and not by this style.
  const Value style = Value::map({{"color"_kw, color_value(color)}, {"size"_kw, 16.0}, {"line-height"_kw, 1.3}});
  // Keyed by the text itself, so only a new text cross-fades.
  return ui::text(text, Value::map({{"style"_kw, style}, {"align"_kw, "center"_kw}})).with_key(Value(text));
}

}  // namespace

void LoadingLogoProgressState::init() {
  // The controller starts at 0 and gets its listener before the first glide is asked for, so that
  // glide's ticks already rebuild the ring.
  controller_ = std::make_unique<AnimationController>(context(), kRingFullCircle, 0.0);
  controller_->add_listener([this] { rebuild(); });
  glideTo(ring_of(element()).progress);
}

void LoadingLogoProgressState::did_update(const Element& old) {
  const double now = ring_of(element()).progress;
  // Only a changed progress starts a glide, so an update that brings just another colour or size
  // leaves a running one alone. NaN compares unequal to itself and gets through here, but glideTo
  // drops it.
  if (now != ring_of(old).progress) glideTo(now);
}

void LoadingLogoProgressState::dispose() { controller_.reset(); }

void LoadingLogoProgressState::glideTo(double target) {
  // NaN has to be caught before the clamp, which would pass it on and make the duration
  // meaningless. The null check covers calls after dispose().
  if (!controller_ || std::isnan(target)) return;
  const double p = std::clamp(target, 0.0, 1.0);
  const double d = p - controller_->value();
  if (d < kSmallestStep) return;
  // The time follows the distance, which keeps the speed constant: from 0.25 to 0.4 is 0.15 of a
  // circle, so 0.15 * 9000 = 1350 ms.
  const auto ms = std::max<std::int64_t>(1, std::llround(d * static_cast<double>(kRingFullCircle.count())));
  // Replaces a running glide; the one cut short ends silently.
  controller_->animate_to(p, std::chrono::milliseconds(ms), curves::linear());
}

double LoadingLogoProgressState::value() const { return controller_ ? controller_->value() : 0; }

bool LoadingLogoProgressState::gliding() const { return controller_ && controller_->is_animating(); }

Element LoadingLogoProgressState::build() {
  const RingConfig& c = ring_of(element());
  const QColor color = QColor::fromRgba(c.color);
  // The track is the ring's own colour with its alpha replaced by 40 of 255, about 16 %, whatever
  // alpha the accent colour had.
  QColor track = color;
  track.setAlpha(40);
  const Element logo = element().children().empty() ? Element() : element().children().front();
  return sized_box(c.size, c.size,
                   stack({circular_progress(Value::map({{"value"_kw, value()},
                                                        {"size"_kw, c.size},
                                                        {"stroke-width"_kw, c.strokeWidth},
                                                        {"color"_kw, color_value(color)},
                                                        {"track-color"_kw, color_value(track)}})),
                          logo},
                         Value::map({{"alignment"_kw, Value::vector({0.0, 0.0})}})));
}

Element loadingLogo() {
  return paint::image("assets/images/AILogoMark.png", Value::map({{"width"_kw, 132.0},
                                                                  {"height"_kw, 132.0},
                                                                  {"fit"_kw, "contain"_kw},
                                                                  {"filter"_kw, "medium"_kw},
                                                                  // in the screen's first frame, not a decode later
                                                                  {"decode"_kw, "now"_kw}}));
}

Element LoadingLogoProgress::build() const {
  return Element(kLoadingLogoProgress,
                 Value::map({{"config"_kw, box(RingConfig{progress, color.rgba(), size, strokeWidth})}}),
                 one_child(logo));
}

Element AccountLoadingScreen::build() const {
  // The label's box is 360 wide whatever the text, and wider than the 220 ring, so a longer or
  // shorter label does not change the column's width.
  const Element content =
      center(column({LoadingLogoProgress{.progress = progress, .color = accentColor}, sized_box(std::nullopt, 28),
                     sized_box(360, std::nullopt, animated_switcher(stageLabel(label, textColor), kLabelCrossfade))},
                    Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "center"_kw}})));
  // Each corner step has a side of 2 * 16 = 32, which holds the step radius of 24 without scaling
  // as long as the frame is at least 96 each way.
  const Element frame = MultiLineBorder{.child = content,
                                        .color = accentColor,
                                        .outerRadius = 0,
                                        .stepRadius = 24,
                                        .innerRadius = 0,
                                        .inset = 16,
                                        .gap = 8,
                                        .outerLine = true,
                                        .bumpRadius = 0,
                                        .bumpProtrusion = 0,
                                        .padding = Insets{},
                                        .glass = false,
                                        .slate = false,
                                        .parchment = false,
                                        .glassAlpha = 46,
                                        .topAlpha = 48,
                                        .bottomAlpha = 100,
                                        .key = Value()};
  // The slate lies under the frame, and the frame carries the logo and label as its child. The
  // inset of 12 belongs to the frame alone; the slate fills the window to its edges.
  return colored_box(QColor::fromRgba(0xFF0E0E0E),
                     stack({positioned_fill(SlateFill()), positioned(Edges{12, 12, 12, 12, {}, {}}, frame)},
                           Value::map({{"fit"_kw, "expand"_kw}})));
}

}  // namespace zorva::ui::widgets
