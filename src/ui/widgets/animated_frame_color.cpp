#include "ui/widgets/animated_frame_color.h"

#include <algorithm>
#include <memory>

#include "ui/toolkit/animation_controller.h"
#include "ui/toolkit/curves.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui::widgets {

using namespace literals;

namespace {

// What the state reads of its element: the target colour and the builder.
struct FrameColorConfig {
  QRgb color = 0;
  ColorBuilder builder;
};

const FrameColorConfig& config_of(const Element& e) {
  static const FrameColorConfig none;
  const FrameColorConfig* c = unbox<FrameColorConfig>(e.prop("config"_kw));
  return c ? *c : none;
}

class AnimatedFrameColorState final : public State {
 public:
  void init() override {
    from_ = to_ = shown_ = config_of(element()).color;
    controller_ = std::make_unique<AnimationController>(context(), kFrameColorTransition, 1.0);
    controller_->add_listener([this] { rebuild(); });
  }

  void did_update(const Element&) override {
    const QRgb c = config_of(element()).color;
    if (c == to_ && (c == shown_ || controller_->is_animating())) return;
    from_ = shown_;
    to_ = c;
    controller_->forward(0.0);
  }

  void dispose() override { controller_.reset(); }

  Element build() override {
    // Channel by channel (alpha, red, green, blue) along the eased progress; the curve's solver
    // only comes close to its ends, so they are taken exactly.
    const double v = controller_ ? controller_->value() : 1.0;
    const double t = v >= 1 ? 1.0 : v <= 0 ? 0.0 : std::clamp(ease_(v), 0.0, 1.0);
    shown_ = lerp_color(QColor::fromRgba(from_), QColor::fromRgba(to_), t).rgba();
    const ColorBuilder& builder = config_of(element()).builder;
    return builder ? builder(QColor::fromRgba(shown_)) : Element();
  }

 private:
  Curve ease_ = curves::ease_in_out_cubic();
  std::unique_ptr<AnimationController> controller_;
  QRgb from_ = 0, to_ = 0, shown_ = 0;
};
const StateKind<AnimatedFrameColorState> kAnimatedFrameColor("animated-frame-color");

}  // namespace

Element AnimatedFrameColor::build() const {
  return Element(kAnimatedFrameColor, Value::map({{"config"_kw, box(FrameColorConfig{color.rgba(), builder})}}), {},
                 key);
}

}  // namespace zorva::ui::widgets
