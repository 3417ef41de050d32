/*
 * Moves the keyboard focus among the input nodes of a surface and passes Enter, Space and Escape
 * on to the tree. Queries walk the tree afresh through reach(), so stops are not cached.
 * set_focused() is where a new focus is recorded: a weak handle, the path in the tree, an identity
 * that can outlive the node, the enclosing scopes and the neighbours in Tab order. after_frame()
 * refreshes that record while the stop lives and, once it has gone, uses it to find where the
 * focus should go. shown_ tells a marked focus from one that is merely remembered, as after a
 * click.
 */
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

// A scope takes part in two ways: escape() and the modal limits find it by walking the tree, while
// the return of the focus on closing depends on the router having been told of its mount.
class EscapeScopeNode final : public RenderNode {
 public:
  bool modal() const { return element().flag("modal"_kw); }
  void call() const { invoke(element().prop("on-escape"_kw)); }

 protected:
  void did_mount() override {
    if (KeyRouter* keys = KeyRouter::of(*surface())) keys->scope_mounted(*this);
  }
  // The handler changes neither layout nor painting.
  void mark_for_change(const Element&) override {}
};
const NodeKind<EscapeScopeNode> kEscapeScope("escape-scope");

class FocusGroupNode final : public RenderNode {
 public:
  std::weak_ptr<InputNode*> last;  // the stop last focused in the group

 protected:
  void mark_for_change(const Element&) override {}
};
const NodeKind<FocusGroupNode> kFocusGroup("focus-group");

// Lets nodes and paint code reach the router from a surface alone. A surface has one entry, so a
// router constructed later for the same surface replaces the earlier one here.
std::unordered_map<const Surface*, KeyRouter*>& routers() {
  static std::unordered_map<const Surface*, KeyRouter*> map;
  return map;
}

// The node's destructor nulls the pointer behind the handle, so a destroyed node gives nullptr;
// one that still exists but is out of the tree is turned down by mounted().
InputNode* live(const std::weak_ptr<InputNode*>& h) {
  const auto p = h.lock();
  InputNode* n = p ? *p : nullptr;
  return n != nullptr && n->mounted() ? n : nullptr;
}

// What the keys reach in the tree, in order.
struct Reach {
  std::vector<InputNode*> stops;
  std::vector<FocusGroupNode*> groups;  // each stop's group, or nullptr
  std::vector<InputNode*> inputs;       // every input node the keys could reach, stops included
  std::vector<EscapeScopeNode*> scopes;
};

// Walks parents before children, so stops come out in path order, which move_focus() relies on. A
// hidden node ends the walk with its whole subtree, whereas one of empty size is merely left out
// itself and its children are still visited. stops and groups grow together and share indices.
void collect(RenderNode& n, Reach& out, FocusGroupNode* group) {
  if (n.is_hidden()) return;
  auto* input = dynamic_cast<InputNode*>(&n);
  if (input != nullptr && !n.size().isEmpty()) {
    out.inputs.push_back(input);
    if (input->takes_focus()) {
      out.stops.push_back(input);
      out.groups.push_back(group);
    }
  }
  if (auto* scope = dynamic_cast<EscapeScopeNode*>(&n)) out.scopes.push_back(scope);
  // Set after the node itself was recorded, so a group applies to the nodes below it, and a nested
  // group replaces the outer one for its own subtree.
  if (auto* g = dynamic_cast<FocusGroupNode*>(&n)) group = g;
  // A shielding node can itself be a stop; just what lies below it is out of reach.
  if (input != nullptr && input->shields_subtree()) return;
  for (std::size_t i = 0; i < n.child_count(); ++i) collect(n.child(i), out, group);
}

Reach reach(const Surface& surface) {
  Reach r;
  if (RenderNode* root = surface.root_node()) collect(*root, r, nullptr);
  return r;
}

// A node counts as below itself, and a null node is below nothing.
bool is_below(const RenderNode* n, const RenderNode* ancestor) {
  for (; n != nullptr; n = n->parent())
    if (n == ancestor) return true;
  return false;
}

FocusGroupNode* group_of(const RenderNode& n) {
  for (RenderNode* p = n.parent(); p != nullptr; p = p->parent())
    if (auto* g = dynamic_cast<FocusGroupNode*>(p)) return g;
  return nullptr;
}

// Whether `n` or a node above it, up to `top`, says it is selected (a semantics node's or a press
// area's :selected).
bool is_selected(const RenderNode& n, const RenderNode* top) {
  // The walk stops short of top, so a flag on the group itself does not make all its members look
  // selected.
  for (const RenderNode* p = &n; p != nullptr && p != top; p = p->parent())
    if (p->element().flag("selected"_kw)) return true;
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
  // The root has the empty path, and the second child of the root's first child has [0, 1].
  // Vectors compare element by element and a prefix sorts first, so a node comes before its
  // descendants and they before its next sibling.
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

// Describes a node so that a rebuilt one can be matched to it later: kind, key and index for the
// steps below the root, plus its rectangle in the window. The node handle is kept too, for when
// the same node is still there.
KeyRouter::Identity identity_of(InputNode& n, bool shown) {
  KeyRouter::Identity id;
  const std::vector<std::size_t> path = path_of(n);
  std::vector<const RenderNode*> chain;
  for (const RenderNode* at = &n; at->parent() != nullptr; at = at->parent()) chain.push_back(at);
  std::reverse(chain.begin(), chain.end());
  for (std::size_t i = 0; i < chain.size() && i < path.size(); ++i)
    id.steps.push_back({&chain[i]->element().kind(), chain[i]->element().key(), path[i]});
  id.rect = n.window_rect();
  id.shown = shown;
  id.node = n.handle();
  return id;
}

// The Tab order: the stops inside the top modal scope, each focus group standing as one stop
// (the focused stop where it is in the group).
std::vector<InputNode*> tab_order(const Reach& r, const InputNode* current) {
  const EscapeScopeNode* modal = top_modal(r);
  std::vector<InputNode*> order;
  std::vector<const FocusGroupNode*> placed;
  for (std::size_t i = 0; i < r.stops.size(); ++i) {
    InputNode* n = r.stops[i];
    if (modal != nullptr && !is_below(n, modal)) continue;
    FocusGroupNode* g = r.groups[i];
    if (g == nullptr) {
      order.push_back(n);
      continue;
    }
    if (std::find(placed.begin(), placed.end(), g) != placed.end()) continue;
    placed.push_back(g);
    std::vector<InputNode*> members;
    // The group takes the position of its first member; later members are skipped through placed.
    for (std::size_t j = i; j < r.stops.size(); ++j)
      if (r.groups[j] == g) members.push_back(r.stops[j]);
    const auto has = [&](const InputNode* m) {
      return m != nullptr && std::find(members.begin(), members.end(), m) != members.end();
    };
    // The entry is the current stop, else the one last focused there, else a selected one, else
    // the first. For stops A, group (B, C, D) and E, with C last focused and the focus on A, the
    // order is A, C, E. Keeping the current stop as the entry lets Tab leave the group in one
    // step.
    InputNode* entry = has(current) ? const_cast<InputNode*>(current) : nullptr;
    if (entry == nullptr && has(live(g->last))) entry = live(g->last);
    if (entry == nullptr) {
      const auto chosen =
          std::find_if(members.begin(), members.end(), [g](InputNode* m) { return is_selected(*m, g); });
      entry = chosen != members.end() ? *chosen : members.front();
    }
    order.push_back(entry);
  }
  return order;
}

// Tolerates less than one logical pixel of difference on each measure, so rounding in a new layout
// does not break the match.
bool same_place(const QRectF& a, const QRectF& b) {
  return std::abs(a.left() - b.left()) < 1 && std::abs(a.top() - b.top()) < 1 && std::abs(a.width() - b.width()) < 1 &&
         std::abs(a.height() - b.height()) < 1;
}

bool same_path(const std::vector<KeyRouter::Step>& a, const std::vector<KeyRouter::Step>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].key != b[i].key) return false;
    // The index counts just for steps without a key, so a keyed item that moved among its siblings
    // still matches.
    if (a[i].key.is_nil() && a[i].index != b[i].index) return false;
  }
  return true;
}

// How many of the keys along two paths agree, from the root down.
std::size_t shared_keys(const std::vector<KeyRouter::Step>& a, const std::vector<KeyRouter::Step>& b) {
  std::vector<const Value*> ka, kb;
  for (const auto& s : a)
    if (!s.key.is_nil()) ka.push_back(&s.key);
  for (const auto& s : b)
    if (!s.key.is_nil()) kb.push_back(&s.key);
  std::size_t n = 0;
  while (n < ka.size() && n < kb.size() && *ka[n] == *kb[n]) ++n;
  return n;
}

}  // namespace

Element escape_scope(Value on_escape, Element child, bool modal) {
  return Element(kEscapeScope, Value::map({{"on-escape"_kw, std::move(on_escape)}, {"modal"_kw, modal}}),
                 one_child(std::move(child)));
}

Element focus_group(Element child) { return Element(kFocusGroup, Value::map({}), one_child(std::move(child))); }

KeyRouter::KeyRouter(Surface& surface) : surface_(surface) { routers()[&surface_] = this; }

KeyRouter::~KeyRouter() {
  const auto it = routers().find(&surface_);
  // If another router has since registered for this surface, its entry must stay.
  if (it != routers().end() && it->second == this) routers().erase(it);
}

KeyRouter* KeyRouter::of(const Surface& surface) {
  const auto it = routers().find(&surface);
  return it == routers().end() ? nullptr : it->second;
}

std::vector<InputNode*> KeyRouter::stops() const {
  // Unlike tab_order(), this lists the members of a focus group one by one.
  Reach r = reach(surface_);
  if (const EscapeScopeNode* modal = top_modal(r))
    std::erase_if(r.stops, [modal](const InputNode* n) { return !is_below(n, modal); });
  return r.stops;
}

// Gives nullptr for a remembered but unmarked focus; code that needs the place regardless of the
// mark reads focused_ directly.
InputNode* KeyRouter::focused() const { return shown_ ? live(focused_) : nullptr; }

bool KeyRouter::move_focus(bool forward) {
  const Reach r = reach(surface_);
  // The stop the focus was last on, marked or not; one that left the tree leaves its place.
  InputNode* current = live(focused_);
  const std::vector<InputNode*> order = tab_order(r, current);
  if (order.empty()) return false;
  const EscapeScopeNode* modal = top_modal(r);
  // Outside the open modal scope, the focus goes in at its start.
  if (current != nullptr && modal != nullptr && !is_below(current, modal)) current = nullptr;
  // Three starting points: the live stop's path, an empty path to enter a modal scope from its end
  // or beginning, or the place recorded for a stop that has gone.
  const std::vector<std::size_t> from = current != nullptr ? path_of(*current)
                                        : modal != nullptr ? std::vector<std::size_t>()
                                                           : where_;
  // Forward from a stop that left, the stop now in its place comes next.
  const bool left = current == nullptr;

  InputNode* next = nullptr;
  if (from.empty()) {
    next = forward ? order.front() : order.back();
  } else if (forward) {
    // If the stop at [1] has left and another now sits at [1], the comparison with >= picks that
    // one, where > would skip it. When the starting path is that of a scope, its first inner stop
    // is next, since longer paths sort after their prefix. Past the last stop the search wraps to
    // the first.
    const auto it = std::find_if(order.begin(), order.end(), [&](InputNode* n) {
      const auto at = path_of(*n);
      return left ? at >= from : at > from;
    });
    next = it != order.end() ? *it : order.front();
  } else {
    const auto it = std::find_if(order.rbegin(), order.rend(), [&](InputNode* n) { return path_of(*n) < from; });
    next = it != order.rend() ? *it : order.back();
  }
  focus(*next);
  return true;
}

void KeyRouter::focus(InputNode& node) {
  reveal(node);
  set_focused(&node, true);
  // A stop with a native widget hands it Qt's focus. For the others the canvas takes it, so a text
  // field that held it stops receiving the keys.
  if (node.focus_widget() != nullptr) {
    node.on_focus();
    return;
  }
  if (Canvas* c = Canvas::of(surface_)) c->setFocus(Qt::TabFocusReason);
}

void KeyRouter::set_focused(InputNode* node, bool shown) {
  // Read before shown_ changes, because focused() depends on it; the old stop needs a repaint to
  // lose its mark.
  InputNode* before = focused();
  shown_ = node != nullptr && shown;
  // A focus set by any route ends a pending return to a scope's opener, so that return cannot pull
  // it away later.
  returning_.reset();
  lost_ = false;
  if (before != nullptr && before != node) before->mark_needs_paint();
  if (node == nullptr) {
    // where_ and identity_ are kept, so a following Tab still starts from the old place.
    focused_.reset();
    return;
  }
  // Compared before focused_ is overwritten. The neighbours and the history change just when the
  // focus moves to another stop; repeating the same stop merely refreshes its latest entry.
  const bool same = live(focused_) == node;
  focused_ = node->handle();
  if (FocusGroupNode* g = group_of(*node)) g->last = node->handle();
  where_ = path_of(*node);
  identity_ = identity_of(*node, shown_);
  inside_.clear();
  // Walking upwards and inserting at the front leaves the outermost scope first.
  for (RenderNode* p = node->parent(); p != nullptr; p = p->parent())
    if (dynamic_cast<EscapeScopeNode*>(p) != nullptr) inside_.insert(inside_.begin(), p->presence());
  node->mark_needs_paint();
  if (!same) {
    const Reach r = reach(surface_);
    const std::vector<InputNode*> order = tab_order(r, node);
    const auto at = std::find(order.begin(), order.end(), node);
    before_.reset();
    after_.reset();
    // Neighbours wrap round: with stops A, B, C and the focus on C, after_ is A and before_ is B.
    // A lone stop has none.
    if (at != order.end() && order.size() > 1) {
      after_ = (at + 1 != order.end() ? *(at + 1) : order.front())->handle();
      before_ = (at != order.begin() ? *(at - 1) : order.back())->handle();
    }
    recent_.push_back(identity_);
    if (recent_.size() > 4) recent_.erase(recent_.begin());
  } else if (!recent_.empty()) {
    recent_.back() = identity_;
  }
}

// Finds the node that stands for one that was rebuilt, from the surest match to the loosest: the
// same path, then the closest keyed relation, then the same rectangle. Candidates of the same kind
// come from inputs, not stops, so one that is disabled for the moment can still match. Nodes with
// a native widget are left out throughout.
InputNode* KeyRouter::successor(const Identity& id) const {
  if (id.steps.empty()) return nullptr;
  const Reach r = reach(surface_);
  const void* kind = id.steps.back().kind;
  std::vector<InputNode*> alike;
  for (InputNode* n : r.inputs)
    if (&n->element().kind() == kind && n->focus_widget() == nullptr) alike.push_back(n);
  std::vector<Identity> ids;
  for (InputNode* n : alike) ids.push_back(identity_of(*n, false));
  for (std::size_t i = 0; i < alike.size(); ++i)
    if (same_path(ids[i].steps, id.steps)) return alike[i];
  // The one under the same keyed item: the most keys in common, alone.
  std::size_t best = 0, count = 0;
  InputNode* keyed = nullptr;
  for (std::size_t i = 0; i < alike.size(); ++i) {
    const std::size_t k = shared_keys(ids[i].steps, id.steps);
    // A better match restarts the count, and the next line then counts it. Shared keys of 1, 2, 1
    // give the second node with a count of 1; 1, 2, 2 give a count of 2, an ambiguous result that
    // is dropped. With no key in common, best stays 0 and nothing is chosen.
    if (k > best) best = k, count = 0, keyed = alike[i];
    if (k == best) ++count;
  }
  if (best > 0 && count == 1) return keyed;
  // In its place: one of its kind (taking no press for now, a choice being sent), else any stop.
  for (InputNode* n : alike)
    if (same_place(n->window_rect(), id.rect)) return n;
  for (InputNode* n : r.stops)
    if (n->focus_widget() == nullptr && same_place(n->window_rect(), id.rect)) return n;
  return nullptr;
}

// A marked focus goes through focus() with its reveal and Qt focus; an unmarked one is just
// recorded, so nothing visible changes.
void KeyRouter::take_back(InputNode& node, bool shown) {
  if (shown) {
    focus(node);
    return;
  }
  set_focused(&node, false);
}

// Merely queued during the mount; after_frame() works out the opener once the frame's tree is in
// place.
void KeyRouter::scope_mounted(RenderNode& scope) { mounted_scopes_.push_back(scope.presence()); }

// Runs in a fixed order: refresh the record of a live stop, note the scopes that opened, settle
// those that closed, then recover a focus whose stop has gone. The first steps run even when the
// stop is alive, as openers have to be known before their scope closes.
void KeyRouter::after_frame() {
  InputNode* current = live(focused_);
  // Refreshing here means that when the stop vanishes, the record describes it as of the last
  // frame in which it was alive.
  if (current != nullptr) {
    identity_ = identity_of(*current, shown_);
    if (!recent_.empty() && live(recent_.back().node) == current) recent_.back() = identity_;
    where_ = path_of(*current);
  }

  // Scopes that opened: the stop the focus was on before, outside them.
  RenderNode* opened_now = nullptr;
  for (const auto& presence : std::exchange(mounted_scopes_, {})) {
    auto held = presence.lock();
    if (!held) continue;
    RenderNode* scope = nullptr;
    // Scopes are matched by their presence token. One that cannot be reached now, being hidden or
    // shielded, is dropped and not queued again.
    for (EscapeScopeNode* s : reach(surface_).scopes)
      if (s->presence().lock() == held) scope = s;
    if (scope == nullptr) continue;
    opened_now = scope;
    // From the newest entry back, takes the first stop that is gone or lies outside the scope. A
    // gone one counts too, since successor() may find its replacement when the scope closes.
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
      InputNode* n = live(it->node);
      if (n == nullptr || !is_below(n, scope)) {
        opened_.push_back({presence, *it});
        break;
      }
    }
    // The focus left a frame or more before (a view built in steps): Tab goes into this one too.
    if (current == nullptr && lost_ && !returning_) {
      where_ = path_of(*scope);
      inside_ = {scope->presence()};
    }
  }
  // Scopes that closed with the focus inside: their openers take it back; of several closing at
  // once (a guard and the view it guarded), the outermost's, which opened first.
  bool returned = false;
  for (auto it = opened_.begin(); it != opened_.end();) {
    if (!it->scope.expired()) {
      ++it;
      continue;
    }
    // An expired weak pointer cannot be locked for comparison, but owner_before still works:
    // neither sorting before the other means they share the same owner.
    const bool held = std::any_of(inside_.begin(), inside_.end(), [&](const std::weak_ptr<const void>& s) {
      return !s.owner_before(it->scope) && !it->scope.owner_before(s);
    });
    if (held && current == nullptr && !returned) {
      returned = true;
      returning_ = it->opener;
      returning_until_ = async::Loop::current().now() + kReturnWindow;
      lost_ = false;
    }
    // A closed scope's record goes whether or not it gave the focus back.
    it = opened_.erase(it);
  }
  // Once the stop is gone this is skipped, so inside_ keeps the scopes it was last in, which the
  // closing check above compares.
  if (current != nullptr) {
    inside_.clear();
    for (RenderNode* p = current->parent(); p != nullptr; p = p->parent())
      if (dynamic_cast<EscapeScopeNode*>(p) != nullptr) inside_.insert(inside_.begin(), p->presence());
    return;
  }

  // Tried again on each frame until the deadline, because the opener may be rebuilt some frames
  // after the scope closes. Success clears returning_ through set_focused(). On a timeout lost_ is
  // still false, so the next frame goes on to the steps below.
  if (returning_) {
    if (async::Loop::current().now() > returning_until_) {
      returning_.reset();
    } else if (InputNode* back = live(returning_->node) ? live(returning_->node) : successor(*returning_)) {
      const bool shown = returning_->shown;
      take_back(*back, shown);
    }
    return;
  }
  // lost_ limits the recovery below to one frame per loss; without it, a later unrelated node
  // could draw the focus to itself.
  if (lost_ || identity_.steps.empty()) return;
  lost_ = true;
  // It left for a view or popup that opened in its place: Tab goes into that, and Escape from it
  // comes back.
  if (opened_now != nullptr) {
    // The scope's path sorts just before its contents, and listing it in inside_ makes its closing
    // count as closing with the focus inside.
    where_ = path_of(*opened_now);
    inside_ = {opened_now->presence()};
    if (shown_) shown_ = false;
    return;
  }
  // The replacement takes over the record and the mark without a reveal or a change of Qt's focus.
  if (InputNode* next = successor(identity_)) {
    set_focused(next, shown_);
    return;
  }
  // Falls back on the neighbours noted when the focus arrived, the following one first, and just
  // for a marked focus. An unmarked one stays at its recorded place until the next Tab.
  InputNode* neighbour = live(after_) ? live(after_) : live(before_);
  if (shown_ && neighbour != nullptr) {
    focus(*neighbour);
    return;
  }
  if (shown_) {
    shown_ = false;
    lost_ = true;
  }
}

bool KeyRouter::activate() {
  InputNode* n = focused();
  // takes_focus() is asked again because a stop may have turned inert since it got the focus, as
  // an ink well does when it loses :on-tap.
  if (n == nullptr || n->focus_widget() != nullptr || !n->takes_focus()) return false;
  n->on_activate();
  return true;
}

bool KeyRouter::escape() {
  const Reach r = reach(surface_);
  if (r.scopes.empty()) return false;
  // The last scope in tree order is the innermost of nested ones and the later of siblings, modal
  // or not. The handler may rebuild the tree, so nothing from r is used after it.
  r.scopes.back()->call();
  return true;
}

bool KeyRouter::move_in_group(Arrow arrow) {
  // Reads the remembered stop even when it is unmarked, so arrows work after a click.
  InputNode* current = live(focused_);
  if (current == nullptr || current->focus_widget() != nullptr) return false;
  FocusGroupNode* g = group_of(*current);
  if (g == nullptr) return false;
  const Reach r = reach(surface_);
  std::vector<InputNode*> members;
  for (std::size_t i = 0; i < r.stops.size(); ++i)
    if (r.groups[i] == g) members.push_back(r.stops[i]);
  const auto at = std::find(members.begin(), members.end(), current);
  const QRectF from = current->window_rect();
  InputNode* next = nullptr;
  double best = kInfinity;
  const bool across = arrow == Arrow::left || arrow == Arrow::right;
  for (InputNode* m : members) {
    if (m == current) continue;
    const QRectF to = m->window_rect();
    const QPointF d = to.center() - from.center();
    // Infinity means the member does not lie in the arrow's direction. Up and down weigh the
    // vertical distance by 10000: a stop 40 below and 300 aside scores 400300 and beats one 80
    // straight below at 800000. On a tie the earlier member stays.
    double score = kInfinity;
    if (across) {
      const bool same_row = to.top() < from.bottom() && to.bottom() > from.top();
      if (same_row && (arrow == Arrow::left ? d.x() < 0 : d.x() > 0)) score = std::abs(d.x());
    } else if (arrow == Arrow::up ? to.bottom() <= from.center().y() : to.top() >= from.center().y()) {
      // The nearest row first, then the nearest in it.
      score = std::abs(d.y()) * 1e4 + std::abs(d.x());
    }
    if (score < best) best = score, next = m;
  }
  // Beyond the end of a row: the stop before or after it (a grid's next row).
  if (next == nullptr && across && at != members.end()) {
    if (arrow == Arrow::right && at + 1 != members.end()) next = *(at + 1);
    if (arrow == Arrow::left && at != members.begin()) next = *(at - 1);
  }
  // With nowhere to go, an unmarked focus at least becomes visible. The key counts as handled
  // either way, so it does not act outside the group.
  if (next != nullptr)
    focus(*next);
  else if (!shown_)
    focus(*current);
  return true;
}

void KeyRouter::pointer_pressed(QPointF window_point) {
  InputNode* pressed = nullptr;
  for (RenderNode* n : surface_.hit_test(window_point)) {
    auto* input = dynamic_cast<InputNode*>(n);
    if (input != nullptr && input->takes_focus()) {
      pressed = input;
      break;
    }
  }
  InputNode* n = focused();
  if (pressed != nullptr && pressed->focus_widget() == nullptr) {
    // A click puts the focus on the stop without the mark, so Tab and the arrows carry on from
    // there.
    set_focused(pressed, false);
    if (n != nullptr && n != pressed) n->mark_needs_paint();
    return;
  }
  // A press away from such stops hides the mark but keeps focused_, so the next Tab continues from
  // the same place. A focus on a native widget is left alone.
  if (n == nullptr || n->focus_widget() != nullptr) return;
  where_ = path_of(*n);
  shown_ = false;
  n->mark_needs_paint();
}

void KeyRouter::note_native_focus(InputNode& field) { set_focused(&field, true); }

// A stop with a native widget can be the focus but gets no mark from here.
bool KeyRouter::marks(const InputNode& node) const { return focused() == &node && node.focus_widget() == nullptr; }

void paint_box_focus_mark(PaintContext& ctx, InputNode& node, double radius) {
  const KeyRouter* keys = node.surface() != nullptr ? KeyRouter::of(*node.surface()) : nullptr;
  if (keys == nullptr || !keys->marks(node)) return;
  QPainterPath shape;
  shape.addRoundedRect(QRectF(QPointF(), node.size()), radius, radius);
  paint_focus_mark(ctx, node.theme(), shape);
}

void paint_focus_mark(PaintContext& ctx, const Theme& theme, const QPainterPath& shape) {
  const FocusTheme& f = theme.focus;
  if (shape.isEmpty() || f.width <= 0) return;
  PainterSave save(ctx.painter);
  ctx.painter.setRenderHint(QPainter::Antialiasing);
  // Each stroke is twice as wide as the band it leaves and cut to the shape, so the rings lie
  // inside it, within the node's box: dark, light, dark from the edge in.
  ctx.painter.setClipPath(shape, Qt::IntersectClip);
  const double outer = f.edge_width, inner = f.edge_width + f.width;
  // With edge_width 1 and width 2, the pens are 8, 6 and 2 wide and half of each survives the
  // clip: 4, 3 and 1 pixels inwards. Painted in this order they leave edge colour from 0 to 1, the
  // focus colour from 1 to 3 and edge colour from 3 to 4; another order would cover the narrower
  // rings.
  ctx.painter.strokePath(shape, QPen(f.edge_color, 2 * (inner + f.edge_width)));
  ctx.painter.strokePath(shape, QPen(f.color, 2 * inner));
  ctx.painter.strokePath(shape, QPen(f.edge_color, 2 * outer));
}

}  // namespace zorva::ui
