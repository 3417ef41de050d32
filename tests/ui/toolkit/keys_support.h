// What the keyboard tests share: a canvas in a window on the fake clock, keys sent as the
// keyboard sends them, buttons that log their presses, and which control has the focus.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/text_field.h"

namespace zorva::ui::keys_test {

using namespace literals;

const QColor kFace(0x40, 0x40, 0x40);

struct KeysTest : ::testing::Test {
  QApplication& app = testing::offscreen_app();
  async::QtLoop loop{async::QtLoop::Time::fake};
  Canvas canvas;
  std::vector<std::string> log;
  RenderNode* page = nullptr;

  KeysTest() {
    canvas.resize(400, 400);
    canvas.show();
    QApplication::setActiveWindow(&canvas);
  }
  void show(Element e) {
    canvas.set_root(overlay_host(builder([this, e](RenderNode& ctx) {
      page = &ctx;
      return colored_box(Qt::black, align(Alignment::top_left(), e));
    })));
    settle();
  }
  // Lets the events run, the frames come and the window show the last of them.
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    for (int i = 0; i < 30; ++i) loop.advance(Surface::kFrameInterval);
    QCoreApplication::processEvents();
  }
  // A key as the keyboard sends it: to the widget with Qt's focus (the window when none has).
  void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QWidget* w = QApplication::focusWidget();
    QTest::keyClick(w != nullptr ? w : &canvas, k, m);
    settle();
  }
  // The pointer as the mouse moves and clicks it, with no button held between.
  void point(QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, canvas.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &move);
    settle();
  }
  void click(QPointF at) {
    QMouseEvent down(QEvent::MouseButtonPress, at, canvas.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, canvas.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &up);
    settle();
  }
  Value record(std::string what) {
    return make_fn(what, [this, what](std::span<const Value>) {
      log.push_back(what);
      return Value();
    });
  }
  Element button(const char* name, double w = 120, double h = 30) {
    return ink_well(Value::map({{"on-tap"_kw, record(name)}}), sized_box(w, h, colored_box(kFace)))
        .with_key(Value::keyword(name));
  }
  RenderNode* keyed(const char* name) {
    return testing::UiHarness::find_in(canvas.surface().root_node(), [k = Value::keyword(name)](const RenderNode& n) {
      return n.element().key() == k;
    });
  }
  // The focus mark is a light ring between dark ones just inside the control: 2 px in from its
  // left edge, half-way down, shows the mark's colour.
  bool marked(const RenderNode* n) {
    const QRectF r = n->window_rect();
    const QColor c =
        canvas.surface().image().pixelColor(QPoint(static_cast<int>(r.left()) + 2, static_cast<int>(r.center().y())));
    return testing::near(c, Theme().focus.color, 8);
  }
  // Which of `names` has the focus: a field whose widget holds Qt's focus, or a control that shows
  // the mark while the canvas holds it. "canvas": the canvas holds it and nothing shows it (an
  // invisible stop); "none": no widget has it.
  std::string focus(const std::vector<const char*>& names) {
    QWidget* w = QApplication::focusWidget();
    for (const char* name : names) {
      const RenderNode* n = keyed(name);
      if (n == nullptr) continue;
      QWidget* field = text_field_widget(*n) != nullptr ? static_cast<QWidget*>(text_field_widget(*n))
                                                        : static_cast<QWidget*>(text_area_widget(*n));
      if (field != nullptr && field == w) return name;
    }
    if (w != &canvas) return "none";
    std::string shown;
    for (const char* name : names) {
      const RenderNode* n = keyed(name);
      if (n != nullptr && text_field_widget(*n) == nullptr && text_area_widget(*n) == nullptr && marked(n))
        shown += shown.empty() ? name : std::string("+") + name;
    }
    return shown.empty() ? "canvas" : shown;
  }
};

}  // namespace zorva::ui::keys_test
