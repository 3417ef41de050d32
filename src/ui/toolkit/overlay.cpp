/*
 * Draws entries over a page: a host state keeps a list of them, and its build() turns the page and
 * then the entries, oldest first, into the layers of one stack. Sheets, dialogs and tooltips go in
 * through add(), which assigns an id, and leave through close(), which removes the entry, asks for
 * a rebuild and completes the future of a modal one. Event callbacks carry the id and not the
 * entry, because the entry may be gone when they run. A registry of hosts by surface lets a modal
 * entry be closed with only the surface at hand.
 */
#include "ui/toolkit/overlay.h"

#include <QRegion>
#include <algorithm>
#include <memory>
#include <unordered_map>

#include "core/fn.h"
#include "ui/toolkit/animation_controller.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/curves.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/surface.h"
#include "ui/toolkit/tap.h"
#include "ui/toolkit/text.h"

namespace zorva::ui {

using namespace literals;

namespace {

class OverlayState;

// The live hosts of each surface, in the order they were initialised. init() adds a host and
// dispose() takes it out, so the raw pointers are valid only between those two calls.
std::unordered_map<const Surface*, std::vector<OverlayState*>>& hosts() {
  static std::unordered_map<const Surface*, std::vector<OverlayState*>> map;
  return map;
}

struct Entry {
  int id = 0;
  bool modal = false;
  // Builds the entry's layer; `self` is the overlay's node.
  std::function<Element(RenderNode& self, Entry& entry)> build;
  // Completed by close(), and only for a modal entry; a tooltip's stays untouched.
  async::Completer<Value> done;
  // Made in the first build of a sheet, as it needs the overlay's node; null for dialogs and
  // tooltips.
  std::unique_ptr<AnimationController> rise;
  double drag = 0;  // how far a sheet is dragged down
  // Made once per entry, so rebuilds reuse the same key and the end of a drag can look up the
  // laid-out sheet by it.
  Value sheet_key = make_global_key("sheet");
  Value escape;  // a modal entry's Escape
};

class OverlayState final : public State {
 public:
  void init() override {
    surface_ = context().surface();
    hosts()[surface_].push_back(this);
  }
  void dispose() override {
    auto& v = hosts()[surface_];
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    // The map is keyed by address, so an empty list must not stay behind for a surface that is
    // gone. `v` dangles after this line.
    if (v.empty()) hosts().erase(surface_);
    // Entries still open never complete: their futures are abandoned, not left waiting.
    entries_.clear();
  }
  Element build() override {
    std::vector<Element> layers;
    if (!element().children().empty()) layers.push_back(element().children().front());
    for (auto& e : entries_) {
      Element layer = e->build(context(), *e);
      // Escape closes a modal entry as a backdrop tap does, and Tab stays inside it.
      if (e->modal) layer = escape_scope(e->escape, std::move(layer), true);
      // The key goes on last, outside the escape scope, because entry_of() reads the id from the
      // direct children of the stack.
      layers.push_back(std::move(layer).with_key(Value(static_cast<std::int64_t>(e->id))));
    }
    return stack(std::move(layers), Value::map({{"fit"_kw, "expand"_kw}}));
  }

  // Appends an entry on top and returns a reference to it. Entries live on the heap, so the
  // reference survives growth of the vector, but it ends when the entry is closed.
  Entry& add(bool modal, std::function<Element(RenderNode&, Entry&)> build) {
    auto e = std::make_unique<Entry>();
    // Ids start at 1 and are not reused within a host, so a late callback cannot hit a newer
    // entry, and 0 is free to mean "no tip" in the tooltip state.
    e->id = next_id_++;
    e->modal = modal;
    e->build = std::move(build);
    if (modal)
      e->escape = make_fn("overlay-escape", [this, id = e->id](std::span<const Value>) {
        close(id, Value());
        return Value();
      });
    Entry& ref = *e;
    entries_.push_back(std::move(e));
    rebuild();
    return ref;
  }
  // Returns false for an id that is no longer open, so closing twice does nothing the second time.
  // The result is dropped for an entry that is not modal.
  bool close(int id, Value result) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [id](const auto& e) { return e->id == id; });
    if (it == entries_.end()) return false;
    // Ownership moves out before the erase, so the completer outlives its place in the list. The
    // future completes last: code it runs finds the entry already removed and may open or close
    // others.
    std::unique_ptr<Entry> e = std::move(*it);
    entries_.erase(it);
    rebuild();
    if (e->modal && !e->done.is_completed()) e->done.complete(std::move(result));
    return true;
  }
  // Walks from the newest entry down and skips tooltips, so a tip shown above a dialog does not
  // keep the dialog from closing.
  bool close_top_modal() {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
      if ((*it)->modal) return close((*it)->id, Value());
    return false;
  }
  // The entry `node` lies in (-1: the page or outside this host).
  int entry_of(const RenderNode& node) const {
    const RenderNode* layers = layer_stack();
    // Climbs until the parent is the stack of layers; the node reached is then the layer itself.
    // Entry layers have an integer key, and the page yields -1 unless it has one too.
    for (const RenderNode* n = &node; n != nullptr && n->parent() != nullptr; n = n->parent())
      if (n->parent() == layers)
        return n->element().key().is_int() ? static_cast<int>(n->element().key().as_int()) : -1;
    return -1;
  }
  Entry* find(int id) {
    for (auto& e : entries_)
      if (e->id == id) return e.get();
    return nullptr;
  }

 private:
  const RenderNode* layer_stack() const { return context().child_count() > 0 ? &context().child(0) : nullptr; }

  Surface* surface_ = nullptr;
  std::vector<std::unique_ptr<Entry>> entries_;
  int next_id_ = 1;
};
const StateKind<OverlayState> kOverlay("overlay-host");

// The node's own state is tried first, so the overlay's node itself counts as inside its host.
OverlayState* host_of(RenderNode& context) {
  if (auto* s = dynamic_cast<OverlayState*>(context.state())) return s;
  return context.ancestor_state<OverlayState>();
}

Element backdrop(OverlayState* host, int id, QColor color) {
  return positioned_fill(gesture_detector(
      Value::map({{"behavior"_kw, "absorb"_kw},
                  {"on-tap"_kw, callback_fn("dismiss", [host, id](auto) { host->close(id, Value()); })}}),
      colored_box(color)));
}

// Scales the colour's own alpha by `t`: an alpha of 0.5 at t = 0.4 gives 0.2. The clamp keeps the
// factor within 0 to 1.
QColor faded(QColor c, double t) {
  c.setAlphaF(c.alphaF() * std::clamp(t, 0.0, 1.0));
  return c;
}

}  // namespace

Element overlay_host(Element page) { return Element(kOverlay, Value(), one_child(std::move(page))); }

async::Future<Value> show_bottom_sheet(RenderNode& context, BuildFn content, SheetOptions options) {
  OverlayState* host = host_of(context);
  if (host == nullptr) return async::Future<Value>::ready(Value());
  // The builder runs again on every rebuild of the host, so whatever must last between frames
  // (animation, drag distance, key) lives in the entry, and the captured values are copies.
  Entry& entry = host->add(true, [host, content = std::move(content), options](RenderNode& self, Entry& e) -> Element {
    const SheetTheme& theme = self.theme().sheet;
    if (!e.rise) {
      e.rise = std::make_unique<AnimationController>(self, std::chrono::milliseconds(theme.rise_ms));
      // Each animation tick rebuilds the host, which runs this builder again with the new value of
      // `rise`.
      e.rise->add_listener([host] { host->rebuild(); });
      e.rise->forward();
    }
    const double t = curves::ease_out()(e.rise->value());
    // The greatest height the sheet may take, and also the distance it rises from, so even a sheet
    // of full height starts wholly below its resting place.
    const double most = self.media().size.height() * theme.max_height_share;
    const int id = e.id;
    const Value key = e.sheet_key;
    Value drag = Value::map({
        {"behavior"_kw, "opaque"_kw},
        {"on-vertical-drag-update"_kw, callback_fn("sheet-drag",
                                                   [host, id](std::span<const Value> a) {
                                                     // Looked up afresh on each event, as the entry may
                                                     // have closed during the drag.
                                                     Entry* en = host->find(id);
                                                     if (en == nullptr || a.empty() || !a[0].is_number() ||
                                                         !std::isfinite(a[0].as_number()))
                                                       return;
                                                     // Adds this event's movement to the total and stops
                                                     // at 0, so the sheet cannot be pulled above its
                                                     // resting place: at 10, a move of -25 leaves 0.
                                                     en->drag = std::max(0.0, en->drag + a[0].as_number());
                                                     host->rebuild();
                                                   })},
        {"on-vertical-drag-end"_kw, callback_fn("sheet-drag-end",
                                                [host, id, key](auto) {
                                                  Entry* en = host->find(id);
                                                  if (en == nullptr) return;
                                                  // The height comes from the last layout, since the
                                                  // sheet sizes itself to its content. At 400 high, a
                                                  // drag of 101 closes it and one of exactly 100 puts
                                                  // it back. With no node found the height is 0, and
                                                  // any drag above 0 closes it.
                                                  const RenderNode* sheet = host->context().surface()->global_node(key);
                                                  const double height = sheet != nullptr ? sheet->size().height() : 0;
                                                  if (en->drag > height / 4) {
                                                    host->close(id, Value());
                                                    return;
                                                  }
                                                  en->drag = 0;
                                                  host->rebuild();
                                                })},
    });
    Decoration d;
    d.fill = options.fill.value_or(self.theme().colors.surface);
    d.radii = {16, 16, 0, 0};
    Element sheet = gesture_detector(drag, decorated_box(d, builder(content))).with_key(key);
    // The offset joins the rest of the rise and the drag: with `most` at 600, t = 0.75 and a drag
    // of 20, the sheet sits 150 + 20 = 170 below its resting place. The backdrop dims with the
    // same `t`.
    return stack(
        {backdrop(host, id, faded(theme.backdrop, t)),
         align({0, 1}, constrained_box(Constraints{0, options.full_width ? kInfinity : theme.max_width, 0, most},
                                       translate({0, (1 - t) * most + e.drag}, sheet)))},
        Value::map({{"fit"_kw, "expand"_kw}}));
  });
  return entry.done.future();
}

async::Future<Value> show_dialog(RenderNode& context, std::string title, std::string body,
                                 std::vector<DialogAction> actions) {
  OverlayState* host = host_of(context);
  if (host == nullptr) return async::Future<Value>::ready(Value());
  // Unlike a sheet, a dialog has no animation and keeps nothing in its entry, so its first build
  // is already the final picture. Title, body and actions are captured by copy because the builder
  // outlives this call.
  Entry& entry = host->add(true, [host, title, body, actions](RenderNode& self, Entry& e) -> Element {
    const Theme& theme = self.theme();
    const int id = e.id;
    std::vector<Element> buttons;
    for (const DialogAction& a : actions) {
      buttons.push_back(tap_region(
          callback_fn("dialog-action", [host, id, r = a.result](auto) { host->close(id, r); }),
          padding(Insets::symmetric(12, 8),
                  text(a.label, Value::map({{"style"_kw, Value::map({{"color"_kw, color_value(theme.colors.primary)},
                                                                     {"weight"_kw, 500}})}})))));
    }
    Decoration d;
    d.fill = theme.colors.surface;
    d.radii = {12, 12, 12, 12};
    Element card = decorated_box(
        d, padding(Insets::all(24),
                   column({text(title, Value::map({{"style"_kw, Value::map({{"size"_kw, 20}, {"weight"_kw, 500}})}})),
                           sized_box(0, 12), text(body), sized_box(0, 16),
                           row(buttons, Value::map({{"main-align"_kw, "end"_kw}}))},
                          Value::map({{"cross-align"_kw, "start"_kw}, {"main-size"_kw, "min"_kw}}))));
    // The detector around the card has no handlers; it is there to keep a tap on the card from
    // reaching the backdrop and closing the dialog.
    return stack({backdrop(host, id, theme.sheet.backdrop),
                  center(constrained_box(Constraints{0, 400, 0, kInfinity},
                                         gesture_detector(Value::map({{"behavior"_kw, "opaque"_kw}}), card)))},
                 Value::map({{"fit"_kw, "expand"_kw}}));
  });
  return entry.done.future();
}

bool close_overlay(RenderNode& context, Value result) {
  // Goes outward through nested hosts. A context in the page of an inner host, or in one of its
  // tooltips, is in no modal entry there, but may still lie in one of an outer host.
  for (OverlayState* host = host_of(context); host != nullptr; host = host->context().ancestor_state<OverlayState>()) {
    const int id = host->entry_of(context);
    if (id >= 0) {
      Entry* e = host->find(id);
      if (e != nullptr && e->modal) return host->close(id, std::move(result));
    }
  }
  return false;
}

bool dismiss_top_overlay(Surface& surface) {
  const auto it = hosts().find(&surface);
  if (it == hosts().end()) return false;
  // A copy is walked, because closing an entry can run code that adds or removes hosts and so
  // changes the registered list.
  auto list = it->second;
  for (auto h = list.rbegin(); h != list.rend(); ++h)
    if ((*h)->close_top_modal()) return true;
  return false;
}

QRegion covered_region(const RenderNode& node) {
  // Stacks paint their later children over the earlier ones; the overlay's entries are the later
  // layers of its stack.
  QRegion r;
  // Climbs to the root and, at every stack on the way, adds the siblings painted after the branch
  // it came from. With layers page, A and B, a node in A is covered by B only, and one in the page
  // by both.
  for (const RenderNode* n = &node; n->parent() != nullptr; n = n->parent()) {
    const RenderNode& parent = *n->parent();
    if (parent.element().kind_name() != "stack"_kw) continue;
    bool above = false;
    for (std::size_t i = 0; i < parent.child_count(); ++i) {
      const RenderNode& layer = parent.child(i);
      // Tested before the flag is set, so the node's own branch is not counted as covering it.
      if (above) r |= layer.painted_region();
      if (&layer == n) above = true;
    }
  }
  return r;
}

// --- tooltips --------------------------------------------------------------------------------

QPointF place_tip(const QRectF& anchor, QSizeF tip, QSizeF bounds, double gap, double margin) {
  // The margin is applied last, so it wins when the tip is too large and the tip then starts at
  // the near margin. With extent 400, margin 8 and size 100, a start of 380 becomes 292.
  const auto within = [margin](double at, double size, double extent) {
    return std::max(margin, std::min(at, extent - margin - size));
  };
  // Below the anchor first. For an anchor from 560 to 580, a tip 30 high, gap 4, margin 8 and
  // bounds 600 high, y = 584 would end at 614, past 592, so the tip goes above at 560 - 4 - 30 =
  // 526.
  double y = anchor.bottom() + gap;
  if (y + tip.height() > bounds.height() - margin) {
    const double above = anchor.top() - gap - tip.height();
    // Above when it fits there; else whichever side leaves more of it in view, kept inside.
    if (above >= margin || anchor.top() > bounds.height() - anchor.bottom()) y = above;
  }
  return {within(anchor.left(), tip.width(), bounds.width()), within(y, tip.height(), bounds.height())};
}

namespace {

// Spans its layer and places its one child, the tip, beside the anchor rectangle of its props
// by place_tip(); the tip is never wider or taller than the layer less its margins.
class TipPlacementNode final : public RenderNode {
 protected:
  QSizeF perform_layout(const Constraints& c) override {
    const QSizeF size = c.constrain(c.biggest());
    if (children_.empty()) return size;
    const double margin = element().number("margin"_kw, 0), gap = element().number("gap"_kw, 0);
    // Never negative: a layer 10 wide with margins of 8 leaves room 0, not -6.
    const QSizeF room(std::max(0.0, size.width() - 2 * margin), std::max(0.0, size.height() - 2 * margin));
    const QSizeF tip = children_.front()->run_layout(Constraints::loose(room));
    const QRectF anchor(QPointF(element().number("left"_kw, 0), element().number("top"_kw, 0)),
                        QPointF(element().number("right"_kw, 0), element().number("bottom"_kw, 0)));
    place(*children_.front(), place_tip(anchor, tip, size, gap, margin));
    return size;
  }
  QSizeF compute_dry_layout(const Constraints& c) override { return c.constrain(c.biggest()); }
};
const NodeKind<TipPlacementNode> kTipPlacement("tip-placement");

constexpr double kTipGap = 4;
constexpr double kTipMargin = 8;

// Shows a tip as a non-modal entry of the nearest host, driven by two timers: one delays the tip
// on hover, the other ends it after a tap.
class TooltipState final : public State {
 public:
  // The child is wrapped in a gesture detector with or without a text, so it stays at the same
  // depth in the tree when the text comes or goes.
  Element build() override {
    const auto* child = element().children().empty() ? nullptr : &element().children().front();
    // Without a text there is nothing to say.
    if (label().empty()) return gesture_detector(Value::map({}), child ? *child : Element());
    Value props = Value::map({{"on-hover-enter"_kw, enter_}, {"on-hover-exit"_kw, exit_}, {"on-press"_kw, press_}});
    // One that shows on a tap shows on Enter or Space too.
    if (tap_duration() > async::Duration::zero())
      props = std::move(props).assoc("on-tap"_kw, tap_).assoc("focusable"_kw, true);
    return gesture_detector(props, child ? *child : Element());
  }
  // A tip on screen says what its element says now: a new text replaces it, none takes it away.
  void did_update(const Element& old) override {
    if (old.prop("text"_kw) == element().prop("text"_kw)) return;
    if (label().empty()) {
      hover_timer_.cancel();
      tap_timer_.cancel();
    }
    // With no tip up, a running hover timer is left alone: show() reads the label when it fires
    // and so gets the new text. A shown tip has its text captured in its builder, so it must be
    // closed and added again.
    if (shown_ == 0) return;
    hide();
    if (!label().empty()) show();
  }
  void dispose() override {
    // The timers' callbacks hold `this`, so they are cancelled before the state goes.
    hover_timer_.cancel();
    tap_timer_.cancel();
    hide();
  }
  bool showing() const { return shown_ != 0; }

 private:
  async::Duration tap_duration() const {
    return std::chrono::milliseconds(static_cast<std::int64_t>(element().number("tap-ms"_kw, 0)));
  }
  std::string label() const {
    const Value v = element().prop("text"_kw);
    return v.is_string() ? std::string(v.as_string()) : std::string();
  }
  void show() {
    if (shown_ != 0 || !mounted()) return;
    host_ = host_of(context());
    if (host_ == nullptr) return;
    // The builder keeps this raw pointer and reads the anchor's rectangle on each rebuild of the
    // host, so the tip must be closed before the node goes; dispose() does that through hide().
    RenderNode* anchor = &context();
    shown_ = host_
                 ->add(false,
                       [anchor, text_ = label()](RenderNode& self, Entry&) -> Element {
                         const QRectF r = anchor->window_rect();
                         Decoration d;
                         d.fill = self.theme().tooltip.background;
                         d.radii = {4, 4, 4, 4};
                         Element tip = gesture_detector(
                             Value::map({{"behavior"_kw, "ignore"_kw}}),
                             decorated_box(
                                 d, padding(Insets::symmetric(8, 4),
                                            text(text_, Value::map({{"style"_kw, Value::map({{"size"_kw, 12}})}})))));
                         return Element(kTipPlacement,
                                        Value::map({{"left"_kw, r.left()},
                                                    {"top"_kw, r.top()},
                                                    {"right"_kw, r.right()},
                                                    {"bottom"_kw, r.bottom()},
                                                    {"gap"_kw, kTipGap},
                                                    {"margin"_kw, kTipMargin}}),
                                        one_child(std::move(tip)));
                       })
                 .id;
  }
  void hide() {
    if (shown_ != 0 && host_ != nullptr) host_->close(shown_, Value());
    shown_ = 0;
  }

  OverlayState* host_ = nullptr;
  // The id of the tip's entry in `host_`, or 0 when none is shown.
  int shown_ = 0;
  async::Timer hover_timer_;
  async::Timer tap_timer_;  // while it runs, a tapped tooltip stays whatever the pointer does
  Value enter_ = make_fn("tooltip-enter", [this](std::span<const Value>) {
    hover_timer_ =
        async::Timer::once(std::chrono::milliseconds(context().theme().tooltip.hover_delay_ms), [this] { show(); });
    return Value();
  });
  Value exit_ = make_fn("tooltip-exit", [this](std::span<const Value>) {
    hover_timer_.cancel();
    // Leaving does not hide a tip that a tap brought up; the tap timer ends that one.
    if (!tap_timer_.is_active()) hide();
    return Value();
  });
  // A press acts on what lies under the tip: the tip goes, and comes back only when the pointer
  // enters again (or the press taps a tip that shows on a tap).
  Value press_ = make_fn("tooltip-press", [this](std::span<const Value>) {
    hover_timer_.cancel();
    tap_timer_.cancel();
    hide();
    return Value();
  });
  Value tap_ = make_fn("tooltip-tap", [this](std::span<const Value>) {
    // Without this, a pending hover could bring the tip back after the tap timer had hidden it.
    hover_timer_.cancel();
    show();
    tap_timer_ = async::Timer::once(tap_duration(), [this] { hide(); });
    return Value();
  });
};
const StateKind<TooltipState> kTooltip("tooltip");

}  // namespace

Element tooltip(std::string text, Element child, async::Duration tap_duration) {
  // Cut to whole milliseconds, so a duration shorter than one becomes 0 and taps show nothing.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tap_duration).count();
  return Element(kTooltip,
                 Value::map({{"text"_kw, Value(std::move(text))}, {"tap-ms"_kw, Value(static_cast<double>(ms))}}),
                 one_child(std::move(child)));
}

}  // namespace zorva::ui
