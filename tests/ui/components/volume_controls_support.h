// What the volume controls' tests share: a canvas on a fake-clock Qt loop with an overlay host, a
// fresh store, preferences in a temporary folder, a recording playback stand-in, and presses,
// keys and readers of the nodes drawn.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/playback.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/preferences.h"
#include "app/state/queries.h"
#include "app/styles/visual_style.h"
#include "core/qtloop/qt_loop.h"
#include "core/slot.h"
#include "platform/preferences.h"
#include "support/fake_playback.h"
#include "support/ui/ui_harness.h"
#include "ui/components/volume_value_field_internal.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/surface.h"
#include "ui/toolkit/text_field.h"

namespace zorva::ui::components::general::testing {

using namespace literals;

struct VolumeControlsTest : ::testing::Test {
  QApplication& app = ui::testing::offscreen_app();
  async::QtLoop loop{async::QtLoop::Time::fake};
  QTemporaryDir folder;
  std::shared_ptr<platform::SettingsPreferences> prefs =
      std::make_shared<platform::SettingsPreferences>((folder.path() + "/preferences.ini").toStdString());
  SlotScope<std::shared_ptr<platform::Preferences>> prefs_scope{app::state::preferences::store_slot(), prefs};
  zorva::testing::FakePlayback playback;
  // The frame colour follows :ui/frame-border-color of the store, as in the application.
  SlotScope<app::styles::visual_style::UiValueReader> reader{app::styles::visual_style::ui_value_reader_slot(),
                                                             app::state::queries::ui_value};
  Canvas canvas;

  VolumeControlsTest() {
    app::state::connection::init(app::state::db::default_conn_config());
    internal::reset_volume_value_cells();
    for (const char* channel : {"music", "ambience"})
      app::audio::channels::set_runtime_output_volume(Value::keyword(channel), Value());
    playback.clear();
    canvas.resize(600, 400);
    canvas.show();
    QApplication::setActiveWindow(&canvas);
  }
  ~VolumeControlsTest() override { canvas.set_root(Element()); }

  static void set_ui(const Value& attr, const Value& value) {
    app::state::connection::app_transact(
        Value::vector({Value::map({{"db/id"_kw, app::state::db::ui_ref()}, {attr, value}})}));
  }
  // Leaves the UI entity without the attribute (the seed gives the volumes levels of their own).
  static void forget(const Value& attr) {
    app::state::connection::app_transact(
        Value::vector({Value::vector({"db/retract"_kw, app::state::db::ui_ref(), attr})}));
  }
  static Value ui(const char* attr) { return app::state::queries::ui_value(Value::keyword(attr), Value()); }
  void sign_in(const std::string& user) { set_ui("ui/current-user-id"_kw, Value(user)); }
  std::optional<double> stored(const std::string& key) const { return prefs->get_double(key); }

  // `child` at the top left of a black page, above a grey strip that lies outside it.
  void show(Element child) {
    canvas.set_root(overlay_host(colored_box(Qt::black, align(Alignment::top_left(), child))));
    settle();
  }
  // Takes the tree down, dropping its subscriptions (a new connection empties their registry).
  void unmount() {
    canvas.set_root(Element());
    settle();
  }
  // Runs `n` frames, which the window then shows.
  void frames(int n) {
    for (int i = 0; i < n; ++i) loop.advance(Surface::kFrameInterval);
    canvas.repaint();
  }
  void deliver() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    frames(1);
  }
  void settle() {
    deliver();
    frames(30);
  }
  void mouse(QEvent::Type type, QPointF p, Qt::MouseButtons held) {
    QMouseEvent e(type, p, canvas.mapToGlobal(p), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &e);
  }
  void press(QPointF p) {
    mouse(QEvent::MouseButtonPress, p, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, p, Qt::NoButton);
    settle();
  }
  void drag(QPointF from, QPointF to, int steps = 10) {
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= steps; ++i) mouse(QEvent::MouseMove, from + (to - from) * i / steps, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    settle();
  }

  std::vector<RenderNode*> all(const Value& kind) {
    std::vector<RenderNode*> found;
    std::function<void(RenderNode&)> walk = [&](RenderNode& n) {
      if (n.element().kind_name() == kind) found.push_back(&n);
      for (std::size_t i = 0; i < n.child_count(); ++i) walk(n.child(i));
    };
    if (RenderNode* r = canvas.surface().root_node()) walk(*r);
    return found;
  }
  RenderNode* find(const Value& kind, std::size_t nth = 0) {
    auto f = all(kind);
    return nth < f.size() ? f[nth] : nullptr;
  }
  QLineEdit* edit(std::size_t nth = 0) {
    RenderNode* f = find("text-field"_kw, nth);
    return f != nullptr ? text_field_widget(*f) : nullptr;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (RenderNode* n : all("text"_kw)) out.emplace_back(n->element().prop("text"_kw).as_string());
    return out;
  }
  void type(const char* keys) {
    QTest::keyClicks(edit(), keys);
    deliver();
  }
  void key(QWidget* w, int k) {
    QTest::keyClick(w, static_cast<Qt::Key>(k));
    settle();
  }
};

}  // namespace zorva::ui::components::general::testing
