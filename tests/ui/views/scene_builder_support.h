// What the scene builder's tests share: the application's store with a small catalog (presets,
// an override of one, the custom scenes of the user "ada"), and a real window on the fake clock
// in which the views are shown, pressed and typed into.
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

#include "app/action/transactions_scene_builder.h"
#include "app/action/transactions_scene_draft.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries_scene_builder.h"
#include "core/edn.h"
#include "core/fn.h"
#include "core/qtloop/qt_loop.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"
#include "ui/toolkit/text_field.h"
#include "ui/toolkit/watch.h"
#include "ui/views/scene_builder_editor.h"

namespace zorva::ui::views::scene_builder::testing {

using namespace literals;

inline constexpr const char* kSceneCatalog = R"([
  {:db/id "zorva" :user/id "zorva"}
  {:db/id "ada" :user/id "ada" :user/display-name "Ada"}
  {:db/id "bo" :user/id "bo"}
  {:db/id "casual" :context-value/id "mood/casual" :context-value/type :mood :context-value/value "Casual"}
  {:db/id "tense" :context-value/id "mood/tense" :context-value/type :mood :context-value/value "Tense"}
  {:db/id "calm" :context-value/id "mood/calm" :context-value/type :mood :context-value/value "Calm"}
  {:db/id "tavern" :context-value/id "location/tavern" :context-value/type :location :context-value/value "Tavern"}
  {:db/id "forest" :context-value/id "location/forest" :context-value/type :location :context-value/value "Forest"}
  {:db/id "unspecified" :context-value/id "location/unspecified" :context-value/type :location :context-value/value "Unspecified"}
  {:db/id "t1" :scene-trigger/id "t1" :scene-trigger/phrase "brawl" :scene-trigger/mood "tense"}
  {:db/id "t2" :scene-trigger/id "t2" :scene-trigger/phrase "last call" :scene-trigger/location "tavern"}
  {:db/id "p-tavern" :scene/id "p-tavern" :scene/name "Tavern" :scene/creator "zorva" :scene/active? true
   :scene/moods ["casual" "tense"] :scene/locations ["tavern"] :scene/triggers ["t1" "t2"]}
  {:db/id "t3" :scene-trigger/id "t3" :scene-trigger/phrase "last call"}
  {:db/id "p-forest" :scene/id "p-forest" :scene/name "Forest Walk" :scene/creator "zorva"
   :scene/moods ["calm"] :scene/locations ["forest"] :scene/triggers ["t3"]}
  {:db/id "ada-camp" :scene/id "ada-camp" :scene/name "Camp" :scene/creator "ada"
   :scene/moods ["calm"] :scene/locations ["forest"] :scene/description "By the fire"}
  {:db/id "ada-cave" :scene/id "ada-cave" :scene/name "Cave" :scene/creator "ada" :scene/active? false}
  {:db/id "o1" :scene-trigger/id "o1" :scene-trigger/phrase "duel"}
  {:db/id "ada-tavern" :scene/id "ada-tavern" :scene/name "My Tavern" :scene/creator "ada" :scene/override-target "p-tavern"
   :scene/moods ["tense"] :scene/locations ["tavern"] :scene/triggers ["o1"]}
  {:catalog-metadata/id "asset-catalog" :catalog-metadata/context-values ["casual" "tense" "calm" "tavern" "forest" "unspecified"]}
])";

// The store with the catalog and "ada" signed in.
inline void init_scene_store() {
  app::state::connection::init(app::state::db::default_conn_config());
  app::state::connection::app_transact(edn::read(kSceneCatalog));
  app::state::connection::app_transact(
      Value::vector({Value::map({{"db/id"_kw, app::state::db::ui_ref()}, {"ui/current-user-id"_kw, "ada"}})}));
}

// A callback that logs its name and its arguments' printed forms.
inline Value recorder(std::vector<std::string>& log, std::string what) {
  return make_fn(what, [&log, what](std::span<const Value> args) {
    std::string line = what;
    for (const Value& a : args) line += " " + edn::print(a);
    log.push_back(line);
    return Value();
  });
}

struct SceneBuilderWindow : ::testing::Test {
  QApplication& app = ui::testing::offscreen_app();
  async::QtLoop loop{async::QtLoop::Time::fake};
  Canvas canvas;
  std::vector<std::string> log;

  explicit SceneBuilderWindow(QSize size = {1280, 800}) {
    init_scene_store();
    canvas.resize(size);
    canvas.show();
    QApplication::setActiveWindow(&canvas);
  }

  void show(Element e) {
    canvas.set_root(overlay_host(colored_box(Qt::black, std::move(e))));
    settle();
  }
  // Runs `n` frames, which the window then shows.
  void frames(int n) {
    for (int i = 0; i < n; ++i) loop.advance(Surface::kFrameInterval);
    canvas.repaint();
  }
  // Delivers what Qt queued (field signals reach their callbacks through the loop), then one frame.
  void deliver() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    frames(1);
  }
  void settle() {
    deliver();
    frames(10);
  }
  void click(QPointF p) {
    QMouseEvent down(QEvent::MouseButtonPress, p, canvas.mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, p, canvas.mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &down);
    QCoreApplication::sendEvent(&canvas, &up);
    settle();
  }
  void click(const RenderNode* n) {
    ASSERT_NE(n, nullptr);
    click(n->window_rect().center());
  }
  Value record(std::string what) { return recorder(log, std::move(what)); }

  void walk(const std::function<void(RenderNode&)>& visit) {
    std::function<void(RenderNode&)> go = [&](RenderNode& n) {
      visit(n);
      for (std::size_t i = 0; i < n.child_count(); ++i) go(n.child(i));
    };
    if (RenderNode* r = canvas.surface().root_node()) go(*r);
  }
  std::vector<RenderNode*> all(const Value& kind) {
    std::vector<RenderNode*> found;
    walk([&](RenderNode& n) {
      if (n.element().kind_name() == kind) found.push_back(&n);
    });
    return found;
  }
  RenderNode* keyed(const Value& key) {
    RenderNode* found = nullptr;
    walk([&](RenderNode& n) {
      if (found == nullptr && n.element().key() == key) found = &n;
    });
    return found;
  }
  // The text node showing exactly `content`, or nullptr.
  RenderNode* text_node(const std::string& content) {
    for (RenderNode* n : all("text"_kw))
      if (n->element().prop("text"_kw) == Value(content)) return n;
    return nullptr;
  }
  // The texts drawn, in tree order.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (RenderNode* n : all("text"_kw)) out.emplace_back(n->element().prop("text"_kw).as_string());
    return out;
  }
  QLineEdit* line_edit(const Value& key) {
    RenderNode* n = keyed(key);
    return n != nullptr ? text_field_widget(*n) : nullptr;
  }
  QPlainTextEdit* text_area(const Value& key) {
    RenderNode* n = keyed(key);
    return n != nullptr ? text_area_widget(*n) : nullptr;
  }
  // Types `text` key by key into the focused widget `w`, delivering each change.
  void type(QWidget* w, const std::string& text) {
    ASSERT_NE(w, nullptr);
    for (char c : text) {
      QTest::keyClicks(w, QString(QChar(c)));
      deliver();
    }
    settle();
  }
  QColor pixel(QPointF p) { return canvas.surface().image().pixelColor(p.toPoint()); }
};

// The editor pane as the screen shows it, on `tab`: rebuilt from the live working scene and
// selection, over the moods Calm, Casual and Tense and the locations Forest and Tavern.
inline Element live_scene_editor(const Value& tab) {
  return watch_cell(app::state::queries::subscribe_to_scene_builder_ui_scene(), [tab](RenderNode&, const Value& scene) {
    return scene_editor_pane(
        Value::map({{"ui-scene"_kw, scene},
                    {"selected-scene-id"_kw, app::state::queries::get_scene_builder_selected_scene_id()},
                    {"scene-builder-tab"_kw, "custom"_kw},
                    {"editor-enabled?"_kw, true},
                    {"content-tabs"_kw, Value::vector()},
                    {"active-content-tab"_kw, tab},
                    {"all-moods"_kw, Value::vector({"Calm", "Casual", "Tense"})},
                    {"all-locations"_kw, Value::vector({"Forest", "Tavern"})}}));
  });
}

// The working scene as the builder reads it.
inline Value ui_scene() { return app::state::queries::db_scene_builder_ui_scene(app::state::connection::db()); }

}  // namespace zorva::ui::views::scene_builder::testing
