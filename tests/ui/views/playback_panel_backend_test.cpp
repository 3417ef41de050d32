// Spans playback_control_panel.cpp.
// The playback panel's transport presses against the development backend over loopback: each
// reaches its route with its body, without a current session nothing is sent and the panel stays
// as it was, and a member without control cannot press at all.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/action/transactions.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/state/queries_playback.h"
#include "app/state/queries_session.h"
#include "app/styles/visual_style.h"
#include "app/sync/sync_queue.h"
#include "app/sync/sync_queue_internal.h"
#include "core/edn.h"
#include "support/dev_backend_fixture.h"
#include "support/fake_playback.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"
#include "ui/views/playback_control_panel.h"

namespace zorva::ui::views::session {
namespace playback_panel_backend_test {

using namespace literals;
namespace tx = app::state::transactions;

// Each test starts signed in, with an empty request log and a fake player that has song-9 loaded
// at 1234 ms. The real panel is drawn on a shown canvas, so a press passes through hit testing
// before it can reach the backend.
class PlaybackPanelBackendTest : public zorva::testing::DevBackendTest {
 protected:
  // The store is initialised before the sign-in is published to it, and the request log is cleared
  // last, so whatever the setup itself sent cannot count in a test.
  void SetUp() override {
    ui::testing::offscreen_app();
    DevBackendTest::SetUp();
    app::state::connection::init(app::state::db::default_conn_config());
    app::sync::reconcile::reset_for_testing();
    sign_in(user_);
    tx::publish_signed_in(user_.user_id, user_.email);
    playback_ = std::make_unique<zorva::testing::FakePlayback>();
    // These two values come back in the expected bodies: 1234 as the anchor position of play or
    // pause, song-9 as the member's current asset on a seek.
    playback_->position_ms = 1234;
    playback_->loaded_song = "song-9";
    canvas_ = std::make_unique<Canvas>();
    canvas_->resize(1024, 360);
    canvas_->show();
    backend().clear_requests();
  }
  // The root is emptied while the canvas, the player and the store still stand, so the panel's
  // nodes leave before the things they may use.
  void TearDown() override {
    canvas_->set_root(Element());
    canvas_.reset();
    playback_.reset();
    app::sync::reconcile::reset_for_testing();
    app::styles::visual_style::sync("fancy");
    DevBackendTest::TearDown();
  }

  // The session is made on the backend and its snapshot applied to the local store directly, so no
  // test has to wait for it to arrive. The check proves that the store now counts it as current.
  std::string place_in_hosted_session() {
    const std::string id = backend().sessions().host_session(user_, "Den");
    app::sync::reconcile::apply_session_placed(backend().sessions().snapshot(id));
    EXPECT_EQ(app::state::queries::current_session_id(), Value(id));
    return id;
  }
  void show_panel(bool can_control) {
    const Value input =
        Value::map({{"playback-visual"_kw, Value::map({{"base-color"_kw, static_cast<std::int64_t>(0xFF24344A)}})},
                    {"authority"_kw, Value::map({{"can-control?"_kw, can_control}})}});
    canvas_->set_root(Element());  // the old panel leaves before the new one takes its keys
    frames(1);
    canvas_->set_root(sized_box(1024, std::nullopt, playback_control_panel(input)));
    frames(30);
  }
  // Pending Qt events run before each step, so work they queue is seen by the frame that follows.
  // Time moves only by these steps.
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      QCoreApplication::processEvents();
      loop().advance(Surface::kFrameInterval);
    }
  }
  // Walks depth first, parents before children, and keeps the first match. It gives null when
  // nothing is mounted or nothing matches.
  RenderNode* find(const Value& kind) {
    RenderNode* found = nullptr;
    std::function<void(RenderNode&)> walk = [&](RenderNode& n) {
      if (found == nullptr && n.element().kind_name() == kind) found = &n;
      for (std::size_t i = 0; i < n.child_count(); ++i) walk(n.child(i));
    };
    if (RenderNode* r = canvas_->surface().root_node()) walk(*r);
    return found;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    std::function<void(RenderNode&)> walk = [&](RenderNode& n) {
      if (n.element().kind_name() == "text"_kw) out.emplace_back(n.element().prop("text"_kw).as_string());
      for (std::size_t i = 0; i < n.child_count(); ++i) walk(n.child(i));
    };
    if (RenderNode* r = canvas_->surface().root_node()) walk(*r);
    return out;
  }
  // The three buttons' centres: previous, play-pause, next.
  QPointF button(int which) {
    // The panel must be on show, since the result of the lookup is used unchecked. The row is
    // found even when the buttons are hidden, which the test without control needs.
    const QRectF row = find("playback-transition-loader"_kw)->window_rect();
    // The offsets suppose a row 184 wide: buttons of 44, 80 and 44 with gaps of 8. The centres are
    // then 22, 92 and 162 from its left edge.
    const double x[] = {22, 44 + 8 + 40, 184 - 22};
    return {row.left() + x[which], row.center().y()};
  }
  void press(QPointF p) {
    // A release names the left button as its cause but no longer as held, as Qt reports a real
    // click.
    for (auto [type, held] :
         {std::pair{QEvent::MouseButtonPress, Qt::LeftButton}, std::pair{QEvent::MouseButtonRelease, Qt::NoButton}}) {
      QMouseEvent e(type, p, canvas_->mapToGlobal(p), Qt::LeftButton, held, Qt::NoModifier);
      QCoreApplication::sendEvent(canvas_.get(), &e);
    }
    frames(2);
  }
  // An unset store reads as settled: the loading action defaults to nil and the transition flag to
  // false.
  bool settled_ui() {
    return app::state::queries::ui_value("ui/loading-action"_kw, Value()).is_nil() &&
           !app::state::queries::ui_value("ui/playback-transitioning?"_kw, false).truthy();
  }
  // Arrival at the backend comes first and the cleared flags second, because the request can be
  // logged before its answer has been handled here. The last frames let the panel redraw before
  // the next press.
  void until_received(std::string_view path) {
    pump_until([&] { return !backend().requests_to(path).empty(); });
    pump_until([&] { return settled_ui(); });
    frames(30);
  }

  std::unique_ptr<zorva::testing::FakePlayback> playback_;
  std::unique_ptr<Canvas> canvas_;
};

TEST_F(PlaybackPanelBackendTest, EachPressReachesItsRouteWithItsBody) {
  const Value s(place_in_hosted_session());
  show_panel(true);
  struct Row {
    const char* name;
    int button;
    const char* path;
    Value body;
  };
  // An empty path marks the row whose route depends on the session's state at the moment of the
  // press.
  const Row rows[] = {
      {"previous", 0, "/v1/session/seek-previous",
       Value::map({{"session-id"_kw, s}, {"asset-list-type"_kw, "song"_kw}, {"member-current-asset-id"_kw, "song-9"}})},
      {"play-pause", 1, "", Value::map({{"session-id"_kw, s}, {"anchor-position-ms"_kw, 1234}})},
      {"next", 2, "/v1/session/seek-next",
       Value::map({{"session-id"_kw, s}, {"asset-list-type"_kw, "song"_kw}, {"member-current-asset-id"_kw, "song-9"}})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clearing for each row makes the count of one below speak of this press alone.
    backend().clear_requests();
    // The middle button plays a paused session and pauses a playing one.
    const std::string path = *row.path != 0                                       ? row.path
                             : app::state::queries::is_effective_session_paused() ? "/v1/session/play"
                                                                                  : "/v1/session/pause";
    // The path is already chosen here, because the press itself can change whether the session
    // counts as paused.
    press(button(row.button));
    until_received(path);
    const auto received = backend().requests_to(path);
    // A failed count has to stop the test, as front() on an empty list is undefined.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().parsed_body, row.body);
  }
}

TEST_F(PlaybackPanelBackendTest, WithoutASessionOrWithoutControlAPressSendsNothing) {
  show_panel(true);
  const std::vector<std::string> before = texts();
  for (int b = 0; b < 3; ++b) press(button(b));
  // A request sent by mistake could arrive late, so the test settles and runs frames before it
  // reads the log.
  settle();
  frames(30);
  EXPECT_TRUE(backend().requests().empty());
  EXPECT_TRUE(settled_ui());
  EXPECT_EQ(texts(), before) << "the panel stays as it was";
  EXPECT_TRUE(playback_->calls().empty());

  place_in_hosted_session();
  backend().clear_requests();
  // A session exists now, so only the missing control can hold the presses back.
  show_panel(false);
  for (int b = 0; b < 3; ++b) press(button(b));
  settle();
  frames(30);
  EXPECT_TRUE(backend().requests().empty()) << "hidden buttons take no press";
}

}  // namespace playback_panel_backend_test
}  // namespace zorva::ui::views::session
