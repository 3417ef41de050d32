/*
 * Draws one picture at rest and two during a fade. did_update compares the image keys of the old
 * and new element; on a change it keeps the old child as previous_ and restarts the controller
 * from 0, whose ticks rebuild the stack with both opacities. build() itself lets go of previous_
 * when the eased progress reaches 1.
 */
#include "ui/widgets/image_crossfade.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "ui/toolkit/animation_controller.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/curves.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/stateful.h"
#include "ui/widgets/location_transition_host.h"

namespace zorva::ui::widgets {

using namespace literals;

namespace {

class ImageCrossfadeState final : public State {
 public:
  void init() override {
    controller_ = std::make_unique<AnimationController>(context(), duration(), 1.0);
    controller_->add_listener([this] { rebuild(); });
    host_ = LocationTransitionHostState::maybe_of(context());
  }

  void did_update(const Element& old) override {
    host_ = LocationTransitionHostState::maybe_of(context());
    controller_->set_duration(duration());
    const Value old_key = old.prop("image-key"_kw);
    if (old_key == element().prop("image-key"_kw)) return;
    // There is one slot for an outgoing picture, so a key that changes during a fade drops the
    // picture that was still leaving.
    previous_ = old.children().empty() ? Element() : old.children().front();
    previous_key_ = old_key;
    if (duration() > async::Duration::zero()) {
      play();
    } else {
      previous_ = Element();
      if (!host_) controller_->set_value(1.0);
    }
  }

  void dispose() override { controller_.reset(); }

  Element build() override {
    // The clamp keeps a curve that overshoots from giving an opacity outside 0 to 1.
    const double t = std::clamp(curves::named(element().prop("curve"_kw))(controller_->value()), 0.0, 1.0);
    if (t >= 1) previous_ = Element();
    const Element child = element().children().empty() ? Element() : element().children().front();
    std::vector<Element> layers;
    const bool fading = !previous_.is_empty();
    // The two layers never share a key, since previous_ is set only when the keys differ. At t =
    // 0.25 the old picture has opacity 0.75 and the new one 0.25 on top of it.
    if (fading) layers.push_back(opacity(1 - t, previous_).with_key(previous_key_));
    layers.push_back(opacity(fading ? t : 1.0, child).with_key(element().prop("image-key"_kw)));
    return stack(std::move(layers), Value::map({{"fit"_kw, "expand"_kw}}));
  }

  // The duration in effect.
  async::Duration duration() const {
    // A negative, infinite or NaN duration counts as 0, which did_update treats as no fade.
    const double ms = element().number("duration-ms"_kw, static_cast<double>(kImageCrossfadeDuration.count()));
    return std::chrono::duration_cast<async::Duration>(
        std::chrono::duration<double, std::milli>(std::isfinite(ms) && ms > 0 ? ms : 0));
  }

 private:
  void play() {
    controller_->set_duration(duration());
    controller_->forward(0.0);
  }

  std::unique_ptr<AnimationController> controller_;
  Element previous_;
  Value previous_key_;
  LocationTransitionHostState* host_ = nullptr;
};

const StateKind<ImageCrossfadeState> kImageCrossfade("image-crossfade");

}  // namespace

Element image_crossfade(Value options, Element child) {
  // Options that are not a map become an empty one; its image key is then nil.
  return Element(kImageCrossfade, options.is_map() ? options : Value::map({}), one_child(std::move(child)));
}

}  // namespace zorva::ui::widgets
