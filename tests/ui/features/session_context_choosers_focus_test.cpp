// Spans session_context_choosers.cpp, session_context_tab_bar.cpp and ui/views/desktop_context_panel.cpp.
// The context panel's Mood and Location tabs walked with the keys against the development
// backend: the tab bar is one Tab stop whose tabs the arrows reach, each card grid is one stop
// entered at its chosen card, and a card chosen with Space keeps the focus while its choice is
// sent (every card taking no press meanwhile) and after the session catches up, so the next Tab
// leaves the grid and Shift+Tab comes back to the chosen card.
#include <QTest>

#include "ui/features/context_choosers_fixture.h"
#include "ui/views/desktop_context_panel.h"

namespace zorva::ui::features::session_context {
namespace session_context_choosers_focus_test {

using namespace literals;
using testing::ContextChoosersBackendTest;
using testing::kSetContext;
namespace queries = app::state::queries;

struct ChooserKeys : ContextChoosersBackendTest {
  void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QWidget* w = QApplication::focusWidget();
    QTest::keyClick(w != nullptr ? w : canvas_.get(), k, m);
    settle();
    frames(4);
  }
  // The texts inside the marked control, "" for none.
  std::string focused() {
    InputNode* f = canvas_->keys().focused();
    if (f == nullptr) return "";
    return ui::testing::UiHarness::texts(*f);
  }
  // Until the card `label` is drawn (the grid shows once its pictures are ready).
  void until_card(const std::string& label) {
    pump_until([&] {
      frames(1);
      const auto all = controls();
      return std::any_of(all.begin(), all.end(), [&](const testing::Control& c) { return c.label == label; });
    });
    frames(2);
  }
  // Space on the focused card, its choice answered and the session caught up, checking the
  // focus at each step.
  void choose_focused(const std::string& card, const char* location_or_mood) {
    backend().clear_requests();
    key(Qt::Key_Space);
    pump_until([&] { return !backend().requests_to(kSetContext).empty(); });
    EXPECT_EQ(focused(), card) << "while the choice is sent";
    EXPECT_FALSE(control(card).pressable) << "no card takes a press meanwhile";
    pump_until([&] { return queries::ui_value("ui/loading-action"_kw, Value()).is_nil(); });
    settle();
    deliver_session_sync();
    EXPECT_EQ(focused(), card) << "once the session caught up";
    EXPECT_TRUE(control(card).pressable);
    EXPECT_EQ(sent(kSetContext).get(Value::keyword(location_or_mood)), Value(card));
  }
};

TEST_F(ChooserKeys, TheTabBarAndEachGridAreOneStopAndAChosenCardKeepsTheFocus) {
  show(views::session::desktop_session_context_panel(
           Value::map({{"host?"_kw, true}, {"can-control?"_kw, true}, {"session-id"_kw, Value(session_id_)}})),
       5);
  until_card("Calm");
  canvas_->setFocus();
  key(Qt::Key_Tab);
  ASSERT_EQ(focused(), "Mood") << "the tab bar, at its selected tab";
  key(Qt::Key_Tab);
  ASSERT_EQ(focused(), "Calm") << "the mood grid, at its chosen card";
  key(Qt::Key_Tab);
  EXPECT_EQ(focused(), "Mood") << "one stop each: round to the tab bar";

  key(Qt::Key_Tab);
  key(Qt::Key_Right);
  EXPECT_EQ(focused(), "Fighting");
  choose_focused("Fighting", "mood");
  key(Qt::Key_Tab);
  EXPECT_EQ(focused(), "Mood") << "Tab leaves the grid";
  key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(focused(), "Fighting") << "and Shift+Tab comes back to the chosen card";

  key(Qt::Key_Tab);
  ASSERT_EQ(focused(), "Mood");
  key(Qt::Key_Right);
  EXPECT_EQ(focused(), "Location");
  key(Qt::Key_Return);
  EXPECT_EQ(queries::ui_value("ui/context-tab"_kw, Value()), Value(1));
  EXPECT_EQ(focused(), "Location") << "the tab chosen keeps the focus";
  until_card("Tavern");
  key(Qt::Key_Tab);
  ASSERT_EQ(focused(), "Tavern") << "the location grid, at its chosen card";
  key(Qt::Key_Right);
  choose_focused("Vault", "location");
  key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(focused(), "Location");
}

}  // namespace session_context_choosers_focus_test
}  // namespace zorva::ui::features::session_context
