// The canvas's accessible tree: semantics nodes as children with labels, roles, states and the
// press action; hidden subtrees left out; a live region's label change announced.
#include "ui/toolkit/semantics.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <string>
#include <vector>

#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/flex.h"

namespace zorva::ui {
namespace semantics_test {

using namespace literals;

// Mounts a small screen of semantics nodes on an offscreen canvas and reads it back through Qt's
// accessibility interfaces, as assistive software would. The test first checks the tree and its
// press action, then mounts the same screen with another status label and looks at the events
// raised. The event hook is a plain function pointer and cannot capture, so it shares this
// function-local static list with the test. The list outlives a single test, so it is cleared
// before recording starts.
std::vector<std::pair<QAccessible::Event, QString>>& updates() {
  static std::vector<std::pair<QAccessible::Event, QString>> v;
  return v;
}
// The name is copied out during the call, as the event and its interface are only borrowed here.
// An event without an interface is still recorded, with an empty name.
void record_update(QAccessibleEvent* e) {
  QAccessibleInterface* i = e->accessibleInterface();
  updates().emplace_back(e->type(), i != nullptr ? i->text(QAccessible::Name) : QString());
}

TEST(SemanticsTest, TheCanvasExposesOneInterfacePerSemanticsNode) {
  testing::offscreen_app();
  async::QtLoop loop{async::QtLoop::Time::fake};
  Canvas canvas;
  canvas.resize(300, 200);
  canvas.show();
  int pressed = 0;
  // Both buttons share this function, so the one counter also shows whether the disabled button
  // fired. It captures `pressed` by reference and must not be called once the test has returned.
  const Value press = make_fn("press", [&](std::span<const Value>) {
    ++pressed;
    return Value();
  });
  // Only the status label varies between calls, so a remount with another status can change no
  // other name.
  auto screen = [&](const char* status) {
    return column(
        {semantics(Value::map({{"label"_kw, "Play"},
                               {"role"_kw, "button"_kw},
                               {"on-tap"_kw, press},
                               {"tooltip"_kw, "Start the music"}}),
                   sized_box(80, 30)),
         semantics(Value::map({{"label"_kw, "Off"},
                               {"role"_kw, "button"_kw},
                               {"enabled"_kw, false},
                               {"selected"_kw, true},
                               {"on-tap"_kw, press}}),
                   sized_box(80, 30)),
         semantics(Value::map({{"hidden"_kw, true}}),
                   semantics(Value::map({{"label"_kw, "secret"}}), sized_box(10, 10))),
         semantics(Value::map({{"label"_kw, status}, {"live"_kw, true}}),
                   semantics(Value::map({{"label"_kw, "detail"}, {"role"_kw, "text"_kw}}), sized_box(80, 20)))});
  };
  canvas.set_root(screen("Idle"));
  loop.advance(Surface::kFrameInterval);

  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&canvas);
  ASSERT_NE(root, nullptr);
  // The column holds four nodes, but the hidden one goes together with its "secret" child, which
  // puts the status node at index 2.
  ASSERT_EQ(root->childCount(), 3) << "the hidden subtree is left out";
  QAccessibleInterface* play = root->child(0);
  EXPECT_EQ(play->text(QAccessible::Name), "Play");
  EXPECT_EQ(play->text(QAccessible::Description), "Start the music");
  EXPECT_EQ(play->role(), QAccessible::Button);
  EXPECT_FALSE(play->state().disabled);
  EXPECT_EQ(play->rect().size(), QSize(80, 30));
  EXPECT_EQ(play->parent(), root);
  EXPECT_EQ(root->indexOfChild(play), 0);
  ASSERT_NE(play->actionInterface(), nullptr);
  play->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(pressed, 1);

  QAccessibleInterface* off = root->child(1);
  EXPECT_TRUE(off->state().disabled);
  EXPECT_TRUE(off->state().selected);
  // This node has an on-tap too, so it is the disabled state that empties the action list. The
  // interface itself must still exist, and a press sent to it anyway leaves the count at 1.
  EXPECT_TRUE(off->actionInterface()->actionNames().isEmpty());
  off->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(pressed, 1) << "a disabled element does nothing";

  QAccessibleInterface* status = root->child(2);
  EXPECT_EQ(status->text(QAccessible::Name), "Idle");
  // A nested semantics node hangs under the one enclosing it, not under the root.
  ASSERT_EQ(status->childCount(), 1);
  EXPECT_EQ(status->child(0)->role(), QAccessible::StaticText);
  EXPECT_EQ(status->child(0)->parent(), status);

  // Installed once the first screen is up, so the mounting of "Idle" is not recorded.
  SlotScope<void (*)(QAccessibleEvent*)> recording(accessibility_update_slot(), record_update);
  updates().clear();
  canvas.set_root(screen("Listening"));
  loop.advance(Surface::kFrameInterval);
  canvas.set_root(screen("Listening"));  // unchanged: nothing announced
  loop.advance(Surface::kFrameInterval);
  std::vector<QString> names;
  // Other kinds of event may be recorded as well; only name changes are compared.
  for (const auto& [type, name] : updates())
    if (type == QAccessible::NameChanged) names.push_back(name);
  // Going from "Idle" to "Listening" gives the single entry; a second one would mean that the
  // identical remount was announced.
  EXPECT_EQ(names, std::vector<QString>{"Listening"});
}

}  // namespace semantics_test
}  // namespace zorva::ui
