#include "ui/toolkit/keys.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "ui/toolkit/canvas.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/surface.h"

namespace zorva::ui {

using namespace literals;

namespace {

class EscapeScopeNode final : public RenderNode {
 public:
  bool modal() const { return element().flag("modal"_kw); }
  void call() const { invoke(element().prop("on-escape"_kw)); }

 protected:
  // The handler changes neither layout nor painting.
  void mark_for_change(const Element&) override {}
};
const NodeKind<EscapeScopeNode> kEscapeScope("escape-scope");

std::unordered_map<const Surface*, KeyRouter*>& routers() {
  static std::unordered_map<const Surface*, KeyRouter*> map;
  return map;
}

InputNode* live(const std::weak_ptr<InputNode*>& h) {
  const auto p = h.lock();
  InputNode* n = p ? *p : nullptr;
  return n != nullptr && n->mounted() ? n : nullptr;
}

// What the keys reach in the tree, in order.
struct Reach {
  std::vector<InputNode*> stops;
  std::vector<EscapeScopeNode*> scopes;
};

void collect(RenderNode& n, Reach& out) {
  if (n.is_hidden()) return;
  auto* input = dynamic_cast<InputNode*>(&n);
  if (input != nullptr && input->takes_focus() && !n.size().isEmpty()) out.stops.push_back(input);
  if (auto* scope = dynamic_cast<EscapeScopeNode*>(&n)) out.scopes.push_back(scope);
  if (input != nullptr && input->shields_subtree()) return;
  for (std::size_t i = 0; i < n.child_count(); ++i) collect(n.child(i), out);
}

Reach reach(const Surface& surface) {
  Reach r;
  if (RenderNode* root = surface.root_node()) collect(*root, r);
  return r;
}

bool is_below(const RenderNode* n, const RenderNode* ancestor) {
  for (; n != nullptr; n = n->parent())
    if (n == ancestor) return true;
  return false;
}

// The last modal scope, or nullptr.
EscapeScopeNode* top_modal(const Reach& r) {
  for (auto it = r.scopes.rbegin(); it != r.scopes.rend(); ++it)
    if ((*it)->modal()) return *it;
  return nullptr;
}

// Child indices from the root down to `n`: comparing two gives their order in the tree.
std::vector<std::size_t> path_of(const RenderNode& n) {
  std::vector<std::size_t> path;
  for (const RenderNode* at = &n; at->parent() != nullptr; at = at->parent()) {
    const RenderNode& parent = *at->parent();
    for (std::size_t i = 0; i < parent.child_count(); ++i)
      if (&parent.child(i) == at) {
        path.push_back(i);
        break;
      }
  }
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace

Element escape_scope(Value on_escape, Element child, bool modal) {
  return Element(kEscapeScope, Value::map({{"on-escape"_kw, std::move(on_escape)}, {"modal"_kw, modal}}),
                 one_child(std::move(child)));
}

KeyRouter::KeyRouter(Surface& surface) : surface_(surface) { routers()[&surface_] = this; }

KeyRouter::~KeyRouter() {
  const auto it = routers().find(&surface_);
  if (it != routers().end() && it->second == this) routers().erase(it);
}

KeyRouter* KeyRouter::of(const Surface& surface) {
  const auto it = routers().find(&surface);
  return it == routers().end() ? nullptr : it->second;
}

std::vector<InputNode*> KeyRouter::stops() const {
  Reach r = reach(surface_);
  if (const EscapeScopeNode* modal = top_modal(r))
    std::erase_if(r.stops, [modal](const InputNode* n) { return !is_below(n, modal); });
  return r.stops;
}

InputNode* KeyRouter::focused() const { return shown_ ? live(focused_) : nullptr; }

bool KeyRouter::move_focus(bool forward) {
  const Reach r = reach(surface_);
  EscapeScopeNode* modal = top_modal(r);
  std::vector<InputNode*> order = r.stops;
  if (modal != nullptr) std::erase_if(order, [modal](const InputNode* n) { return !is_below(n, modal); });
  if (order.empty()) return false;

  // The stop the focus was last on, marked or not; one that left the tree leaves its place.
  InputNode* current = live(focused_);
  std::vector<std::size_t> from = current != nullptr ? path_of(*current) : where_;
  // Forward from a stop that left, the stop now in its place comes next.
  bool left = current == nullptr;
  // The modal scope Tab went into has closed: go on from the stop that opened it.
  if (!opener_.empty() && modal_.expired()) {
    if (current == nullptr) {
      from = opener_;
      left = false;
    }
    opener_.clear();
  }
  const bool inside = current != nullptr && modal != nullptr && is_below(current, modal);

  InputNode* next = nullptr;
  if (from.empty()) {
    next = forward ? order.front() : order.back();
  } else if (forward) {
    const auto it = std::find_if(order.begin(), order.end(), [&](InputNode* n) {
      const auto at = path_of(*n);
      return left ? at >= from : at > from;
    });
    next = it != order.end() ? *it : order.front();
  } else {
    const auto it = std::find_if(order.rbegin(), order.rend(), [&](InputNode* n) { return path_of(*n) < from; });
    next = it != order.rend() ? *it : order.back();
  }
  if (modal != nullptr && !inside && modal_.lock() != modal->presence().lock()) {
    opener_ = from;
    modal_ = modal->presence();
  }
  focus(*next);
  return true;
}

void KeyRouter::focus(InputNode& node) {
  reveal(node);
  set_focused(&node);
  if (node.focus_widget() != nullptr) {
    node.on_focus();
    return;
  }
  if (Canvas* c = Canvas::of(surface_)) c->setFocus(Qt::TabFocusReason);
}

void KeyRouter::set_focused(InputNode* node) {
  InputNode* before = focused();
  shown_ = node != nullptr;
  if (before == node) return;
  if (before != nullptr) before->mark_needs_paint();
  focused_ = node != nullptr ? node->handle() : std::weak_ptr<InputNode*>();
  if (node != nullptr) {
    where_ = path_of(*node);
    where_rect_ = node->window_rect();
    node->mark_needs_paint();
  }
}

void KeyRouter::after_frame() {
  if (!shown_ || live(focused_) != nullptr || where_rect_.isEmpty()) return;
  const auto same_place = [this](const InputNode* n) {
    const QRectF r = n->window_rect();
    return std::abs(r.left() - where_rect_.left()) < 1 && std::abs(r.top() - where_rect_.top()) < 1 &&
           std::abs(r.width() - where_rect_.width()) < 1 && std::abs(r.height() - where_rect_.height()) < 1;
  };
  for (InputNode* n : stops()) {
    if (n->focus_widget() != nullptr || !same_place(n)) continue;
    set_focused(n);
    return;
  }
  shown_ = false;
}

bool KeyRouter::activate() {
  InputNode* n = focused();
  if (n == nullptr || n->focus_widget() != nullptr || !n->takes_focus()) return false;
  n->on_activate();
  return true;
}

bool KeyRouter::escape() {
  const Reach r = reach(surface_);
  if (r.scopes.empty()) return false;
  r.scopes.back()->call();
  return true;
}

void KeyRouter::drop_mark() {
  InputNode* n = focused();
  if (n == nullptr || n->focus_widget() != nullptr) return;
  where_ = path_of(*n);
  shown_ = false;
  n->mark_needs_paint();
}

void KeyRouter::note_native_focus(InputNode& field) { set_focused(&field); }

bool KeyRouter::marks(const InputNode& node) const { return focused() == &node && node.focus_widget() == nullptr; }

void paint_focus_mark(PaintContext& ctx, const Theme& theme, const QPainterPath& shape) {
  if (shape.isEmpty() || theme.focus.width <= 0) return;
  PainterSave save(ctx.painter);
  ctx.painter.setRenderHint(QPainter::Antialiasing);
  // Stroked twice as wide and cut to the shape: the ring lies inside it, within the node's box.
  ctx.painter.setClipPath(shape, Qt::IntersectClip);
  ctx.painter.strokePath(shape, QPen(theme.focus.color, 2 * theme.focus.width));
}

}  // namespace zorva::ui
