// Key presses through the lifecycle shell, as the development backend hears of them over loopback
// in fake time: nothing while the session stream is not authenticated, then a heartbeat at once
// for each key event, while the focused field still gets every key.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <memory>
#include <string>

#include "app/audio/playback_backend_fixture.h"
#include "shell/lifecycle_shell.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"
#include "ui/toolkit/text_field.h"

namespace zorva::testing {
namespace lifecycle_shell_backend_test {

class ShellHeartbeatTest : public PlaybackBackendTest {
 protected:
  void SetUp() override {
    ui::testing::offscreen_app();
    PlaybackBackendTest::SetUp();
    canvas_ = std::make_unique<ui::Canvas>();
    canvas_->resize(400, 300);
    canvas_->show();
    QApplication::setActiveWindow(canvas_.get());
    canvas_->set_root(shell::shell(ui::text_field(Value::map({{"autofocus"_kw, true}}))));
    for (int i = 0; i < 2; ++i) {
      loop().advance(ui::Surface::kFrameInterval);
      QCoreApplication::processEvents();
    }
  }
  void TearDown() override {
    canvas_->set_root(ui::Element());
    loop().advance(ui::Surface::kFrameInterval);
    canvas_.reset();
    PlaybackBackendTest::TearDown();
  }
  QLineEdit* field() {
    ui::RenderNode* found = ui::testing::UiHarness::find_in(
        canvas_->surface().root_node(),
        [](const ui::RenderNode& n) { return n.element().kind_name() == "text-field"_kw; });
    return found != nullptr ? ui::text_field_widget(*found) : nullptr;
  }
  void type(char key) { QTest::keyClick(canvas_->windowHandle(), static_cast<Qt::Key>(Qt::Key_A + (key - 'a'))); }

  std::unique_ptr<ui::Canvas> canvas_;
};

TEST_F(ShellHeartbeatTest, EachKeyEventSendsAHeartbeatAtOnceOnlyOnceTheStreamIsAuthenticated) {
  ASSERT_NE(field(), nullptr);
  ASSERT_TRUE(field()->hasFocus());
  sign_in(user_);
  app::state::transactions::publish_signed_in(Value(user_.user_id), Value(user_.email));
  activity::start();

  // No session stream yet: nothing is sent, and the interaction waits for the first heartbeat.
  type('x');
  type('y');
  EXPECT_TRUE(backend().streams(devbackend::DevBackend::kSessionStreamPath).empty());
  open_session_stream(user_);
  EXPECT_EQ(activity_of(heartbeats_when(1).at(0)), activity(false, true, true));

  // A stroke is a press and a release, each a key event of its own.
  for (char key = 'a'; key < 'a' + 10; ++key) {
    SCOPED_TRACE(std::string(1, key));
    const std::size_t before = heartbeats().size();
    type(key);
    const std::vector<Value> sent = heartbeats_when(before + 2);
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(activity_of(sent[before]), activity(false, true, true));
    EXPECT_EQ(activity_of(sent[before + 1]), activity(false, true, true));
  }
  EXPECT_EQ(field()->text(), "xyabcdefghij") << "every key still reached the field";

  const std::size_t before = heartbeats().size();
  advance_live(std::chrono::duration_cast<std::chrono::milliseconds>(kHeartbeatInterval));
  const std::vector<Value> sent = heartbeats_when(before + 1);
  EXPECT_EQ(sent.size(), before + 1);
  EXPECT_EQ(activity_of(sent.back()), activity(false, true, false)) << "no interaction since the last one";
}

}  // namespace lifecycle_shell_backend_test
}  // namespace zorva::testing
