/*
 * Keeps a tree of mounted nodes in step with the elements it is given, and lays it out, paints it
 * and hit-tests it. An update swaps the element in and rebuilds, the rebuild matches new elements
 * against old children, and each match is updated in turn, so changes travel downwards. Requests
 * travel the other way: a node sets its own flag and the surface schedules the work. Code that can
 * throw runs inside its node's own try block, and the failure flags set there make later passes
 * skip that subtree.
 */
#include "ui/toolkit/render_node.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "core/best_effort.h"
#include "core/log.h"
#include "ui/toolkit/surface.h"

namespace zorva::ui {

using namespace literals;

namespace {

// Hands a removed child over to its end: parked by the surface when it has a global key (it may
// reappear elsewhere in this frame), unmounted otherwise.
void discard(Surface& surface, std::unique_ptr<RenderNode> node) {
  if (!node) return;
  if (is_global_key(node->element().key())) {
    surface.park(std::move(node));
    return;
  }
  node->unmount();
}

// Children are left out of the comparison: an element that differs only in its children needs a
// rebuild, but its own properties give no reason for a new layout or paint.
bool same_props(const Element& a, const Element& b) {
  return a.same(b) || (a.kind_name() == b.kind_name() && a.key() == b.key() && a.props() == b.props());
}

}  // namespace

RenderNode::~RenderNode() = default;

// The search starts at this node, so a scope names the keys of its direct children too. The
// nearest scope that answers wins; without one the key stands for itself.
Value RenderNode::global_id_for(const Value& key) {
  for (RenderNode* n = this; n != nullptr; n = n->parent_) {
    Value scoped = n->scoped_global_key(key);
    if (!scoped.is_nil()) return scoped;
  }
  return key;
}

// --- the build context ------------------------------------------------------------------

const Theme& RenderNode::theme() {
  static const Theme standard;
  if (surface_ == nullptr) return standard;  // a node that has left the tree sees the defaults
  // The walk starts at the parent, so a theme scope that reads the theme gets the one around it,
  // not its own.
  for (RenderNode* n = parent_; n != nullptr; n = n->parent_) {
    if (const Theme* t = n->provided_theme()) {
      // A node is registered with one scope at a time. Repeated reads from the same scope skip
      // this, and a nearer scope replaces the earlier registration.
      if (theme_source_ != n) {
        drop_dependency();
        theme_source_ = n;
        n->theme_dependents_.insert(this);
      }
      return *t;
    }
  }
  surface_->add_context_dependent(this);
  return surface_->theme();
}

const Media& RenderNode::media() {
  static const Media standard;
  if (surface_ == nullptr) return standard;
  surface_->add_context_dependent(this);
  return surface_->media();
}

void RenderNode::drop_dependency() {
  if (theme_source_ != nullptr) theme_source_->theme_dependents_.erase(this);
  theme_source_ = nullptr;
}

void RenderNode::notify_theme_dependents() {
  // Readers below this scope are built in this frame's build, which has not reached them yet.
  for (RenderNode* n : theme_dependents_) {
    // A reader that is already marked has its build coming, so it is not queued a second time.
    if (n->needs_build_) continue;
    n->needs_build_ = true;
    surface_->schedule_build(n, true);
  }
}

void RenderNode::mark_needs_build() {
  // The flag doubles as a queue guard: several requests before the build lead to one scheduled
  // build.
  if (surface_ == nullptr || needs_build_) return;
  needs_build_ = true;
  surface_->schedule_build(this);
}

void RenderNode::mark_needs_layout() {
  if (surface_ == nullptr) return;
  // The walk stops at the first marked node and relies on that node's ancestors being marked
  // already.
  for (RenderNode* n = this; n != nullptr && !n->needs_layout_; n = n->parent_) n->needs_layout_ = true;
  surface_->schedule_layout();
}

void RenderNode::mark_needs_paint() {
  if (surface_ == nullptr || needs_paint_) return;
  needs_paint_ = true;
  surface_->schedule_paint(this);
}

// --- geometry -------------------------------------------------------------------------------

QTransform RenderNode::window_transform() const {
  // Each step appends the parent's mapping on the right, which QTransform applies last. With plain
  // offsets, a node at (5, 0) in a parent at (10, 20) under the root ends up at (15, 20). The
  // root's own offset is not part of the result.
  QTransform t;
  for (const RenderNode* n = this; n->parent_ != nullptr; n = n->parent_) t = t * n->parent_->child_transform(*n);
  return t;
}

QRectF RenderNode::window_rect() const { return window_transform().mapRect(QRectF(QPointF(), size_)); }

bool RenderNode::is_hidden() const {
  for (const RenderNode* n = this; n != nullptr; n = n->parent_)
    if (n->is_offstage()) return true;
  return false;
}

QRectF RenderNode::local_paint_bounds() const { return paint_extent() | local_bounds_; }

// A clipping node answers with its own extent and does not visit its children, since nothing of
// theirs can show outside it.
QRectF RenderNode::subtree_extent() const {
  QRectF r = paint_extent();
  if (clips_children()) return r;
  for (const auto& c : children_)
    if (!c->is_offstage()) r |= child_transform(*c).mapRect(c->subtree_extent());
  return r;
}

QRegion RenderNode::painted_region() const {
  // This huge rectangle stands for no clipping, and each clipping ancestor narrows it to its own
  // window box.
  QRectF clip(-1e7, -1e7, 2e7, 2e7);
  for (const RenderNode* n = parent_; n != nullptr; n = n->parent_)
    if (n->clips_children()) clip &= n->window_rect();
  QRegion r;
  if (!is_hidden()) collect_painted(r, window_transform(), clip);
  return r;
}

void RenderNode::collect_painted(QRegion& out, const QTransform& to_window, const QRectF& clip) const {
  if (is_offstage() || build_failed_ || layout_failed_ || paint_failed_) return;
  const QRectF box = to_window.mapRect(QRectF(QPointF(), size_));
  // The node's box counts here, not its paint extent, so a shadow adds nothing. Rounding goes
  // outwards: an edge from 0.5 to 10.2 covers pixels 0 to 11.
  if (paints_self()) out |= (box & clip).toAlignedRect();
  const QRectF inner = clips_children() ? clip & box : clip;
  if (inner.isEmpty()) return;
  for (const auto& c : children_) c->collect_painted(out, child_transform(*c) * to_window, inner);
}

QTransform RenderNode::child_transform(const RenderNode& child) const {
  return QTransform::fromTranslate(child.offset_.x(), child.offset_.y());
}

// --- layout ------------------------------------------------------------------------------------

QSizeF RenderNode::run_layout(Constraints c) {
  if (!c.normalize()) report_fault("bad constraints", "NaN, infinite or negative constraints were repaired");
  // A new node cannot leave here, because it starts marked and with constraints that match no real
  // ones.
  if (!needs_layout_ && c == constraints_) return size_;
  constraints_ = c;
  // The smallest allowed size is the fallback for a failed build, which skips perform_layout()
  // altogether, and for a layout that throws.
  QSizeF s = c.smallest();
  if (!build_failed_) {
    try {
      s = perform_layout(c);
      layout_failed_ = false;
    } catch (...) {
      report_fault("layout failed", log::describe(std::current_exception()));
      layout_failed_ = true;
      s = c.smallest();
    }
  }
  if (!is_valid_extent(s.width()) || !is_valid_extent(s.height())) {
    report_fault("bad size", std::isinf(s.width()) || std::isinf(s.height())
                                 ? "an unbounded constraint reached a node that needs a bound"
                                 : "NaN or negative size");
    // Each axis is repaired on its own: an infinite width with a height of 20 becomes 0 by 20, and
    // constrain() then brings that into the allowed range.
    s = QSizeF(is_valid_extent(s.width()) ? s.width() : 0, is_valid_extent(s.height()) ? s.height() : 0);
  }
  s = c.constrain(s);
  if (s != size_) mark_needs_paint();
  size_ = s;
  // The mark is cleared after a failed layout too, so the node is tried again only once it is
  // marked or gets different constraints, not on every pass.
  needs_layout_ = false;
  return s;
}

QSizeF RenderNode::dry_layout(Constraints c) {
  c.normalize();
  try {
    // Nothing is stored in the node here, so a parent can try several constraints before the real
    // layout. An invalid result falls through to the smallest size without a log line.
    const QSizeF s = c.constrain(compute_dry_layout(c));
    if (is_valid_extent(s.width()) && is_valid_extent(s.height())) return s;
  } catch (...) {
    report_fault("dry layout failed", log::describe(std::current_exception()));
  }
  return c.smallest();
}

double RenderNode::max_intrinsic_width(double height) {
  const double v = compute_max_intrinsic_width(height);
  return is_valid_extent(v) ? v : 0;
}
double RenderNode::max_intrinsic_height(double width) {
  const double v = compute_max_intrinsic_height(width);
  return is_valid_extent(v) ? v : 0;
}
double RenderNode::min_intrinsic_width(double height) {
  const double v = compute_min_intrinsic_width(height);
  return is_valid_extent(v) ? v : 0;
}

// Only the first child is laid out and placed; a node with several children needs its own
// override. The child's size becomes the node's size.
QSizeF RenderNode::perform_layout(const Constraints& c) {
  RenderNode* child = first_child();
  if (child == nullptr) return c.smallest();
  const QSizeF s = child->run_layout(c);
  place(*child, QPointF());
  return s;
}

QSizeF RenderNode::compute_dry_layout(const Constraints& c) {
  RenderNode* child = first_child();
  return child ? child->dry_layout(c) : c.smallest();
}

double RenderNode::compute_max_intrinsic_width(double height) {
  double w = 0;
  // The largest child decides, as if the children lay on top of each other: widths of 40 and 70
  // give 70, and no children give 0.
  for (auto& c : children_) w = std::max(w, c->max_intrinsic_width(height));
  return w;
}
double RenderNode::compute_max_intrinsic_height(double width) {
  double h = 0;
  for (auto& c : children_) h = std::max(h, c->max_intrinsic_height(width));
  return h;
}
double RenderNode::compute_min_intrinsic_width(double height) {
  double w = 0;
  for (auto& c : children_) w = std::max(w, c->min_intrinsic_width(height));
  return w;
}

void RenderNode::place(RenderNode& child, QPointF offset) {
  // A child that stays in place causes no damage. A move asks for paint only, since the child's
  // size does not depend on its position.
  if (child.offset_ == offset) return;
  child.mark_needs_paint();  // damages where it was; the paint pass adds where it is now
  child.offset_ = offset;
}

double RenderNode::checked_extent(double v, std::string_view what) {
  if (is_valid_extent(v)) return v;
  report_fault("bad size", std::string(what) + " is NaN, infinite or negative");
  return 0;
}

// --- painting and hit testing -----------------------------------------------------------------

void RenderNode::paint_node(PaintContext& ctx) {
  if (build_failed_ || layout_failed_ || paint_failed_ || is_offstage()) {
    // Empty bounds make the parent leave this node out when it gathers the bounds of its children.
    window_bounds_ = QRectF();
    return;
  }
  const QTransform& at = ctx.painter.worldTransform();
  const QRectF reach = at.mapRect(local_paint_bounds());
  // The test covers the last painted bounds as well as the current extent, with one pixel to spare
  // on each side: a reach from 10.2 to 20.7 is tested as 9 to 22. A node that is skipped keeps the
  // bounds of its last paint.
  if (!ctx.damage.intersects(reach.toAlignedRect().adjusted(-1, -1, 1, 1))) return;
  if (surface_ != nullptr && surface_->takes_under_layer(this)) surface_->take_under_layer(ctx);
  // Reset before painting, because only the default paint() sets it; an override that does not
  // call that version leaves it false.
  paints_only_children_ = false;
  try {
    paint(ctx);
  } catch (...) {
    report_fault("paint failed", log::describe(std::current_exception()));
    // From the next pass on the node returns early, until update() clears the flag and gives the
    // new element a fresh try.
    paint_failed_ = true;
  }
  QRectF bounds = paint_extent();
  if (!clips_children()) {
    // This runs after paint(), when the children reached by this pass have refreshed their own
    // bounds. It makes local_bounds_ cover overhanging descendants, so damage there still reaches
    // them.
    for (auto& c : children_)
      if (!c->window_bounds_.isEmpty()) bounds |= child_transform(*c).mapRect(c->local_bounds_ | c->paint_extent());
  }
  local_bounds_ = bounds;
  window_bounds_ = at.mapRect(bounds);
}

void RenderNode::paint(PaintContext& ctx) {
  paints_only_children_ = true;
  paint_children(ctx);
}

void RenderNode::paint_child(PaintContext& ctx, RenderNode& child) {
  const QTransform saved = ctx.painter.worldTransform();
  // The child's mapping stands on the left, so it applies before the parent's. The saved transform
  // is put back afterwards because the next sibling and this node's bounds start from this node's
  // origin.
  ctx.painter.setWorldTransform(child_transform(child) * saved);
  child.paint_node(ctx);
  ctx.painter.setWorldTransform(saved);
}

void RenderNode::paint_children(PaintContext& ctx) {
  for (auto& c : children_) paint_child(ctx, *c);
}

bool RenderNode::hit_test(std::vector<RenderNode*>& path, QPointF local) {
  if (build_failed_ || layout_failed_ || is_offstage()) return false;
  if (hit_test_within_bounds() && !QRectF(QPointF(), size_).contains(local)) return false;
  // Children are asked first and the node is appended after them, which gives the innermost-first
  // order. The node's own test is skipped once a child is hit.
  const bool hit = hit_test_children(path, local) || hit_test_self(local);
  if (hit) path.push_back(this);
  return hit;
}

bool RenderNode::hit_test_children(std::vector<RenderNode*>& path, QPointF local) {
  // Later children are painted over earlier ones, so the search runs backwards and stops at the
  // topmost hit. A child whose transform has no inverse, such as a scale to zero, has no local
  // point to test and is passed over.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    bool invertible = false;
    const QTransform inv = child_transform(**it).inverted(&invertible);
    if (invertible && (*it)->hit_test(path, inv.map(local))) return true;
  }
  return false;
}

// --- life ----------------------------------------------------------------------------------------

void RenderNode::set_depth_from_parent() {
  depth_ = parent_ ? parent_->depth_ + 1 : 0;
  for (auto& c : children_) c->set_depth_from_parent();
}

void RenderNode::mount(Surface& surface, RenderNode* parent, Element e) {
  surface_ = &surface;
  parent_ = parent;
  depth_ = parent ? parent->depth_ + 1 : 0;
  element_ = std::move(e);
  if (is_global_key(element_.key())) {
    // The parent is asked rather than this node, so a scope with a global key of its own does not
    // name itself.
    global_id_ = parent != nullptr ? parent->global_id_for(element_.key()) : element_.key();
    surface.register_global(global_id_, this);
  }
  needs_layout_ = true;
  mark_needs_paint();
  try {
    async::SettingsScope scope(element_.settings());
    did_mount();
  } catch (...) {
    report_fault("mount failed", log::describe(std::current_exception()));
    // Besides hiding the node, this flag makes the next update() rebuild even if should_rebuild()
    // says no, which gives the node a way back.
    build_failed_ = true;
    return;
  }
  needs_build_ = true;
  // Building at once mounts the whole subtree, depth first, before mount() returns.
  rebuild_if_needed();
}

void RenderNode::update(Element e) {
  // The very same element means nothing below can differ on its account, so the subtree is not
  // visited.
  if (e.same(element_)) return;
  Element old = std::move(element_);
  element_ = std::move(e);
  paint_failed_ = false;
  try {
    async::SettingsScope scope(element_.settings());
    did_update(old);
  } catch (...) {
    report_fault("update failed", log::describe(std::current_exception()));
  }
  // This comes after did_update(), so an override of mark_for_change() sees whatever that hook has
  // already brought up to date.
  if (!same_props(old, element_)) mark_for_change(old);
  bool rebuild = true;
  try {
    rebuild = should_rebuild(old);
  } catch (...) {
    best_effort::gave_up("the node's rebuild check", "a rebuild is always right, only slower",
                         std::current_exception());
  }
  if (rebuild || build_failed_) {
    needs_build_ = true;
    rebuild_if_needed();
  }
}

void RenderNode::mark_for_change(const Element& /*old*/) {
  mark_needs_layout();
  mark_needs_paint();
}

void RenderNode::rebuild_if_needed() {
  if (!needs_build_ || surface_ == nullptr) return;
  // Cleared before the build, so a request made while building finds the flag down and is
  // scheduled instead of being lost.
  needs_build_ = false;
  surface_->count_build();
  try {
    async::SettingsScope scope(element_.settings());
    perform_build();
    if (build_failed_) {
      // The failed node took only its smallest size, so a successful build needs a new layout even
      // if its children come out unchanged.
      build_failed_ = false;
      mark_needs_layout();
    }
    clear_fault();
  } catch (...) {
    report_fault("build failed", log::describe(std::current_exception()));
    build_failed_ = true;
    try {
      // An empty list removes the children of the previous build as well as those a half-finished
      // one has added.
      update_children({});
    } catch (...) {
      // The build's own fault is already reported, and a child that fails while leaving reports
      // its own; the node shows its fault either way.
    }
    mark_needs_layout();
    mark_needs_paint();
  }
}

void RenderNode::unmount() {
  unmount_subtree();
  // The node is destroyed by its owner (the caller's unique_ptr).
}

void RenderNode::unmount_subtree() {
  if (surface_ == nullptr) return;
  Surface& surface = *surface_;
  // The old bounds are damaged first, so the area the node leaves gets repainted.
  surface.add_damage(window_bounds_);
  for (auto& c : children_) c->unmount_subtree();
  try {
    async::SettingsScope scope(element_.settings());
    // The hook runs after the children have left but while surface() and parent() are still set,
    // so it can use both.
    will_unmount();
  } catch (...) {
    report_fault("unmount failed", log::describe(std::current_exception()));
  }
  surface.stop_tickers_of(this);
  surface.forget(this);
  if (!global_id_.is_nil()) surface.unregister_global(global_id_, this);
  drop_dependency();
  // Readers still registered here would otherwise keep a pointer to a node about to be destroyed,
  // and drop_dependency() would later follow it.
  for (RenderNode* d : theme_dependents_) d->theme_source_ = nullptr;
  theme_dependents_.clear();
  presence_.reset();
  // With no surface the mark functions do nothing, and a second unmount returns at once.
  surface_ = nullptr;
  parent_ = nullptr;
}

std::weak_ptr<const void> RenderNode::presence() {
  if (surface_ == nullptr) return {};
  // The stored number has no meaning; only the lifetime counts, and unmounting ends it by
  // resetting the pointer.
  if (!presence_) presence_ = std::make_shared<const int>(0);
  return presence_;
}

void RenderNode::report_fault(std::string_view what, std::string_view message) {
  // One flag serves every kind of fault, so a layout fault that follows a logged build fault stays
  // silent until clear_fault().
  if (fault_logged_) return;
  fault_logged_ = true;
  log::line(std::string("[UI] ") + std::string(what),
            Value::map({{"element"_kw, element_.kind_name()},
                        {"key"_kw, is_global_key(element_.key()) ? Value("global") : element_.key()},
                        {"error"_kw, Value(message)}}));
}

// --- children ---------------------------------------------------------------------------------

void RenderNode::perform_build() { update_children(element_.children()); }

void RenderNode::update_child(const Element& e) {
  if (e.is_empty()) {
    update_children({});
    return;
  }
  update_children(std::vector<Element>{e});
}

void RenderNode::adopt(std::unique_ptr<RenderNode> child, std::size_t index) {
  child->parent_ = this;
  // The depth is refreshed through the whole subtree, so the walk is made only when the level
  // differs, as when a global key moves a node from depth 3 to depth 5.
  if (child->depth_ != depth_ + 1) child->set_depth_from_parent();
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(std::min(index, children_.size())),
                   std::move(child));
}

std::unique_ptr<RenderNode> RenderNode::take_from_old(RenderNode* node) {
  // The slot is emptied but not erased, because update_children() holds indices into this list
  // while it matches.
  for (auto& slot : old_children_)
    if (slot.get() == node) return std::move(slot);
  return nullptr;
}

std::unique_ptr<RenderNode> RenderNode::release_child(RenderNode* child) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->get() == child) {
      std::unique_ptr<RenderNode> out = std::move(*it);
      children_.erase(it);
      out->parent_ = nullptr;
      mark_needs_layout();
      mark_needs_paint();
      return out;
    }
  }
  // This covers a request that arrives while update_children() is matching, when the child sits in
  // the old list instead of the current one.
  if (std::unique_ptr<RenderNode> out = take_from_old(child)) {
    out->parent_ = nullptr;
    return out;
  }
  return nullptr;
}

void RenderNode::update_children(const std::vector<Element>& elements) {
  old_children_ = std::move(children_);
  children_.clear();
  children_.reserve(elements.size());

  // Old children by key (keyed ones) and by kind in order (the others).
  std::unordered_map<Value, std::size_t> keyed;
  std::unordered_map<const ElementKind*, std::vector<std::size_t>> unkeyed;
  for (std::size_t i = 0; i < old_children_.size(); ++i) {
    const Element& e = old_children_[i]->element();
    // Nodes with global keys are found through the surface's registry, so they take no part in
    // matching by key or position.
    if (is_global_key(e.key())) continue;
    // When old siblings share a key, emplace() keeps the first; the others find no match and are
    // discarded.
    if (!e.key().is_nil())
      keyed.emplace(e.key(), i);
    else
      unkeyed[&e.kind()].push_back(i);
  }
  std::unordered_map<const ElementKind*, std::size_t> unkeyed_next;

  bool changed = elements.size() != old_children_.size();
  std::vector<Value> global_keys_here;
  for (const Element& e : elements) {
    if (e.is_empty()) {
      changed = true;
      continue;
    }
    std::unique_ptr<RenderNode> node;
    const Value& key = e.key();
    if (is_global_key(key)) {
      const Value id = global_id_for(key);
      // A second use of an id within this list is caught here; for the rest the surface decides
      // whether this parent may have it.
      const bool repeated = std::find(global_keys_here.begin(), global_keys_here.end(), id) != global_keys_here.end();
      global_keys_here.push_back(id);
      if (repeated || !surface_->claim_global(id, this)) {
        report_fault("duplicate global key", "an element's global key is already on screen; it draws nothing");
        if (!repeated) surface_->note_refused_global(id, this);
        // Clearing right away keeps this report from muting a later fault of the node itself, such
        // as a failing layout.
        clear_fault();
        changed = true;
        continue;
      }
      if (RenderNode* existing = surface_->global_node(id)) {
        // A node already under this parent is lifted straight from its old slot; one that lives
        // elsewhere in the tree is fetched by the surface.
        node = existing->parent_ == this ? take_from_old(existing) : nullptr;
        if (!node) node = surface_->take_global(id);
      } else {
        node = surface_->take_global(id);  // parked
      }
      // A node cannot take an element of another kind, so the old one ends here and a new one is
      // made below.
      if (node && &node->element().kind() != &e.kind()) {
        node->unmount();
        node.reset();
      }
    } else if (!key.is_nil()) {
      auto it = keyed.find(key);
      // The slot is empty if an earlier element with the same key took the node; the second
      // element then gets a new one.
      if (it != keyed.end() && old_children_[it->second] && &old_children_[it->second]->element().kind() == &e.kind())
        node = std::move(old_children_[it->second]);
    } else {
      auto it = unkeyed.find(&e.kind());
      if (it != unkeyed.end()) {
        // Each kind has its own cursor, so unkeyed nodes are reused in order within their kind:
        // old Text, Box, Text against new Text, Text reuses both Text nodes and drops the Box.
        std::size_t& next = unkeyed_next[&e.kind()];
        while (next < it->second.size() && !old_children_[it->second[next]]) ++next;
        if (next < it->second.size()) node = std::move(old_children_[it->second[next++]]);
      }
    }
    const std::size_t position = children_.size();
    if (node) {
      // A node that kept its place has just emptied the slot at this position. For old a, b and
      // new b, a, the first match comes from slot 1 while slot 0 is still full, which shows the
      // reorder.
      if (position >= old_children_.size() || old_children_[position] != nullptr) changed = true;
      adopt(std::move(node), position);
      // The node is adopted before its update, because the update may look up through parent() for
      // the theme or a scope.
      children_[position]->update(e);
    } else {
      changed = true;
      children_.push_back(e.kind().create_node());
      children_.back()->mount(*surface_, this, e);
    }
  }
  // Leftovers go only after every element has been matched, so no node is unmounted while a later
  // element could still reuse it.
  std::vector<std::unique_ptr<RenderNode>> rest = std::move(old_children_);
  old_children_.clear();
  for (auto& n : rest) {
    if (!n) continue;
    changed = true;
    discard(*surface_, std::move(n));
  }
  if (changed) {
    // New children start out marked, so a layout request from one of them would stop right there;
    // this mark on the parent is what reaches the root.
    mark_needs_layout();
    mark_needs_paint();
  }
}

}  // namespace zorva::ui
