/*
 * Shows a QMenu below a render node and routes a chosen entry back to its function value. The
 * button element carries its entry function boxed in a property, and a tap on its node unboxes it
 * and calls the same opener that other code can call directly.
 */
#include "ui/toolkit/popup_menu.h"

#include <QAction>
#include <QMenu>

#include "core/qtloop/qt_loop.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/render_node.h"

namespace zorva::ui {

using namespace literals;

namespace {

class MenuButtonNode final : public InputNode {
 public:
  bool takes_tap() const override { return true; }
  void on_tap(const Element& as_pressed) override {
    // A property without an entry function and one holding an empty function both leave the tap
    // without effect.
    if (const auto* fn = unbox<MenuEntriesFn>(as_pressed.prop("entries"_kw)); fn != nullptr && *fn)
      open_popup_menu(*this, *fn);
  }

 protected:
  bool hit_test_self(QPointF) override { return true; }
  void mark_for_change(const Element&) override {}
};
const NodeKind<MenuButtonNode> kMenuButton("popup-menu-button");

}  // namespace

QMenu* open_popup_menu(const RenderNode& anchor, const MenuEntriesFn& entries) {
  Canvas* canvas = anchor.surface() != nullptr ? Canvas::of(*anchor.surface()) : nullptr;
  auto* loop = dynamic_cast<async::QtLoop*>(&async::Loop::current());
  if (canvas == nullptr || loop == nullptr) return nullptr;
  auto* menu = new QMenu(canvas);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // The loop variable is mutable so that each callback can be moved into its connection and
  // outlive this temporary list.
  for (MenuEntry& e : entries ? entries() : std::vector<MenuEntry>{}) {
    // An ampersand would otherwise mark a shortcut.
    QAction* a = menu->addAction(QString::fromStdString(e.label).replace('&', "&&"));
    a->setEnabled(e.enabled);
    loop->connect(a, &QAction::triggered, [fn = std::move(e.on_select)] { invoke(fn); });
  }
  const QRectF r = anchor.window_rect();
  // The node's rectangle is relative to the canvas, while popup() expects screen coordinates.
  menu->popup(canvas->mapToGlobal(r.bottomLeft().toPoint()));
  return menu;
}

Element popup_menu_button(MenuEntriesFn entries, Element child) {
  return Element(kMenuButton, Value::map({{"entries"_kw, box(std::move(entries))}}), one_child(std::move(child)));
}

}  // namespace zorva::ui
