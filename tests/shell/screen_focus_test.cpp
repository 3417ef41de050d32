// Spans screen.cpp, session_screen.cpp and notices.cpp.
// The signed-in screens walked with the keys alone: the playback panel's stops follow its reading
// order (volume, transport, then the context pills, which are one stop), the tab bar is one stop,
// Escape closing the scene builder or the session history gives the focus back to the button that
// opened it, and dismissing a notice leaves a control focused.
#include <QTest>

#include "app/data/data_structures/db/snapshot.h"
#include "app/state/queries.h"
#include "shell/notices.h"
#include "shell/screen_support.h"

namespace zorva::shell {
namespace screen_focus_test {

using namespace literals;
namespace state = app::state;

constexpr const char* kWire =
    "{:session/id \"s1\" :session/host \"u1\" :session/name \"The Drowned Chapel\""
    " :session/members [{:session-membership/id \"m1\" :session-membership/user {:user/id \"u1\"}"
    "                    :session-membership/display-name \"Mara\"}]}";

struct ScreenKeys : testing::ScreenTest {
  ScreenKeys() {
    canvas.resize(1280, 720);
    QApplication::setActiveWindow(&canvas);
    state::connection::app_transact(data_structures::db::snapshot::session_wire_to_upsert_tx(edn::read(kWire)),
                                    edn::read("{:resolve-existing-refs? true}"));
    state::connection::app_transact(edn::read(R"([
      {:db/id "calm" :context-value/id "mood/calm" :context-value/type :mood :context-value/value "Calm"}
      {:db/id "tense" :context-value/id "mood/tense" :context-value/type :mood :context-value/value "Tense"}
      {:db/id "forest" :context-value/id "location/forest" :context-value/type :location :context-value/value "Forest"}
      {:catalog-metadata/id "asset-catalog" :catalog-metadata/context-values ["calm" "tense" "forest"]}
      {:session/id "s1" :session-context/mood [:context-value/id "mood/calm"]
       :session-context/location [:context-value/id "location/forest"]}])"));
    set(Value::map({{"ui/authenticated?"_kw, true},
                    {"ui/current-user-id"_kw, "u1"},
                    {"ui/current-session-id"_kw, "s1"},
                    {"ui/audio-ready?"_kw, true},
                    {"ui/selected-mood"_kw, Value::vector({"context-value/id"_kw, "mood/calm"})},
                    {"ui/selected-location"_kw, Value::vector({"context-value/id"_kw, "location/forest"})}}));
    canvas.set_root(routing());
    frames(60);
    canvas.setFocus();
  }
  ~ScreenKeys() override {
    canvas.set_root(ui::Element());
    frames(2);
  }
  void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QWidget* w = QApplication::focusWidget();
    QTest::keyClick(w != nullptr ? w : &canvas, k, m);
    frames(10);
  }
  // What the marked control says: its tooltip, else its texts; "" when none is marked.
  std::string marked() {
    ui::InputNode* f = canvas.keys().focused();
    if (f == nullptr) return "";
    for (const ui::RenderNode* n = f; n != nullptr; n = n->parent())
      if (n->element().kind_name() == "tooltip"_kw) return to_text(n->element().prop("text"_kw));
    const std::string label = ui::testing::UiHarness::texts(*f);
    return label.empty() ? "(unlabelled)" : label;
  }
  // Tab until `label` is marked; false when a round of the stops passes without it.
  bool tab_to(const std::string& label) {
    for (int i = 0; i < 80; ++i) {
      if (marked() == label) return true;
      key(Qt::Key_Tab);
    }
    return marked() == label;
  }
};

TEST_F(ScreenKeys, ThePlaybackPanelReadsVolumeTransportThenPillsAndGroupsAreOneStop) {
  // One round of the stops, with where each lies.
  std::vector<std::pair<std::string, QRectF>> round;
  for (int i = 0; i < 80; ++i) {
    key(Qt::Key_Tab);
    ui::InputNode* f = canvas.keys().focused();
    ASSERT_NE(f, nullptr);
    const std::string at = marked() + "@" + std::to_string(static_cast<int>(f->window_rect().x()));
    if (!round.empty() && at == round.front().first) break;
    round.emplace_back(at, f->window_rect());
  }
  // The panel: the stops along the bottom, left to right in blocks.
  std::vector<int> blocks;
  int pills = 0, tabs = 0;
  for (const auto& [what, r] : round) {
    if (r.top() > 520 && r.right() < 930) {
      const int block = r.left() < 360 ? 0 : r.left() < 560 ? 1 : 2;
      if (blocks.empty() || blocks.back() != block) blocks.push_back(block);
      if (block == 2) ++pills;
    }
    if (what.rfind("Mood@", 0) == 0 || what.rfind("Location@", 0) == 0 || what.rfind("Settings@", 0) == 0) ++tabs;
  }
  EXPECT_EQ(blocks, (std::vector<int>{0, 1, 2})) << "volume, transport, pills";
  EXPECT_EQ(pills, 1) << "the three pills are one stop";
  EXPECT_EQ(tabs, 1) << "the tab bar is one stop";
  std::string all;
  for (const auto& [what, r] : round) all += what + " ";
  SCOPED_TRACE(all);
}

TEST_F(ScreenKeys, EscapeFromTheSceneBuilderOrTheHistoryGivesTheFocusBackToItsButton) {
  set(Value::map({{"ui/context-tab"_kw, 2}}));
  frames(30);
  ASSERT_TRUE(tab_to("Manage Scenes"));
  key(Qt::Key_Return);
  ASSERT_EQ(state::queries::ui_value("ui/fullscreen-view"_kw, Value()), "scene-builder"_kw);
  key(Qt::Key_Tab);
  key(Qt::Key_Escape);
  ASSERT_EQ(state::queries::ui_value("ui/fullscreen-view"_kw, Value()), Value());
  EXPECT_EQ(marked(), "Manage Scenes") << "back on the button that opened it";

  ASSERT_TRUE(tab_to("Open session history"));
  key(Qt::Key_Return);
  ASSERT_NE(state::queries::ui_value("ui/fullscreen-view"_kw, Value()), Value());
  key(Qt::Key_Escape);
  ASSERT_EQ(state::queries::ui_value("ui/fullscreen-view"_kw, Value()), Value());
  EXPECT_EQ(marked(), "Open session history");
}

TEST_F(ScreenKeys, DismissingANoticeLeavesAControlFocused) {
  reset_notices();
  give_notice(kSignInNotKeptTitle, "You will have to sign in again the next time.");
  frames(10);
  ASSERT_TRUE(tab_to("Dismiss"));
  key(Qt::Key_Return);
  EXPECT_TRUE(notices()->value().empty());
  EXPECT_NE(marked(), "") << "a control has the focus";
  EXPECT_NE(marked(), "Dismiss");
  reset_notices();
}

}  // namespace screen_focus_test
}  // namespace zorva::shell
