// The render tree: one node per mounted element, made from elements and updated in place when a
// rebuild hands it new ones. A node is also the build context its element's code sees (mounted?,
// the theme, the media, the nearest ancestor state of a type, a rebuild request). Loop thread only.
//
// Life of a node: mount (element set, did_mount, build of its children) → any number of updates
// (did_update with the old element, rebuild) → unmount (will_unmount of the whole subtree,
// deepest first). Children are matched by kind, key and position (update_children); a global key moves its
// node, with its state, wherever its element appears (Surface keeps the registry).
//
// Invariants:
// (1) A node's children are owned by it alone; parent() and surface() are set exactly while the
//     node is mounted.
// (2) Layout: after a frame's layout, every node has run_layout() with its current constraints
//     since its last mark_needs_layout(); size() satisfies those constraints and is finite and not
//     negative; offset() is its origin in its parent's coordinates (before the parent's transform).
// (3) A build, layout or paint that throws is caught at its node: logged once (until the node
//     succeeds again), the node's subtree then draws nothing and takes no space, and the frame
//     goes on.
// (4) mark_needs_layout() marks every ancestor up to the root (or one already marked), so the
//     layout pass finds every dirty node from the root; a clean node with unchanged constraints
//     keeps its size without visiting its subtree.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <QTransform>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ui/toolkit/element.h"
#include "ui/toolkit/geometry.h"
#include "ui/toolkit/paint_context.h"
#include "ui/toolkit/theme.h"

namespace zorva::ui {

class Surface;
class State;

class RenderNode {
 public:
  RenderNode() = default;
  virtual ~RenderNode();
  RenderNode(const RenderNode&) = delete;
  RenderNode& operator=(const RenderNode&) = delete;

  // --- the tree ------------------------------------------------------------
  const Element& element() const { return element_; }
  RenderNode* parent() const { return parent_; }
  Surface* surface() const { return surface_; }
  bool mounted() const { return surface_ != nullptr; }
  std::size_t child_count() const { return children_.size(); }
  RenderNode& child(std::size_t i) const { return *children_[i]; }
  int depth() const { return depth_; }

  // --- the build context ---------------------------------------------------
  // The theme of the nearest theme scope above, else the surface's. Reading it makes this node
  // rebuild when that scope's theme changes.
  const Theme& theme();
  // The surface's media; reading it makes this node rebuild when it changes. An unmounted node
  // gets the defaults (so does theme()).
  const Media& media();
  // The state object of this node's stateful element, if it has one.
  virtual State* state() { return nullptr; }
  // The nearest ancestor (not this node) whose state is an S, or nullptr.
  template <class S>
  S* ancestor_state() const {
    for (RenderNode* n = parent_; n != nullptr; n = n->parent_)
      if (auto* s = dynamic_cast<S*>(n->state())) return s;
    return nullptr;
  }

  // Requests a rebuild of this node in the next frame (a change seen during a build waits for the
  // frame after it). No effect once unmounted.
  void mark_needs_build();
  void mark_needs_layout();
  void mark_needs_paint();
  bool needs_build() const { return needs_build_; }
  // A handle that expires when this node leaves the tree: work started from a build checks it
  // before it touches the screen again. Already expired for a node that is not mounted.
  std::weak_ptr<const void> presence();
  bool needs_layout() const { return needs_layout_; }

  // --- geometry, valid after a layout -----------------------------------------
  QSizeF size() const { return size_; }
  QPointF offset() const { return offset_; }
  const Constraints& constraints() const { return constraints_; }
  // The node's rectangle in window coordinates (logical pixels), through every ancestor's
  // transform.
  QRectF window_rect() const;
  QTransform window_transform() const;
  // True when this node or an ancestor is offstage (laid out, never painted nor hit).
  bool is_hidden() const;

  // --- what parents call ---------------------------------------------------------
  // Lays the node out under `c` (repaired and logged when broken) and returns its size.
  QSizeF run_layout(Constraints c);
  // The size the node would take under `c`, without laying anything out.
  QSizeF dry_layout(Constraints c);
  double max_intrinsic_width(double height);
  double max_intrinsic_height(double width);
  double min_intrinsic_width(double height);
  // Adds the nodes under `local` (this node's coordinates) to `path`, innermost first. True when
  // something was hit.
  bool hit_test(std::vector<RenderNode*>& path, QPointF local);
  // Paints the node and its subtree; the painter is at this node's origin.
  void paint_node(PaintContext& ctx);

  // --- what the surface and reconciliation call -----------------------------------
  void mount(Surface& surface, RenderNode* parent, Element e);
  void update(Element e);
  // Unmounts the subtree (global-keyed nodes may be parked by the surface instead).
  void unmount();
  // Rebuilds the node if it is marked. Catches a failing build (invariant 3).
  void rebuild_if_needed();
  // Detaches `child` (global key moves). Returns it, or nullptr when it is not a child.
  std::unique_ptr<RenderNode> release_child(RenderNode* child);
  const QRectF& window_bounds() const { return window_bounds_; }
  // Whether the node's last paint drew only its children (the default paint), nothing of its own.
  bool paints_only_children() const { return paints_only_children_; }
  // A view whose content moved as one since the view last painted, the view itself in place: how
  // far the content moved, the view's box and the part of it that stays in place (a scroll bar),
  // all in window coordinates. nullopt for every other node and change.
  struct ContentShift {
    QPointF delta;
    QRectF view;
    QRectF fixed;
  };
  virtual std::optional<ContentShift> content_shift() const { return std::nullopt; }
  QRectF local_paint_bounds() const;
  // Where the subtree paints as laid out now (own extents, children's through their transforms,
  // cut at clipping nodes), in this node's coordinates.
  QRectF subtree_extent() const;
  // The window region the subtree's own painting covers: the boxes of the nodes that draw
  // something of their own, cut at clipping nodes (its ancestors' included). Native widgets
  // beneath hide under it.
  QRegion painted_region() const;
  void clear_paint_flag() { needs_paint_ = false; }
  // The registry's name for this node's global key: the key itself, or the one a global-key
  // scope above gave it when it was mounted. Nil without a global key.
  const Value& global_id() const { return global_id_; }
  void set_depth_from_parent();

 protected:
  // --- hooks -------------------------------------------------------------------
  virtual void did_mount() {}
  // The node holds a new element (another object); `old` is the one it replaced.
  virtual void did_update(const Element& /*old*/) {}
  virtual void will_unmount() {}
  // The element's properties changed from `old`'s: marks what must be redone. Default: layout and
  // paint.
  virtual void mark_for_change(const Element& old);
  // Whether an update from `old` to the current element must rebuild the children. Default: yes.
  virtual bool should_rebuild(const Element& /*old*/) { return true; }
  // Makes the children; default: from element().children().
  virtual void perform_build();
  virtual QSizeF perform_layout(const Constraints& c);
  virtual QSizeF compute_dry_layout(const Constraints& c);
  virtual double compute_max_intrinsic_width(double height);
  virtual double compute_max_intrinsic_height(double width);
  virtual double compute_min_intrinsic_width(double height);
  // Paints this node's own look and its children; default: the children.
  virtual void paint(PaintContext& ctx);
  virtual bool hit_test_self(QPointF /*local*/) { return false; }
  // Whether a hit must lie inside the node's box. A node whose child overhangs it and takes hits
  // there says no; the child still tests its own box.
  virtual bool hit_test_within_bounds() const { return true; }
  virtual bool hit_test_children(std::vector<RenderNode*>& path, QPointF local);
  // Maps a child's coordinates into this node's; default: the child's offset.
  virtual QTransform child_transform(const RenderNode& child) const;
  // Where this node's own painting reaches beyond its box (shadows), in its coordinates.
  virtual QRectF paint_extent() const { return QRectF(QPointF(), size_); }
  // Children drawn outside the box are cut (clips), so the paint bounds stop at the box.
  virtual bool clips_children() const { return false; }
  virtual bool is_offstage() const { return false; }
  // The node draws something of its own over its box (a fill, text, an image), hiding what lies
  // below; layout, clips and input nodes draw nothing.
  virtual bool paints_self() const { return false; }
  // This node is a theme scope: the theme it gives its subtree.
  virtual const Theme* provided_theme() const { return nullptr; }
  // This node is a global-key scope: the name `key` has in its subtree (nil: not a scope).
  virtual Value scoped_global_key(const Value& /*key*/) { return Value(); }

  // --- helpers for subclasses ---------------------------------------------------------
  // Makes the children match `elements` (matched by kind and key, else kind and position).
  void update_children(const std::vector<Element>& elements);
  // One child (or none for the empty element).
  void update_child(const Element& e);
  RenderNode* first_child() const { return children_.empty() ? nullptr : children_.front().get(); }
  void place(RenderNode& child, QPointF offset);
  void paint_child(PaintContext& ctx, RenderNode& child);
  void paint_children(PaintContext& ctx);
  // Logs a fault at this node ("[UI] <what>" with the element's kind and the message), once until
  // clear_fault() (a node that keeps failing each frame logs one line).
  void report_fault(std::string_view what, std::string_view message);
  void clear_fault() { fault_logged_ = false; }
  // `v` if it is a valid extent; otherwise logs and gives 0.
  double checked_extent(double v, std::string_view what);
  // Theme scopes tell their dependents of a change.
  void notify_theme_dependents();

  std::vector<std::unique_ptr<RenderNode>> children_;

 private:
  friend class Surface;
  void adopt(std::unique_ptr<RenderNode> child, std::size_t index);
  std::unique_ptr<RenderNode> take_from_old(RenderNode* node);
  void unmount_subtree();
  void collect_painted(QRegion& out, const QTransform& to_window, const QRectF& clip) const;
  void drop_dependency();
  // The registry's name for global key `key` in a child of this node.
  Value global_id_for(const Value& key);

  Element element_;
  Value global_id_;
  RenderNode* parent_ = nullptr;
  Surface* surface_ = nullptr;
  int depth_ = 0;
  bool needs_build_ = false;
  bool needs_layout_ = true;
  bool needs_paint_ = false;
  // A build, layout or paint threw: the subtree draws nothing (until the next update).
  bool build_failed_ = false;
  bool layout_failed_ = false;
  bool paint_failed_ = false;
  bool fault_logged_ = false;
  QSizeF size_{0, 0};
  QPointF offset_;
  Constraints constraints_{-1, -1, -1, -1};  // never equal to a real one before the first layout
  QRectF local_bounds_;                      // the subtree's painting at its last paint, in local coordinates
  QRectF window_bounds_;                     // the same in window coordinates
  bool paints_only_children_ = false;        // the last paint was the default one
  // Children being matched by update_children: a global key may claim one of them meanwhile.
  std::vector<std::unique_ptr<RenderNode>> old_children_;
  // Theme scopes: the nodes that read their theme. Others: the scope read (or nullptr).
  std::unordered_set<RenderNode*> theme_dependents_;
  std::shared_ptr<const int> presence_;  // made on the first presence() while mounted
  RenderNode* theme_source_ = nullptr;
};

}  // namespace zorva::ui
