// Spans desktop_playback_context.cpp, ui/composites/option_grids.cpp and ui/composites/context_tile_button.cpp.
// The focus mark measured on rendered frames where it used to vanish: the playback panel's Mood,
// Location and Scene pills and the selected cards of the option grids, each with its accent
// border. Where the mark lies, the focused frame must differ from the same frame unfocused by a
// contrast of at least 3:1 over at least 2 px of the band at the edge, along the middle of the left
// and of the top edge.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/state/connection.h"
#include "app/state/db.h"
#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/composites/context_tile_button.h"
#include "ui/composites/option_grids.h"
#include "ui/features/session_context_choosers.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/views/desktop_playback_context.h"

namespace zorva::ui::views::session {
namespace desktop_playback_context_focus_test {

using namespace literals;

double luminance(const QColor& c) {
  const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct MarkContrast : ::testing::Test {
  QApplication& app = ui::testing::offscreen_app();
  async::QtLoop loop{async::QtLoop::Time::fake};
  Canvas canvas;

  MarkContrast() {
    app::state::connection::init(app::state::db::default_conn_config());
    canvas.resize(900, 400);
    canvas.show();
    QApplication::setActiveWindow(&canvas);
  }
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    for (int i = 0; i < 40; ++i) loop.advance(Surface::kFrameInterval);
  }
  void key(Qt::Key k) {
    QWidget* w = QApplication::focusWidget();
    QTest::keyClick(w != nullptr ? w : &canvas, k);
    settle();
  }
  // Pictures decode on a worker: until none is under way, a frame may still change.
  void until_pictures_drawn() {
    loop.pump_until(
        [&] {
          loop.advance(Surface::kFrameInterval);
          return paint::image_loader().in_flight() == 0;
        },
        std::chrono::seconds(10));
    settle();
  }
  // How many pixels, walking `steps` in from `edge` along `step`, the mark changed by a
  // contrast of 3:1 or more.
  static int strongly_changed(const QImage& before, const QImage& after, QPoint edge, QPoint step, int steps) {
    int n = 0;
    for (int i = 0; i < steps; ++i) {
      const QPoint p = edge + step * i;
      if (contrast(before.pixelColor(p), after.pixelColor(p)) >= 3) ++n;
    }
    return n;
  }
};

Value press() {
  return make_fn("press", [](std::span<const Value>) { return Value(); });
}

TEST_F(MarkContrast, TheMarkStandsOutOnThePillsAndOnSelectedCards) {
  struct Case {
    const char* name;
    Element shown;
    int rights;  // Right presses after the Tab that reaches the group
  };
  const Value moods = Value::vector({"Calm", "Eerie", "Joyful", "Tense"});
  const Element pills = desktop_playback_context(Value::map({{"width"_kw, 360},
                                                             {"mood"_kw, "Calm"},
                                                             {"location"_kw, "Forest"},
                                                             {"scene"_kw, Value()},
                                                             {"on-mood-press"_kw, press()},
                                                             {"on-location-press"_kw, press()},
                                                             {"on-scene-press"_kw, press()}}));
  const Element mood_cards = sized_box(
      360, std::nullopt,
      composites::general::option_grid(
          Value::map({{"options"_kw, moods},
                      {"selected-index"_kw, 0},
                      {"layout"_kw, "grid"_kw},
                      {"on-select"_kw, press()},
                      {"option-renderer"_kw, features::session_context::imaged_context_option_renderer_fn()}})));
  const Element scene_card =
      sized_box(170, 100,
                composites::general::context_tile_button(
                    Value::map({{"label"_kw, "Chapel"}, {"selected?"_kw, true}, {"on-press"_kw, press()}})));
  const std::vector<Case> cases = {
      {"the Mood pill", pills, 0},
      {"the Scene pill", pills, 2},
      {"the selected mood card", mood_cards, 0},
      {"the selected scene card", scene_card, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    canvas.set_root(
        colored_box(QColor(0x12, 0x12, 0x12), align(Alignment::top_left(), padding(Insets::all(20), c.shown))));
    canvas.setFocus();
    until_pictures_drawn();
    key(Qt::Key_Tab);
    for (int i = 0; i < c.rights; ++i) key(Qt::Key_Right);
    InputNode* focused = canvas.keys().focused();
    ASSERT_NE(focused, nullptr);
    const QImage marked = canvas.surface().image().copy();
    canvas.keys().pointer_pressed(QPointF(890, 390));  // away from everything: the mark goes
    settle();
    ASSERT_EQ(canvas.keys().focused(), nullptr);
    const QImage plain = canvas.surface().image();
    const QRect box = focused->window_rect().toRect();
    EXPECT_GE(strongly_changed(plain, marked, QPoint(box.left(), box.center().y()), QPoint(1, 0), 8), 2)
        << "along the left edge of " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
    EXPECT_GE(strongly_changed(plain, marked, QPoint(box.center().x(), box.top()), QPoint(0, 1), 8), 2)
        << "along the top edge";
    // The mark stays inside the control.
    EXPECT_EQ(plain.pixelColor(box.left() - 2, box.center().y()), marked.pixelColor(box.left() - 2, box.center().y()));
  }
}

}  // namespace desktop_playback_context_focus_test
}  // namespace zorva::ui::views::session
