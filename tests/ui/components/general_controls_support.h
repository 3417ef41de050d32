// What the general controls' tests share: a control mounted at the top left of a black page in
// either visual style, presses through the pointer router, callbacks that log their calls, and
// readers of the nodes a control is made of.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <functional>
#include <string>
#include <vector>

#include "core/edn.h"
#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/styles/style_test_support.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/props.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui::components::general::testing {

using namespace literals;
using app::styles::testing::argb;
using app::styles::testing::argb_int;
using app::styles::testing::StyleScope;

// A callback that logs its name and its arguments' printed forms into `log`.
inline Value recorder(std::vector<std::string>& log, std::string what) {
  return make_fn(what, [&log, what](std::span<const Value> args) {
    std::string line = what;
    for (const Value& a : args) line += " " + edn::print(a);
    log.push_back(line);
    return Value(42);  // results are ignored
  });
}

struct ControlHarness {
  explicit ControlHarness(QSizeF size = {800, 400}) : h(size) {}
  ui::testing::UiHarness h;
  PointerRouter router{h.surface()};
  std::vector<std::string> log;

  // `e` at the top left of a black page, given exactly `width` (or at most it, when not `tight`;
  // the page's width when absent).
  void show(Element e, std::optional<double> width = std::nullopt, bool tight = true) {
    if (width)
      e = tight ? sized_box(*width, std::nullopt, std::move(e))
                : constrained_box(Constraints{0, *width, 0, kInfinity}, std::move(e));
    h.mount(colored_box(Qt::black, align(Alignment::top_left(), std::move(e))));
    h.step();
  }
  void tap(QPointF p) {
    router.press(p);
    router.release(p);
    h.step();
  }
  void tap(const RenderNode* n) { tap(ui::testing::UiHarness::rect(n).center()); }
  Value record(std::string what) { return recorder(log, std::move(what)); }
  RenderNode* find(const char* kind, std::size_t nth = 0) const { return h.find(Value::keyword(kind), nth); }
  std::vector<RenderNode*> all(const char* kind) const { return h.find_all(Value::keyword(kind)); }
  static QRectF rect(const RenderNode* n) { return ui::testing::UiHarness::rect(n); }
};

// A control on a real window, where the toolkit's native fields and popup menus live: at the top
// left of a black page under an overlay host, Qt's events delivered and frames stepped on the fake
// clock after every action.
struct WindowHarness {
  QApplication& app = ui::testing::offscreen_app();
  async::QtLoop loop{async::QtLoop::Time::fake};
  Canvas canvas;
  std::vector<std::string> log;

  explicit WindowHarness(QSize size = {800, 400}) {
    canvas.resize(size);
    canvas.show();
    QApplication::setActiveWindow(&canvas);
  }
  void show(Element e, std::optional<double> width = std::nullopt) {
    if (width) e = sized_box(*width, std::nullopt, std::move(e));
    canvas.set_root(overlay_host(colored_box(Qt::black, align(Alignment::top_left(), std::move(e)))));
    settle();
  }
  // Delivers what Qt queued (native signals reach their callbacks through the loop), then lets
  // the frames run and the window show the last.
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    for (int i = 0; i < 40; ++i) loop.advance(Surface::kFrameInterval);
    canvas.repaint();
  }
  void click(QPointF p) {
    QMouseEvent down(QEvent::MouseButtonPress, p, canvas.mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, p, canvas.mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &down);
    QCoreApplication::sendEvent(&canvas, &up);
  }
  // The popup menu shown, if any.
  QMenu* open_menu() const {
    for (QMenu* m : canvas.findChildren<QMenu*>())
      if (m->isVisible()) return m;
    return nullptr;
  }
  Value record(std::string what) { return recorder(log, std::move(what)); }
  std::vector<RenderNode*> all(const char* kind) {
    std::vector<RenderNode*> found;
    const Value k = Value::keyword(kind);
    std::function<void(RenderNode&)> walk = [&](RenderNode& n) {
      if (n.element().kind_name() == k) found.push_back(&n);
      for (std::size_t i = 0; i < n.child_count(); ++i) walk(n.child(i));
    };
    if (RenderNode* r = canvas.surface().root_node()) walk(*r);
    return found;
  }
};

inline Decoration decoration_of(const RenderNode* n) { return Decoration::from(n->element().prop("decoration"_kw)); }
inline Insets insets_of(const RenderNode* n) { return props::insets(n->element().prop("padding"_kw)); }
inline Value text_style_of(const RenderNode* n) { return n->element().prop("style"_kw); }
inline std::string text_of(const RenderNode* n) { return std::string(n->element().prop("text"_kw).as_string()); }
inline bool is_below(const RenderNode* n, const RenderNode* ancestor) {
  for (const RenderNode* p = n; p != nullptr; p = p->parent())
    if (p == ancestor) return true;
  return false;
}

}  // namespace zorva::ui::components::general::testing
