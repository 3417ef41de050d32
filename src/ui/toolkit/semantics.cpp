/*
 * Presents the render nodes that carry accessibility meaning as a tree of Qt interfaces below the
 * canvas. The tree is not stored: parents and children are found by walking the render tree at
 * each query, so the answers follow its current shape. A node's interface is registered with Qt
 * when first asked for, and the node keeps only the id. The interface holds a plain pointer back
 * to the node, so unmounting or destroying the node deletes it.
 */
#include "ui/toolkit/semantics.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWindow>
#include <vector>

#include "ui/toolkit/canvas.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"

namespace zorva::ui {

using namespace literals;

namespace {

class SemanticsNode;

// The semantics nodes directly below `n` (not below another one), hidden subtrees left out.
void collect(RenderNode& n, std::vector<SemanticsNode*>& out);

QAccessibleInterface* canvas_interface(const RenderNode& node) {
  Canvas* c = node.surface() != nullptr ? Canvas::of(*node.surface()) : nullptr;
  return c != nullptr ? QAccessible::queryAccessibleInterface(c) : nullptr;
}

class SemanticsNode final : public RenderNode {
 public:
  // After will_unmount() the id is already 0, so this second call does nothing.
  ~SemanticsNode() override { drop_interface(); }

  bool hidden() const { return element().flag("hidden"_kw); }
  std::string label() const { return string_prop("label"); }
  std::string string_prop(const char* name) const {
    const Value v = element().prop(Value::keyword(name));
    return v.is_string() ? std::string(v.as_string()) : std::string();
  }
  QAccessibleInterface* interface();
  std::vector<SemanticsNode*> semantic_children() {
    std::vector<SemanticsNode*> out;
    collect(*this, out);
    return out;
  }
  SemanticsNode* semantic_parent() const {
    for (RenderNode* p = parent(); p != nullptr; p = p->parent())
      if (auto* s = dynamic_cast<SemanticsNode*>(p)) return s;
    return nullptr;
  }

 protected:
  // The node paints nothing from its own properties, so a new label or role needs no repaint.
  void mark_for_change(const Element&) override {}
  void did_update(const Element& old) override {
    // An id of 0 means no interface was ever asked for, so there is nothing to announce a change
    // on.
    if (!element().flag("live"_kw) || id_ == 0) return;
    const Value before = old.prop("label"_kw);
    if (before == element().prop("label"_kw)) return;
    QAccessibleEvent e(interface(), QAccessible::NameChanged);
    if (auto* send = accessibility_update_slot().get()) send(&e);
  }
  void will_unmount() override { drop_interface(); }

 private:
  // Qt deletes the interface object registered under the id. Clearing the id makes a repeated call
  // harmless.
  void drop_interface() {
    if (id_ != 0) QAccessible::deleteAccessibleInterface(id_);
    id_ = 0;
  }
  QAccessible::Id id_ = 0;
};

// Descends through plain nodes and stops at each semantics node, whose own descendants belong to
// its list. For a row holding a button and a group around a text, it yields the button and the
// group; the text shows up under the group.
void collect(RenderNode& n, std::vector<SemanticsNode*>& out) {
  for (std::size_t i = 0; i < n.child_count(); ++i) {
    RenderNode& c = n.child(i);
    if (c.is_hidden()) continue;
    if (auto* s = dynamic_cast<SemanticsNode*>(&c)) {
      // A hidden node is skipped without descending, which drops its whole subtree.
      if (!s->hidden()) out.push_back(s);
      continue;
    }
    collect(c, out);
  }
}

// Asking a node for its interface registers one if needed, so the search may create interfaces up
// to the match.
int index_in(const std::vector<SemanticsNode*>& v, const QAccessibleInterface* iface) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i]->interface() == iface) return static_cast<int>(i);
  return -1;
}

class SemanticsAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  explicit SemanticsAccessible(SemanticsNode* node) : node_(node) {}

  bool isValid() const override { return node_ != nullptr && node_->mounted(); }
  // No QObject stands behind a node, which is why interfaces are registered and looked up by id.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    const QAccessibleInterface* c = canvas_interface(*node_);
    return c != nullptr ? c->window() : nullptr;
  }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  // Mirrors the child lists: a node without a semantics ancestor is a child of the canvas.
  QAccessibleInterface* parent() const override {
    if (SemanticsNode* p = node_->semantic_parent()) return p->interface();
    return canvas_interface(*node_);
  }
  QAccessibleInterface* child(int index) const override {
    const auto kids = node_->semantic_children();
    return index >= 0 && index < static_cast<int>(kids.size()) ? kids[static_cast<std::size_t>(index)]->interface()
                                                               : nullptr;
  }
  int childCount() const override { return static_cast<int>(node_->semantic_children().size()); }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return index_in(node_->semantic_children(), child);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return QString::fromStdString(node_->label());
    if (t == QAccessible::Description) return QString::fromStdString(node_->string_prop("tooltip"));
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    Canvas* c = node_->surface() != nullptr ? Canvas::of(*node_->surface()) : nullptr;
    // Rounded outwards to whole pixels, then moved from canvas to screen coordinates.
    const QRect r = node_->window_rect().toAlignedRect();
    return c != nullptr ? QRect(c->mapToGlobal(r.topLeft()), r.size()) : r;
  }
  QAccessible::Role role() const override {
    const Value r = node_->element().prop("role"_kw);
    if (r == "button"_kw) return QAccessible::Button;
    if (r == "text"_kw) return QAccessible::StaticText;
    if (r == "image"_kw) return QAccessible::Graphic;
    return QAccessible::Grouping;
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    const Value enabled = node_->element().prop("enabled"_kw);
    // Only an explicit false disables; a missing :enabled compares unequal and leaves the node
    // enabled.
    s.disabled = enabled == Value(false);
    // Having :selected at all makes the node selectable, so :selected false reads as selectable
    // but not selected.
    s.selectable = !node_->element().prop("selected"_kw).is_nil();
    s.selected = node_->element().flag("selected"_kw);
    s.focusable = role() == QAccessible::Button;
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    // The cast must come before the conversion to void*: the action interface is the second base,
    // and its address may differ from that of the whole object.
    return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }

  QStringList actionNames() const override {
    if (node_->element().prop("on-tap"_kw).is_nil() || state().disabled) return {};
    return {pressAction()};
  }
  void doAction(const QString& name) override {
    // Checks the state again, since a client may act on a name it fetched before the node was
    // disabled. The handler is read now, so the latest element's one runs.
    if (name == pressAction() && !state().disabled) invoke(node_->element().prop("on-tap"_kw));
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  SemanticsNode* node_;
};

QAccessibleInterface* SemanticsNode::interface() {
  // Qt owns the interface from here on. This is defined below SemanticsAccessible because it needs
  // the complete type.
  if (id_ == 0) id_ = QAccessible::registerAccessibleInterface(new SemanticsAccessible(this));
  return QAccessible::accessibleInterface(id_);
}

const NodeKind<SemanticsNode> kSemantics("semantics");

// Keeps the widget's own answers from Qt but replaces its children with the topmost semantics
// nodes.
class CanvasAccessible final : public QAccessibleWidget {
 public:
  explicit CanvasAccessible(Canvas* c) : QAccessibleWidget(c, QAccessible::Client), canvas_(c) {}

  int childCount() const override { return static_cast<int>(top().size()); }
  QAccessibleInterface* child(int index) const override {
    const auto kids = top();
    return index >= 0 && index < static_cast<int>(kids.size()) ? kids[static_cast<std::size_t>(index)]->interface()
                                                               : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override { return index_in(top(), child); }

 private:
  std::vector<SemanticsNode*> top() const {
    std::vector<SemanticsNode*> out;
    if (RenderNode* root = canvas_->surface().root_node()) {
      // collect() looks only below the node it is given, so a root that is itself a semantics node
      // has to be tested here.
      if (auto* s = dynamic_cast<SemanticsNode*>(root)) {
        if (!s->hidden()) out.push_back(s);
      } else {
        collect(*root, out);
      }
    }
    return out;
  }
  Canvas* canvas_;
};

}  // namespace

Slot<void (*)(QAccessibleEvent*)>& accessibility_update_slot() {
  static Slot<void (*)(QAccessibleEvent*)> slot(&QAccessible::updateAccessibility);
  return slot;
}

Element semantics(Value props, Element child) {
  return Element(kSemantics, std::move(props), one_child(std::move(child)));
}

QAccessibleInterface* canvas_accessible_factory(const QString&, QObject* object) {
  // Returning nullptr for other objects lets Qt go on to its other factories.
  if (auto* c = dynamic_cast<Canvas*>(object)) return new CanvasAccessible(c);
  return nullptr;
}

}  // namespace zorva::ui
