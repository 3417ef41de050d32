/*
 * Provides elements that glide to new settings instead of jumping. For opacity, scale, decoration
 * and theme, ImplicitState keeps a start, an end and a shown value; a changed target restarts its
 * controller, whose listener blends the two ends and asks for a rebuild, and build() shows the
 * blend through the subclass. The switcher instead keeps a list of children, each with its own
 * controller, so the old one fades out while the new one fades in. The factory functions at the
 * end pack duration, curve and target into the props that the states read.
 */
#include "ui/toolkit/animated.h"

#include <memory>
#include <optional>
#include <vector>

#include "ui/toolkit/animation_controller.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/stateful.h"

namespace zorva::ui {

using namespace literals;

namespace {

Millis duration_of(const Element& e) { return Millis(static_cast<std::int64_t>(e.number("duration"_kw, 0))); }

// Moves a value of type T from where it is to each new target. `Target` reads the target from
// the element; `Show` builds the child showing a value.
template <class T>
class ImplicitState : public State {
 public:
  void init() override {
    // All three start at the target, so the first build shows it without any movement.
    current_ = from_ = to_ = target();
    curve_ = curves::named(element().prop("curve"_kw));
    controller_ = std::make_unique<AnimationController>(context(), duration_of(element()));
    controller_->add_listener([this] {
      current_ = lerp(from_, to_, curve_(controller_->value()));
      rebuild();
    });
  }
  void did_update(const Element&) override {
    const T next = target();
    // The comparison is with the end of the run, not the shown value, so a rebuild with the same
    // target leaves a running glide alone. A new curve or duration by itself is picked up only at
    // the next change of target.
    if (next == to_) return;
    // Starting from the shown value avoids a jump: a run from 0 to 1 that has reached 0.4 when the
    // target returns to 0 goes from 0.4 to 0.
    from_ = current_;
    to_ = next;
    curve_ = curves::named(element().prop("curve"_kw));
    controller_->set_duration(duration_of(element()));
    controller_->forward(0.0);
  }
  Element build() override { return show(current_); }

 protected:
  virtual T target() const = 0;
  virtual T lerp(const T& a, const T& b, double t) const = 0;
  virtual Element show(const T& v) const = 0;
  Element child() const { return element().children().empty() ? Element() : element().children().front(); }

 private:
  T current_{}, from_{}, to_{};
  Curve curve_ = curves::linear();
  std::unique_ptr<AnimationController> controller_;
};

class OpacityState final : public ImplicitState<double> {
  double target() const override { return element().number("opacity"_kw, 1); }
  double lerp(const double& a, const double& b, double t) const override { return a + (b - a) * t; }
  Element show(const double& v) const override { return opacity(v, child()); }
};

class ScaleState final : public ImplicitState<double> {
  double target() const override { return element().number("scale"_kw, 1); }
  double lerp(const double& a, const double& b, double t) const override { return a + (b - a) * t; }
  Element show(const double& v) const override { return scale(v, child()); }
};

class DecorationState final : public ImplicitState<Decoration> {
  Decoration target() const override { return Decoration::from(element().prop("decoration"_kw)); }
  Decoration lerp(const Decoration& a, const Decoration& b, double t) const override { return a.lerp(b, t); }
  Element show(const Decoration& v) const override { return decorated_box(v, child()); }
};

class ThemeState final : public ImplicitState<Theme> {
  Theme target() const override {
    // animated_theme() passes the theme boxed; a prop that holds none falls back to a default
    // Theme.
    const Theme* t = unbox<Theme>(element().prop("theme"_kw));
    return t ? *t : Theme();
  }
  Theme lerp(const Theme& a, const Theme& b, double t) const override { return a.lerp(b, t); }
  Element show(const Theme& v) const override { return theme_scope(v, child()); }
};

const StateKind<OpacityState> kAnimatedOpacity("animated-opacity");
const StateKind<ScaleState> kAnimatedScale("animated-scale");
const StateKind<DecorationState> kAnimatedDecoratedBox("animated-decorated-box");
const StateKind<ThemeState> kAnimatedTheme("animated-theme");

// The switcher: each child it has shown, with the controller fading it in or out.
class SwitcherState final : public State {
 public:
  void init() override { add(child(), 1.0); }
  void did_update(const Element&) override {
    const Element next = child();
    // An equal identity swaps the child in place with no fade. Only the newest entry is compared,
    // so going A, B, A quickly makes a second entry for A while the first is still fading out.
    if (same_identity(entries_.back().child, next)) {
      entries_.back().child = next;
      return;
    }
    // back() is still the old child here, so this must run before add() appends the new one.
    entries_.back().controller->reverse();
    add(next, 0.0);
  }
  Element build() override {
    // Children that have faded out leave (here, not inside their controller's own tick).
    std::erase_if(entries_, [this](const Entry& e) {
      // The last entry is exempt because the current child must stay whatever its controller
      // reports. This also keeps the list from becoming empty, which the calls to back() rely on.
      return &e != &entries_.back() && e.controller->status() == AnimationStatus::dismissed;
    });
    std::vector<Element> layers;
    // The serial as key ties each layer to its entry, so removing an older layer does not shift
    // the identity of the others.
    for (const Entry& e : entries_)
      layers.push_back(
          opacity(curves::named(element().prop("curve"_kw))(e.controller->value()), e.child).with_key(Value(e.serial)));
    return stack(std::move(layers), Value::map({{"alignment"_kw, Value::vector({0.0, 0.0})}, {"clip"_kw, false}}));
  }

 private:
  struct Entry {
    Element child;
    std::int64_t serial;
    std::unique_ptr<AnimationController> controller;
  };
  Element child() const { return element().children().empty() ? Element() : element().children().front(); }
  static bool same_identity(const Element& a, const Element& b) {
    if (a.is_empty() || b.is_empty()) return a.is_empty() && b.is_empty();
    // Content is not compared: two texts of the same kind and key count as one child, so a caller
    // who wants a fade between them must give them different keys.
    return &a.kind() == &b.kind() && a.key() == b.key();
  }
  void add(const Element& c, double start) {
    Entry e{c, ++serial_, std::make_unique<AnimationController>(context(), duration_of(element()), start)};
    AnimationController* ctl = e.controller.get();
    ctl->add_listener([this] { rebuild(); });
    entries_.push_back(std::move(e));
    // The child added by init() starts at 1 and needs no fade.
    if (start < 1) entries_.back().controller->forward();
  }
  std::vector<Entry> entries_;  // oldest first; the last is the current child
  std::int64_t serial_ = 0;
};
const StateKind<SwitcherState> kAnimatedSwitcher("animated-switcher");

Value common(Millis d, Value curve) {
  return Value::map({{"duration"_kw, static_cast<std::int64_t>(d.count())}, {"curve"_kw, std::move(curve)}});
}

}  // namespace

Element animated_opacity(double o, Millis d, Element child, Value curve) {
  return Element(kAnimatedOpacity, common(d, std::move(curve)).assoc("opacity"_kw, o), one_child(std::move(child)));
}

Element animated_scale(double s, Millis d, Element child, Value curve) {
  return Element(kAnimatedScale, common(d, std::move(curve)).assoc("scale"_kw, s), one_child(std::move(child)));
}

Element animated_decorated_box(Decoration decoration, Millis d, Element child, Value curve) {
  return Element(kAnimatedDecoratedBox, common(d, std::move(curve)).assoc("decoration"_kw, decoration.to_value()),
                 one_child(std::move(child)));
}

Element animated_theme(Theme theme, Millis d, Element child, Value curve) {
  return Element(kAnimatedTheme, common(d, std::move(curve)).assoc("theme"_kw, box(std::move(theme))),
                 one_child(std::move(child)));
}

Element animated_switcher(Element child, Millis d, Value curve) {
  return Element(kAnimatedSwitcher, common(d, std::move(curve)), one_child(std::move(child)));
}

}  // namespace zorva::ui
