// Spans scene_builder_pickers.cpp, scene_builder_triggers.cpp and scene_builder_editor.cpp.
// The scene editor walked with the keys alone: each of the Moods and Locations lists is one Tab
// stop whose items the arrows reach, and a chosen item that moves up its list keeps the focus; in
// the trigger editor "+" opens the entry with its placeholder selected, so typing replaces it, and
// a chosen Mood or Location chip keeps the focus, so the next Space is the chip's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <string>
#include <vector>

#include "app/action/transactions_scene_builder.h"
#include "app/state/queries_scene_builder.h"
#include "ui/toolkit/watch.h"
#include "ui/views/scene_builder_editor.h"
#include "ui/views/scene_builder_support.h"
#include "ui/views/scene_builder_triggers.h"

namespace zorva::ui::views::scene_builder {
namespace scene_builder_focus_test {

using namespace literals;
using testing::SceneBuilderWindow;
using testing::ui_scene;
namespace tx = app::state::transactions;
namespace queries = app::state::queries;

struct SceneEditorKeys : SceneBuilderWindow {
  void open(const Value& tab) {
    trigger_entry() = TriggerEntryCells{};
    tx::set_scene_builder_tab("custom"_kw);
    tx::load_scene_builder_scene_from_catalog_id("ada-camp");
    show(padding(Insets::all(16), testing::live_scene_editor(tab)));
    canvas.setFocus();
    settle();
  }
  void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QWidget* w = QApplication::focusWidget();
    QTest::keyClick(w != nullptr ? w : &canvas, k, m);
    settle();
  }
  // The texts inside the marked control; "field" for a field holding Qt's focus; "" for none.
  std::string focused() {
    if (qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr) return "field";
    InputNode* f = canvas.keys().focused();
    if (f == nullptr || QApplication::focusWidget() != &canvas) return "";
    return ui::testing::UiHarness::texts(*f);
  }
  // Tab until the focus is on `label` (at most `limit` presses).
  void tab_to(const std::string& label, int limit = 30) {
    for (int i = 0; i < limit && focused() != label; ++i) key(Qt::Key_Tab);
  }
  static Value set_of(const Value& v) { return Value::set(std::vector<Value>(v.items().begin(), v.items().end())); }
};

TEST_F(SceneEditorKeys, EachListIsOneStopAndAChosenItemKeepsTheFocusAsItMovesUp) {
  open("moods-locations"_kw);
  std::vector<std::string> stops;
  for (int i = 0; i < 12; ++i) {
    key(Qt::Key_Tab);
    stops.push_back(focused());
  }
  const auto count = [&](const std::string& s) { return std::count(stops.begin(), stops.end(), s); };
  EXPECT_GT(count("Calm"), 0) << "the Moods list is entered at its chosen mood";
  EXPECT_EQ(count("Casual") + count("Tense"), 0) << "one stop for the list: " << ::testing::PrintToString(stops);
  EXPECT_GT(count("Forest"), 0);
  EXPECT_EQ(count("Tavern"), 0);

  tab_to("Calm");
  ASSERT_EQ(focused(), "Calm");
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  ASSERT_EQ(focused(), "Tense");
  key(Qt::Key_Space);
  EXPECT_EQ(set_of(ui_scene().get("scene/moods"_kw)), Value::set({"Calm", "Tense"}));
  EXPECT_LT(keyed(Value::vector({"option"_kw, "Tense"}))->window_rect().top(),
            keyed(Value::vector({"option"_kw, "Casual"}))->window_rect().top())
      << "Tense moved up among the chosen";
  EXPECT_EQ(focused(), "Tense") << "the focus went with it";
  key(Qt::Key_Space);
  EXPECT_EQ(set_of(ui_scene().get("scene/moods"_kw)), Value::set({"Calm"})) << "the second Space was Tense's too";
  EXPECT_EQ(focused(), "Tense");
  key(Qt::Key_Up);
  EXPECT_EQ(focused(), "Casual") << "the arrows go by where the items are now";
  key(Qt::Key_Tab);
  EXPECT_EQ(focused(), "Forest") << "Tab leaves the list for the next one";
}

TEST_F(SceneEditorKeys, ANewTriggerOpensSelectedAndAChosenChipKeepsTheFocus) {
  open("details"_kw);
  // "+": the only stop whose node is keyed add-trigger.
  for (int i = 0; i < 20; ++i) {
    key(Qt::Key_Tab);
    InputNode* f = canvas.keys().focused();
    bool on_add = false;
    for (RenderNode* n = f; n != nullptr; n = n->parent()) on_add = on_add || n->element().key() == "add-trigger"_kw;
    if (on_add) break;
  }
  key(Qt::Key_Return);
  ASSERT_TRUE(trigger_entry().open);
  auto* entry = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(entry, nullptr) << "the entry has the focus";
  EXPECT_EQ(entry->selectedText(), QString(kPlaceholderTrigger)) << "the placeholder is selected";
  type(entry, "Elodie");
  const Value id = trigger_id(trigger_entry().editing_trigger);
  const auto edited = [&] {
    for (const Value& t : ui_scene().get("scene/triggers"_kw).items())
      if (trigger_id(t) == id) return t;
    return Value();
  };
  EXPECT_EQ(edited().get("scene-trigger/phrase"_kw), Value("Elodie")) << "typing replaced the placeholder";

  key(Qt::Key_Tab);
  ASSERT_EQ(focused(), "Calm") << "the Mood chips, one stop";
  key(Qt::Key_Space);
  EXPECT_EQ(edited().get("scene-trigger/mood"_kw), Value("Calm"));
  EXPECT_EQ(focused(), "Calm") << "the focus stays on the chip";
  key(Qt::Key_Space);
  EXPECT_FALSE(edited().contains("scene-trigger/mood"_kw)) << "the next Space was the chip's";
  EXPECT_EQ(edited().get("scene-trigger/phrase"_kw), Value("Elodie")) << "and typed nothing into the phrase";
  key(Qt::Key_Tab);
  ASSERT_EQ(focused(), "Forest") << "the Location chips, one stop";
  key(Qt::Key_Space);
  EXPECT_EQ(edited().get("scene-trigger/location"_kw), Value("Forest"));
  EXPECT_EQ(focused(), "Forest");
}

}  // namespace scene_builder_focus_test
}  // namespace zorva::ui::views::scene_builder
