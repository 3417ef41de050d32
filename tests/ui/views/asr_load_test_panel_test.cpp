// The GPU lab panel offscreen, against the development backend's simulated load test in fake time:
// polling while mounted and never after, starting (once while busy) and stopping a test through
// the controls, a test kept once when it stops at its run limit, and the texts that replace the
// body for an account without the right, a backend without load tests, an error and no status.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/action/asr_load_test.h"
#include "app/styles/themes.h"
#include "core/edn.h"
#include "devbackend/dev_backend.h"
#include "support/run_posted.h"
#include "support/ui/backend_screen_fixture.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/render_node.h"
#include "ui/views/asr_load_test.h"

namespace zorva::ui::views::asr_load_test {
namespace asr_load_test_panel_test {

using std::chrono::milliseconds;
namespace state = app::state::asr_load_test;
namespace themes = app::styles::themes;
// Polling, starting and stopping all use this one path and differ only by method, so the tests
// count requests by GET, POST and DELETE.
constexpr std::string_view kPath = "/v1/admin/asr/load-test";

// Shared by the fixtures and the badge test. Text nodes whose text is not a string are skipped.
std::vector<std::string> texts_of(const ui::testing::UiHarness& h) {
  std::vector<std::string> out;
  for (const RenderNode* n : h.find_all("text"_kw)) {
    const Value t = n->element().prop("text"_kw);
    if (t.is_string()) out.emplace_back(t.as_string());
  }
  return out;
}

class PanelTest : public ui::testing::BackendScreenTest {
 protected:
  PanelTest() : BackendScreenTest({900, 1600}) {}

  void SetUp() override {
    // The panel's state lives in one cell shared by all tests in the process, so a test must not
    // begin with the status, speaker count or finished tests of another.
    state::state_cell()->reset(state::initial_state());
    BackendScreenTest::SetUp();
  }
  void TearDown() override {
    // Mounting an empty box takes the panel down and ends its polling. This comes first, so that
    // no poll is started after the cell is reset or while the backend is being torn down.
    h.mount(sized_box(1, 1));
    state::state_cell()->reset(state::initial_state());
    BackendScreenTest::TearDown();
  }

  void pump_until(const std::function<bool()>& done) {
    // A timeout ends only this helper, since a fatal assertion returns from the function it is in;
    // the calling test goes on. The step after it brings the tree up to date with the state just
    // reached, so that texts can be checked at once.
    ASSERT_TRUE(h.loop().pump_until([&] { return done(); }, std::chrono::seconds(60)));
    h.step();
  }
  bool shows(const std::string& t) const {
    for (const std::string& s : texts_of(h))
      if (s == t) return true;
    return false;
  }
  std::size_t shown_starting(const std::string& prefix) const {
    std::size_t n = 0;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test,
    // and each match adds one.
    for (const std::string& s : texts_of(h)) n += s.rfind(prefix, 0) == 0;
    return n;
  }
  // Returns the first text equal to t. When there is none the test is marked as failed and null
  // comes back, which tap_text checks before tapping.
  const RenderNode* text_node(const std::string& t) const {
    for (const RenderNode* n : h.find_all("text"_kw))
      if (n->element().prop("text"_kw) == Value(t)) return n;
    ADD_FAILURE() << "no text " << t;
    return nullptr;
  }
  // Drawn faded: below an opacity layer under 1 (a control that cannot act).
  bool dimmed(const RenderNode* n) const {
    for (const RenderNode* layer : h.find_all("opacity"_kw)) {
      // A layer without an opacity value counts as fully opaque and is passed over.
      if (layer->element().number("opacity"_kw, 1) >= 1) continue;
      for (const RenderNode* p = n; p != nullptr; p = p->parent())
        if (p == layer) return true;
    }
    return false;
  }
  // Press and release at the same point make a tap, and the step lets its effect reach the tree
  // before the caller looks.
  void tap(QPointF p) {
    router.press(p);
    router.release(p);
    h.step();
  }
  void tap_text(const std::string& t) {
    // Taps the middle of the label, which lies inside the control that holds it.
    if (const RenderNode* n = text_node(t)) tap(ui::testing::UiHarness::rect(n).center());
  }
  std::size_t requests(std::string_view method) {
    std::size_t n = 0;
    // Counts over the backend's whole log, so the figures add up from the start of the test and
    // are not per step.
    for (const auto& r : backend->requests_to(kPath)) n += r.method == method;
    return n;
  }
  // Advances the fake clock by one poll interval and lets its request come back.
  void next_poll() {
    // Counted before the clock moves, because the advance itself may already send the request.
    const std::size_t before = requests("GET");
    h.loop().advance(kPollInterval);
    // After the first poll the status is already set, so this wait mainly proves that the request
    // arrived. Its answer may still be on the way, which is why settle_requests follows.
    pump_until([&] { return requests("GET") > before && !state::state().get("load-test"_kw).is_nil(); });
    settle_requests();
  }
  // Lets every request in flight come back.
  void settle_requests() {
    // A fixed number of rounds instead of a condition, as this is also used where no request is
    // expected and there would be nothing to wait for.
    for (int i = 0; i < 5; ++i) zorva::testing::run_posted(h.loop(), std::chrono::seconds(5));
    h.step();
  }
  static bool running() {
    // The busy flag must be clear as well, since the button is disabled while busy and a tap on
    // Stop would do nothing.
    return state::state().get("load-test"_kw).get("state"_kw) == "running"_kw &&
           !state::state().get("busy?"_kw).truthy();
  }
  void mount_panel() {
    h.mount(gpu_lab_panel());
    // Waits for the first answer. The forbidden flag ends the wait too, because an account without
    // the right gets no status.
    pump_until(
        [&] { return !state::state().get("load-test"_kw).is_nil() || state::state().get("forbidden?"_kw).truthy(); });
  }

  // The account that may run load tests; the user account stands for one that may not.
  devbackend::Account admin{"root@zorva.test", "rootpass", "user-root", true};
};

TEST_F(PanelTest, AnAdministratorRunsABaselineToItsLimitAndItIsListedOnce) {
  sign_in(admin);
  // Set before mounting, and short enough for the test to run into the limit within a few polls.
  backend->load_tests().settings().max_duration_ms = 6000;
  mount_panel();
  EXPECT_EQ(requests("GET"), 1u) << "one poll at once";
  EXPECT_TRUE(shows("Start load test"));
  EXPECT_EQ(shown_starting("Find how many simultaneous speakers"), 1u);

  // Three presses of minus take the 4 speakers to 1; the switch turns staggering off.
  const QRectF value = ui::testing::UiHarness::rect(text_node("4"));
  // The button is found by its place, 40 pixels left of the number's centre, and the plus button
  // later by the same distance to the right. A change to the stepper's spacing has to be followed
  // in both places. The point is worked out once and stays good while the number changes.
  const QPointF minus(value.center().x() - 16 - 24, value.center().y());
  for (int i = 0; i < 3; ++i) tap(minus);
  EXPECT_EQ(state::state().get("speakers"_kw), Value(1));
  // A fourth press would lead to 0, below the lowest count, which is the speaker alone.
  tap(minus);
  EXPECT_EQ(state::state().get("speakers"_kw), Value(1)) << "0 is stored as 1";
  tap(ui::testing::UiHarness::rect(h.find("switch"_kw)).center());
  EXPECT_EQ(state::state().get("stagger?"_kw), Value(false));

  EXPECT_FALSE(dimmed(text_node("Start load test")));
  tap_text("Start load test");
  // Checked without pumping first: the tap itself must set the flag, before any answer arrives, or
  // a quick second tap could send a second start.
  EXPECT_EQ(state::state().get("busy?"_kw), Value(true));
  EXPECT_TRUE(dimmed(text_node("Start load test"))) << "the busy button";
  tap_text("Start load test");  // the button is disabled while busy
  pump_until([&] { return !state::state().get("busy?"_kw).truthy(); });
  // Two taps, one request. The count is read only after the first start has been answered.
  ASSERT_EQ(requests("POST"), 1u);
  EXPECT_EQ(backend->requests_to(kPath).back().method, "POST");
  for (const auto& r : backend->requests_to(kPath))
    if (r.method == "POST") {
      // One of the speakers is the user, so 1 speaker asks for 0 copies.
      EXPECT_EQ(r.parsed_body, edn::read("{:copies 0 :stagger? false}"));
    }
  EXPECT_TRUE(shows("Stop load test"));
  EXPECT_FALSE(dimmed(text_node("Stop load test")));
  EXPECT_TRUE(shows("State"));
  // The stepper is locked while the test runs.
  const QRectF one = ui::testing::UiHarness::rect(text_node("1"));
  // The plus button, mirrored from the minus; the count must stay at 1.
  tap(QPointF(one.center().x() + 16 + 24, one.center().y()));
  EXPECT_EQ(state::state().get("speakers"_kw), Value(1));

  // Polls every 2 s; the test stops at 6 s and two polls carry it, but it is listed once.
  for (int i = 0; i < 4; ++i) next_poll();
  // One poll from mounting and four from the intervals, at 2, 4, 6 and 8 seconds.
  EXPECT_EQ(requests("GET"), 5u);
  EXPECT_EQ(state::state().get("load-test"_kw).get("state"_kw), "stopped"_kw);
  EXPECT_TRUE(shows("Start load test"));
  // The polls at 6 and 8 seconds both report the stopped test, so the list must recognise one it
  // already holds.
  EXPECT_EQ(shown_starting("Finished tests (this app session)"), 1u);
  EXPECT_EQ(shown_starting("1 speakers \u00b7 "), 1u);
  EXPECT_TRUE(shows("stopped (max-duration)"));
}

TEST_F(PanelTest, StopEndsARunningTest) {
  sign_in(admin);
  mount_panel();
  tap_text("Start load test");
  pump_until([&] { return running(); });
  EXPECT_EQ(requests("POST"), 1u);
  EXPECT_TRUE(shows("Stop load test"));
  tap_text("Stop load test");
  // Waits for both: the test no longer running and the stop request answered. running() alone is
  // also false while the panel is merely busy.
  pump_until([&] { return !running() && !state::state().get("busy?"_kw).truthy(); });
  EXPECT_TRUE(shows("Start load test"));
  EXPECT_EQ(requests("DELETE"), 1u);
  EXPECT_TRUE(shows("stopped (stopped-by-admin)"));
  // The speaker count was left alone, so the entry carries the initial 4.
  EXPECT_EQ(shown_starting("4 speakers \u00b7 "), 1u);
}

TEST_F(PanelTest, AnAccountWithoutTheRightIsToldWhilePollingGoesOn) {
  sign_in(user);
  mount_panel();
  EXPECT_TRUE(shows("This account cannot run ASR experiments."));
  EXPECT_FALSE(shows("Start load test"));
  h.loop().advance(kPollInterval);
  // The second request shows that a refusal does not end the polling.
  pump_until([&] { return requests("GET") == 2; });
}

TEST_F(PanelTest, ABackendWithoutLoadTestsSaysSo) {
  sign_in(admin);
  // Set before mounting, so that the very first poll already reports it.
  backend->load_tests().settings().available = false;
  mount_panel();
  EXPECT_TRUE(shows("ASR load tests are not enabled in this environment."));
  EXPECT_FALSE(shows("Start load test"));
}

TEST_F(PanelTest, AfterThePanelLeavesNoRequestReachesTheServer) {
  sign_in(admin);
  mount_panel();
  tap_text("Start load test");
  pump_until([&] { return running(); });
  // Replacing the root removes the panel in the middle of a running test.
  h.mount(sized_box(10, 10));
  // A poll sent before the panel left may still arrive. It is drained first, so that the count
  // taken next includes it and only later requests would show as a difference.
  settle_requests();
  const std::size_t before = backend->requests_to(kPath).size();
  for (int i = 0; i < 5; ++i) {
    h.loop().advance(kPollInterval);
    settle_requests();
  }
  EXPECT_EQ(backend->requests_to(kPath).size(), before);
  // The cell outlives the panel and still holds the last status.
  EXPECT_EQ(state::state().get("load-test"_kw).get("state"_kw), "running"_kw) << "leaving sends no stop";
}

// --- the body and the badge without a backend ------------------------------------------------------

class BodyTest : public ::testing::Test {
 protected:
  // The body is built from a state passed as a value, so these tests need neither the shared cell
  // nor a backend. Each call replaces the tree mounted before.
  std::vector<std::string> body_texts(const Value& s) {
    h.mount(panel_body(s));
    return texts_of(h);
  }
  ui::testing::UiHarness h{{900, 1600}};
};

TEST_F(BodyTest, ForbiddenOverNotEnabledOverErrorOverLoading) {
  const Value on = edn::read("{:available? true :state :idle :max-copies 31 :max-duration-ms 300000}");
  // Differs from the enabled status only in this one flag, so the flag alone must cause the text.
  const Value off = on.assoc("available?"_kw, false);
  const Value base = state::initial_state();
  struct Case {
    const char* name;
    Value state;
    std::vector<std::string> texts;
  };
  // Each row drops the reason that won in the row before. The forbidden row also carries a
  // disabled status and an error, the next only those two, then the error alone, then nothing. The
  // exact list also proves that no losing text is shown beside the winner.
  const std::vector<Case> cases = {
      {"forbidden",
       base.assoc("forbidden?"_kw, true).assoc("load-test"_kw, off).assoc("error"_kw, "x"),
       {"This account cannot run ASR experiments."}},
      {"not enabled",
       base.assoc("load-test"_kw, off).assoc("error"_kw, "x"),
       {"ASR load tests are not enabled in this environment."}},
      {"no status, an error", base.assoc("error"_kw, "http-request-timeout"), {"http-request-timeout"}},
      {"nothing yet", base, {"Loading..."}},
  };
  for (const Case& c : cases) EXPECT_EQ(body_texts(c.state), c.texts) << c.name;

  const std::vector<std::string> idle = body_texts(base.assoc("load-test"_kw, on));
  ASSERT_FALSE(idle.empty());
  // The user counts as a speaker, so 31 copies make up to 32, and 300000 ms reads 5m 0s.
  EXPECT_TRUE(idle[0].ends_with("Up to 32 speakers, stopping after 5m 0s.")) << idle[0];
  EXPECT_EQ(std::count(idle.begin(), idle.end(), "State"), 0) << "no details while idle";
  EXPECT_EQ(std::count(idle.begin(), idle.end(), "Finished tests (this app session)"), 0);
}

TEST_F(BodyTest, DetailsShowEveryRowWithItsMissingText) {
  // Only the state and three counts are given, so the other rows have to cope with missing figures
  // and still appear.
  const Value bare = edn::read("{:available? true :state :running :requested 4 :running 3 :starting 1}");
  const std::vector<std::string> t = body_texts(state::initial_state().assoc("load-test"_kw, bare));
  const auto has = [&](const std::string& s) { return std::find(t.begin(), t.end(), s) != t.end(); };
  for (const char* label :
       {"State", "Worker", "Settings", "Timing", "GPU busy p50 / p95 / max", "GPU memory", "CPU cores p50 / p95 / max",
        "Time", "Speakers", "Partial drift (yours / copies)", "Your partial p50 / p95", "Your final p50 / p95",
        "Copies partial p50 / p95", "Copies final p50 / p95", "Inference p50 / p95", "Copy start p50 / p95",
        "Chunks not sent", "Silence skipped by VAD", "Errors"})
    EXPECT_TRUE(has(label)) << label;
  EXPECT_TRUE(has("unknown (worker predates settings reporting)"));
  // The failed count is left out when there is none; the failing status below brings it in.
  EXPECT_TRUE(has("you + 3 copies running, 1 starting of 4"));
  EXPECT_TRUE(has("0m 0s"));
  EXPECT_TRUE(has("0.0 s"));
  EXPECT_TRUE(has("\u2013  "));
  EXPECT_TRUE(has("\u2013 / \u2013"));
  // No grade can be formed without figures, which counts as pending rather than as bad.
  EXPECT_TRUE(has("Pending"));
  EXPECT_TRUE(has("keep talking: too few transcripts to grade"));

  // Built on the bare status, so that new texts come from these four keys alone. The remaining
  // time is 0, which is a figure and not a missing one, so "0m 0s left" is still shown, after
  // 65000 ms as 1m 5s.
  const Value failing = bare.assoc("elapsed-ms"_kw, 65000)
                            .assoc("remaining-ms"_kw, 0)
                            .assoc("failed"_kw, 2)
                            .assoc("shadows"_kw, edn::read("{:error-count 3 :failures [\"gpu oom\"]}"));
  const std::vector<std::string> f = body_texts(state::initial_state().assoc("load-test"_kw, failing));
  const auto has_f = [&](const std::string& s) { return std::find(f.begin(), f.end(), s) != f.end(); };
  EXPECT_TRUE(has_f("1m 5s elapsed, 0m 0s left"));
  EXPECT_TRUE(has_f("you + 3 copies running, 1 starting, 2 failed of 4"));
  // The error count is followed by the failure list printed as EDN, hence the brackets and quotes.
  EXPECT_TRUE(has_f("3  [\"gpu oom\"]"));
  // The status holds no grade of its own; Bad follows from the 2 failed copies and the 3 stream
  // errors, which the reason line names.
  EXPECT_TRUE(has_f("Bad"));
  EXPECT_TRUE(has_f("2 copies failed to start; 3 stream errors"));
}

TEST(LoadTestBadge, LabelsAndColours) {
  struct Case {
    Value grade;
    const char* label;
    app::styles::Color color;
  };
  // A missing grade is treated like :pending, in both label and colour.
  const std::vector<Case> cases = {{"green"_kw, "Good", themes::success_color},
                                   {"yellow"_kw, "OK", themes::warning_color},
                                   {"red"_kw, "Bad", themes::error_color},
                                   {"pending"_kw, "Pending", themes::text_secondary},
                                   {Value(), "Pending", themes::text_secondary}};
  for (const Case& c : cases) {
    EXPECT_EQ(grade_label(c.grade), c.label);
    EXPECT_EQ(grade_color(c.grade), c.color) << c.label;
  }
  ui::testing::UiHarness h{{600, 100}};
  // An empty list of reasons still gives a second line, a fixed text for a good result, and the
  // true argument adds the baseline mark to the label.
  h.mount(grade_badge(Value::map({{"grade"_kw, "green"_kw}, {"reasons"_kw, Value::vector()}}), true));
  const std::vector<std::string> t = texts_of(h);
  EXPECT_EQ(t, (std::vector<std::string>{"Good \u00b7 baseline", "close to single-speaker latency"}));
}

}  // namespace asr_load_test_panel_test
}  // namespace zorva::ui::views::asr_load_test
