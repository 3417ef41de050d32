// The usage-metrics screen against the development backend, in a window on the fake clock: what
// "Load report" asks for and shows, the texts of every failed load, stale replies dropped after a
// period change or a second load, percentile keystrokes recomputing the figures, and the preview
// build opening on the sample report.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QUrlQuery>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/action/transactions_ui.h"
#include "app/api/auth/invalidation_internal.h"
#include "app/api/auth/session.h"
#include "app/api/auth/session_internal.h"
#include "app/data/config.h"
#include "app/state/admin_metrics.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "core/edn.h"
#include "core/qtloop/qt_loop.h"
#include "devbackend/dev_backend.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"
#include "ui/toolkit/text_field.h"
#include "ui/views/admin_metrics.h"

namespace zorva::ui::views::admin_metrics {
namespace admin_metrics_screen_test {

using namespace literals;
using namespace std::chrono_literals;
using devbackend::Reply;
namespace metrics = app::state::admin_metrics;
namespace session = api::auth::session;

constexpr std::string_view kUsage = "/v1/admin/usage";

devbackend::DevBackend::Options quiet() {
  devbackend::DevBackend::Options o;
  o.log_requests = false;
  return o;
}

// Drives the real screen in a window: sign_in() gives the session an account, open() mounts the
// screen on a fresh state, and load() starts a request that the development backend answers.
// Session, configuration and metrics state are shared beyond one fixture, so each test sets them
// anew. Members are destroyed in reverse order, so the canvas goes before the backend and the
// loop.
struct AdminMetricsScreenTest : ::testing::Test {
  QApplication& app = ui::testing::offscreen_app();
  async::QtLoop loop{async::QtLoop::Time::fake};
  devbackend::DevBackend backend{quiet()};
  // Held by pointer because it is built from the backend's origin, which the constructor reads
  // only after start().
  std::unique_ptr<api::config::ScopedConfig> config;
  Canvas canvas;
  devbackend::Account admin{"root@zorva.test", "rootpass", "user-root", true};
  devbackend::Account user{"ada@zorva.test", "lovelace", "user-ada", false};

  AdminMetricsScreenTest() {
    backend.start();
    config = std::make_unique<api::config::ScopedConfig>(api::config::Config::for_backend(backend.origin()));
    // Sign-in state outlasts a fixture, so it is cleared before a test as well as after it.
    session::reset_for_testing();
    app::auth::invalidation::reset_for_testing();
    // The height leaves room for the long report: clicks go to the laid out centre of a text, and
    // no helper here scrolls.
    canvas.resize(1280, 3000);
    canvas.show();
  }
  ~AdminMetricsScreenTest() override {
    session::reset_for_testing();
    app::auth::invalidation::reset_for_testing();
    config.reset();
  }

  // The screen on a fresh state (the anchor date is the fake clock's 2024-01-01).
  void open() {
    metrics::state_cell()->reset(metrics::initial_state(Value(metrics::today_utc())));
    canvas.set_root(overlay_host(admin_metrics()));
    frames(2);
  }
  void sign_in(const devbackend::Account& account) {
    // The backend has to know the account before the session is established with a token minted
    // for it. The token runs for an hour: the clock's milliseconds are cut to seconds and 3600 is
    // added.
    backend.add_account(account);
    session::set_auth_session(
        Value::map({{"user-id"_kw, account.user_id},
                    {"email"_kw, account.email},
                    {"id-token"_kw, backend.mint_id_token(account, session::now_ms() / 1000 + 3600)}}));
    async::Task<Value> established = session::establish_auth_session();
    pump_until([&] { return established.is_ready(); });
    // A fatal failure in a helper like this one ends only the helper, and the test body goes on,
    // so the first failure reported is the one to look at.
    ASSERT_EQ(established.get().get("success"_kw), Value(true));
  }

  // Runs `n` frames, which the window then shows.
  void frames(int n) {
    // Each frame moves the fake clock on by one frame interval, so drawing also brings delayed
    // replies and timeouts a little closer.
    for (int i = 0; i < n; ++i) loop.advance(Surface::kFrameInterval);
    canvas.repaint();
  }
  void pump_until(const std::function<bool()>& done) {
    // The 60 seconds are a limit for a wait that hangs. No frames() call is made here, so run some
    // before looking at the screen.
    ASSERT_TRUE(loop.pump_until(done, std::chrono::seconds(60))) << "real I/O did not settle in time";
  }
  // Real I/O until `done()` holds, drawing frames in between.
  void frames_until(const std::function<bool()>& done) {
    // Each round waits at most 10 ms for I/O and then draws a frame, which makes about 30 seconds
    // of waiting over 3000 rounds. If the condition holds from the start, no round runs, so a test
    // must not wait for a state left over from an earlier load.
    for (int i = 0; i < 3000 && !done(); ++i) {
      loop.pump_until(done, std::chrono::milliseconds(10));
      frames(1);
    }
    // One more frame, so that the change that ended the wait is on screen when the texts are read.
    frames(1);
    ASSERT_TRUE(done()) << "never happened";
  }
  std::size_t requests() const { return backend.requests_to(kUsage).size(); }
  // Call it only once a request has arrived, as back() needs a list that is not empty.
  std::string last_query() const { return backend.requests_to(kUsage).back().query; }
  Value status() const { return metrics::state().get("status"_kw); }

  // Lists the nodes of one kind with parents before children and siblings in order, so "first" in
  // the helpers below means first in the tree. These are pointers into the live tree: look nodes
  // up again after frames instead of keeping them.
  std::vector<RenderNode*> all(const Value& kind) {
    std::vector<RenderNode*> found;
    std::function<void(RenderNode&)> walk = [&](RenderNode& n) {
      if (n.element().kind_name() == kind) found.push_back(&n);
      for (std::size_t i = 0; i < n.child_count(); ++i) walk(n.child(i));
    };
    if (RenderNode* r = canvas.surface().root_node()) walk(*r);
    return found;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (RenderNode* n : all("text"_kw)) out.emplace_back(n->element().prop("text"_kw).as_string());
    return out;
  }
  bool shows(const std::string& text) {
    const std::vector<std::string> t = texts();
    // The whole text has to match. A sentence that merely contains the wanted words does not count
    // as showing them.
    return std::find(t.begin(), t.end(), text) != t.end();
  }
  RenderNode* text_node(const std::string& text) {
    for (RenderNode* n : all("text"_kw))
      if (n->element().prop("text"_kw).as_string() == text) return n;
    return nullptr;
  }
  void click(QPointF p) {
    // The held buttons are those after the event, as Qt reports them: left for the press, none for
    // the release. sendEvent delivers at once, so both are handled before the frames below run.
    for (auto [type, held] : {std::pair{QEvent::MouseButtonPress, Qt::MouseButtons(Qt::LeftButton)},
                              std::pair{QEvent::MouseButtonRelease, Qt::MouseButtons(Qt::NoButton)}}) {
      QMouseEvent e(type, p, canvas.mapToGlobal(p), Qt::LeftButton, held, Qt::NoModifier);
      QCoreApplication::sendEvent(&canvas, &e);
    }
    frames(2);
  }
  void click(const std::string& text) {
    RenderNode* n = text_node(text);
    ASSERT_NE(n, nullptr) << "no text " << text;
    click(ui::testing::UiHarness::rect(n).center());
  }
  // The line edit of the field with this key.
  QLineEdit* field(const Value& key) {
    for (RenderNode* n : all("text-field"_kw))
      if (n->element().key() == key) return text_field_widget(*n);
    return nullptr;
  }
  // Types into the field one key at a time, letting each change reach the screen.
  void type(QLineEdit* edit, const std::string& text, const std::function<void()>& after_each = {}) {
    ASSERT_NE(edit, nullptr);
    for (char c : text) {
      QTest::keyClicks(edit, QString(QChar(c)));
      // Several rounds, because handling one event can post another, and the change has to get
      // from the line edit to the state before the frames draw it.
      for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
      frames(2);
      // Runs after the frames, so it sees the screen as this one keystroke left it.
      if (after_each) after_each();
    }
  }
  // Finds the button by its label, which reads "Loading..." while a load runs. A second load
  // therefore has to wait for the reply or for a period change that brings the label back.
  void load() { click("Load report"); }
};

TEST_F(AdminMetricsScreenTest, LoadReportAsksForTheAnchorWeekAndShowsTheFiveSections) {
  sign_in(admin);
  open();
  EXPECT_TRUE(shows("Anchor date: 2024-01-01"));
  EXPECT_TRUE(shows("Ready to load"));
  load();
  // Checked before anything waits for the reply, while the load is still under way.
  EXPECT_TRUE(shows("Loading..."));
  EXPECT_TRUE(shows("Loading usage metrics..."));
  frames_until([&] { return status() == "success"_kw; });
  EXPECT_EQ(last_query(), "period=week&date=2024-01-01");
  for (const char* title : {"Period summary", "User stats", "Speech transcription", "Transcript analysis", "Assets"})
    EXPECT_TRUE(shows(title)) << title;
  EXPECT_TRUE(shows("Load report"));
  EXPECT_TRUE(shows("$22.500")) << "the total cost of the sample";
  EXPECT_TRUE(shows("3 / 5"));
}

TEST_F(AdminMetricsScreenTest, LookbackChoicesAndRangeTextsReachTheQueryAsChosen) {
  sign_in(admin);
  open();
  click("Lookback");
  EXPECT_TRUE(shows("7 days"));
  click("24 hours");
  load();
  frames_until([&] { return status() == "success"_kw; });
  EXPECT_EQ(last_query(), "period=lookback&amount=24&unit=hour");

  click("Range");
  EXPECT_TRUE(shows("Ready to load"));
  // The texts hold a space, an ampersand and an equals sign, which would break up the query if
  // they were sent without encoding.
  type(field(Value::vector({"range-field"_kw, "range-from"_kw})), "2024-01-01 & x");
  type(field(Value::vector({"range-field"_kw, "range-to"_kw})), "to=7");
  load();
  frames_until([&] { return status() == "error"_kw; });
  EXPECT_TRUE(shows("A range needs a From and a To date, each written YYYY-MM-DD.")) << "the backend's reason";
  const QUrlQuery q(QString::fromStdString(last_query()));
  EXPECT_EQ(q.queryItemValue("period").toStdString(), "range");
  EXPECT_EQ(q.queryItemValue("from", QUrl::FullyDecoded).toStdString(), "2024-01-01 & x");
  EXPECT_EQ(q.queryItemValue("to", QUrl::FullyDecoded).toStdString(), "to=7");
  // Three items in all show that neither the "&" nor the "=" typed above started a parameter of
  // its own.
  EXPECT_EQ(q.queryItems().size(), 3);
}

TEST_F(AdminMetricsScreenTest, FailedLoadsShowTheirTexts) {
  sign_in(user);
  open();
  load();
  frames_until([&] { return status() == "forbidden"_kw; });
  EXPECT_TRUE(shows("Access restricted"));
  EXPECT_TRUE(shows("Ask an administrator to add your account to the usage metrics allowlist."));
  EXPECT_FALSE(shows("Your account is not authorized to view usage metrics.")) << "the stored message stays hidden";

  // The body claims success but the status is 401, so the test shows that the status decides.
  backend.queue_reply(std::string(kUsage), Reply::edn(edn::read("{:success true}"), 401));
  load();
  frames_until([&] { return status() == "error"_kw; });
  EXPECT_TRUE(shows("Metrics unavailable"));
  EXPECT_TRUE(shows("Your sign-in has expired. Please sign in again."));

  backend.queue_reply(std::string(kUsage), Reply::never());
  load();
  // The third request of this test has to reach the backend before the clock moves; only then do
  // the 15 seconds pass on a load that is waiting for its reply.
  pump_until([&] { return requests() == 3; });
  loop.advance(15s);
  frames_until([&] { return status() == "error"_kw; });
  EXPECT_TRUE(shows("Try refreshing the report."));
  RenderNode* message = text_node("Try refreshing the report.");
  EXPECT_EQ(message->element().prop("style"_kw).get("color"_kw), Value(static_cast<std::int64_t>(0xFFEB5757)));
}

TEST_F(AdminMetricsScreenTest, APeriodChangeDuringALoadLeavesReadyToLoadAndDropsTheReply) {
  sign_in(admin);
  open();
  backend.queue_reply(std::string(kUsage),
                      Reply::edn(edn::read("{:success false :error {:message \"late\"}}")).after(2s));
  load();
  // Makes sure the request is out before the period changes; otherwise there would be no reply on
  // its way to drop.
  pump_until([&] { return requests() == 1; });
  click("Month");
  EXPECT_TRUE(shows("Ready to load"));
  EXPECT_TRUE(shows("Load report"));
  // A dropped reply still replaces the cell's value with itself: count replacements to know it came.
  int replaced = 0;
  // Added after the click on "Month", so the replacement made by the period change is not counted.
  // It writes to a local by reference and has to be removed before the test ends.
  metrics::state_cell()->add_watch("test-replacements"_kw,
                                   [&](const Value&, const Value&, const Value&) { ++replaced; });
  loop.advance(2s);
  frames_until([&] { return replaced > 0; });
  metrics::state_cell()->remove_watch("test-replacements"_kw);
  // A few more frames give a wrongly accepted reply the chance to be drawn before its absence is
  // checked.
  frames(5);
  EXPECT_TRUE(shows("Ready to load"));
  EXPECT_FALSE(shows("late"));
}

TEST_F(AdminMetricsScreenTest, OfTwoLoadsOnlyTheSecondReplyIsShown) {
  sign_in(admin);
  open();
  // Queued replies go to the requests in order: the first load is answered after 3 seconds, the
  // second after 5.
  backend.queue_reply(std::string(kUsage),
                      Reply::edn(edn::read("{:success false :error {:message \"first\"}}")).after(3s));
  backend.queue_reply(std::string(kUsage),
                      Reply::edn(edn::read("{:success false :error {:message \"second\"}}")).after(5s));
  load();
  pump_until([&] { return requests() == 1; });
  // Changing the period brings back the "Load report" label that load() looks for, and makes the
  // two queries differ, so the last check can tell which one was sent last.
  click("Month");
  load();
  pump_until([&] { return requests() == 2; });
  // Far enough for the first reply but not for the second, so the screen must still be loading.
  // The 2 seconds further down then bring the second one.
  loop.advance(3s);
  frames(5);
  EXPECT_TRUE(shows("Loading usage metrics..."));
  EXPECT_FALSE(shows("first"));
  loop.advance(2s);
  frames_until([&] { return status() == "error"_kw; });
  EXPECT_TRUE(shows("second"));
  EXPECT_EQ(last_query(), "period=month&date=2024-01-01");
}

TEST_F(AdminMetricsScreenTest, EachPercentileKeystrokeRecomputesTheFigures) {
  sign_in(admin);
  open();
  load();
  frames_until([&] { return status() == "success"_kw; });
  EXPECT_TRUE(shows("3 users selected for feature sections"));
  std::vector<std::string> seen;
  // The callback gathers the line after each key, so the list has one entry for "5" and one for
  // "50". A figure updated only at the end of typing would give a different list.
  type(field(Value::vector({"percentile-field"_kw, "cost-hi"_kw})), "50", [&] {
    for (const std::string& t : texts())
      if (t.find("users selected") != std::string::npos) seen.push_back(t);
  });
  // "5" keeps the cheapest of three (ceil(0.15) = 1), "50" two (ceil(1.5) = 2).
  EXPECT_EQ(seen, (std::vector<std::string>{"1 users selected for feature sections",
                                            "2 users selected for feature sections"}));
  EXPECT_EQ(metrics::state().get("filters"_kw).get("cost-hi"_kw), Value(50.0));
  click("Quantity");
  EXPECT_TRUE(shows("Total transcription tokens"));
  click("Reset filters");
  EXPECT_TRUE(shows("3 users selected for feature sections"));
  // The typed 50 once stayed in the field after the bound went back to 100.
  QLineEdit* emptied = field(Value::vector({"percentile-field"_kw, "cost-hi"_kw, 1}));
  ASSERT_NE(emptied, nullptr);
  EXPECT_EQ(emptied->text().toStdString(), "") << "the hint shows the bound in force";
}

// Percentile texts the bounds do not follow, and bounds that select nobody, were once taken
// without a word; the line under the pair now says what happened.
TEST_F(AdminMetricsScreenTest, APercentileTextTheBoundDoesNotFollowIsSaidUnderItsPair) {
  sign_in(admin);
  open();
  load();
  frames_until([&] { return status() == "success"_kw; });
  const Value cost_lo = Value::vector({"percentile-field"_kw, "cost-lo"_kw});
  const Value cost_hi = Value::vector({"percentile-field"_kw, "cost-hi"_kw});
  type(field(cost_lo), "abc");
  EXPECT_TRUE(shows("From % takes a whole number from 0 to 100."));
  EXPECT_EQ(field(cost_lo)->text().toStdString(), "abc") << "the line under the pair leaves the field as typed";
  // The text names no number, so the bound keeps its starting value of 0.
  EXPECT_EQ(metrics::state().get("filters"_kw).get("cost-lo"_kw), Value(0.0));
  const auto clear = [&](const Value& key) {
    // Emptying the field goes through no key press, so the events and frames that type() runs for
    // each key are repeated here.
    field(key)->clear();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    frames(2);
  };
  clear(cost_lo);
  EXPECT_FALSE(shows("From % takes a whole number from 0 to 100.")) << "an empty field keeps the bound, silently";
  type(field(cost_hi), "150");
  EXPECT_TRUE(shows("To % runs from 0 to 100, so 150 counts as 100."));
  // Without this, the next digits would follow the old ones and make 15020 rather than 20.
  clear(cost_hi);
  type(field(cost_hi), "20");
  // On the way the field holds "8", which is still below 20; only the full 80 puts the lower bound
  // above the upper one.
  type(field(cost_lo), "80");
  EXPECT_TRUE(shows("From % is above To %, so no user is selected."));
  EXPECT_TRUE(shows("0 users selected for feature sections"));
  // Only the pair it concerns says it.
  int lines = 0;
  for (const std::string& t : texts()) lines += t == "From % is above To %, so no user is selected." ? 1 : 0;
  EXPECT_EQ(lines, 1);
  click("Reset filters");
  EXPECT_FALSE(shows("From % is above To %, so no user is selected."));
  EXPECT_TRUE(shows("3 users selected for feature sections"));
}

// Offline, the error card once showed the transport's text ("Failed to connect to 127.0.0.1
// port ...").
TEST_F(AdminMetricsScreenTest, AnUnreachableServerIsSaidInPlainWords) {
  sign_in(admin);
  open();
  backend.queue_reply(std::string(kUsage), Reply::dropped());
  load();
  frames_until([&] { return status() == "error"_kw; });
  // Fatal, because the sentence expected below belongs to this error code, and with another code
  // its absence would mislead.
  ASSERT_EQ(get_in(metrics::state(), {"error"_kw, "code"_kw}), "http-request-failed"_kw);
  EXPECT_TRUE(shows("Couldn't reach the server. Check your connection and try again."));
  // Goes through every text on the screen, not just the error card, and looks for the word
  // anywhere inside it.
  for (const std::string& t : texts()) EXPECT_EQ(t.find("Failed"), std::string::npos) << t;
}

TEST_F(AdminMetricsScreenTest, APreviewBuildOpensOnTheSampleReport) {
  api::config::Config preview = api::config::Config::for_backend(backend.origin());
  preview.admin_metrics_preview = true;
  // Takes the place of the fixture's configuration until the test ends. It has to be in force
  // before open(), which builds the initial state and the screen.
  const api::config::ScopedConfig scope(preview);
  open();
  EXPECT_TRUE(shows("Period summary"));
  EXPECT_TRUE(shows("$124.500"));
  EXPECT_TRUE(shows("4 / 18"));
  // The test neither signs in nor loads, so the figures above cannot have come from the backend.
  EXPECT_EQ(requests(), 0u);
}

TEST_F(AdminMetricsScreenTest, CloseClearsTheFullScreenViewAndKeepsTheState) {
  app::state::connection::init(app::state::db::default_conn_config());
  // Gives the close button something to clear; without it the check for "absent" would pass from
  // the start.
  app::state::transactions::set_fullscreen_view("admin-metrics"_kw);
  sign_in(admin);
  open();
  load();
  frames_until([&] { return status() == "success"_kw; });
  const Value before = metrics::state();
  RenderNode* close = nullptr;
  for (RenderNode* n : all("semantics"_kw))
    if (n->element().prop("tooltip"_kw) == Value("Close admin metrics")) close = n;
  ASSERT_NE(close, nullptr);
  click(ui::testing::UiHarness::rect(close).center());
  // "absent" is the default handed to the query, and getting it back means that no view is stored
  // any more.
  EXPECT_EQ(app::state::queries::ui_value("ui/fullscreen-view"_kw, "absent"_kw), "absent"_kw);
  EXPECT_EQ(metrics::state(), before);
}

}  // namespace admin_metrics_screen_test
}  // namespace zorva::ui::views::admin_metrics
