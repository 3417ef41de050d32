// The listening indicator as one table of its rules in order, and the listen control on an
// offscreen canvas over the store: the values it watches, which presses reach the listening
// actions, and its size.
#include "ui/features/session_listen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/action/recording.h"
#include "app/data/data_structures/asr_lifecycle.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "core/edn.h"
#include "support/fake_audio.h"
#include "support/value_printing.h"
#include "ui/components/general_controls_support.h"

namespace zorva::ui::features::session {
namespace session_listen_test {

using namespace literals;
using components::general::testing::ControlHarness;

// The indicator recognises a missing permission by this exact message, since another error text
// leaves it off. Using the recording action's own constant keeps these cases in step with its
// wording.
const char* kPermission = app::action::recording::kMicrophonePermissionMessage;

// Builds a readiness snapshot. A nil failure leaves the :failure key out altogether, which is the
// input of the row for a failed start that has no details.
Value readiness(const char* r, Value failure = Value()) {
  Value m = Value::map({{"readiness"_kw, Value::keyword(r)}, {"generation"_kw, 3}});
  if (!failure.is_nil()) m = std::move(m).assoc("failure"_kw, std::move(failure));
  return m;
}
// The message is stored as given, spaces and line breaks included, so that trimming is left to the
// indicator.
Value failure(const char* stage, const char* message) {
  return Value::map({{"stage"_kw, Value::keyword(stage)}, {"message"_kw, message}});
}
// Starts from an active phase and lays the entries over it, so run({}) is a run without problems,
// as distinct from Value(), which is no run at all.
Value run(std::initializer_list<std::pair<Value, Value>> entries) {
  Value m = Value::map({{"phase"_kw, "active"_kw}});
  for (const auto& [k, v] : entries) m = std::move(m).assoc(k, v);
  return m;
}
// Builds the expected indicator. The key is "label" or "tooltip", and without one the text is
// ignored. Rows compare whole maps, so an indicator with an additional label or tooltip fails as
// surely as one with the wrong state.
Value ind(const char* state, bool animated = false, const char* key = nullptr, std::string text = {}) {
  Value m = Value::map({{"state"_kw, Value::keyword(state)}, {"animated?"_kw, animated}});
  if (key != nullptr) m = std::move(m).assoc(Value::keyword(key), Value(std::move(text)));
  return m;
}

// Several rows satisfy more than one condition at once, and these fix the order of the rules.
// Reconnecting while active beats the permission message, and the permission message beats a
// failed start but not an active microphone. When adding a rule, add a row where it competes with
// its neighbours.
TEST(ListeningIndicator, TheFirstRuleThatHoldsDecides) {
  const Value reconnecting = run({{"hosted-reconnecting?"_kw, true}});
  // The problem is told from the error here, with no :connection-failure in the run. Its row
  // expects the same words as a speech connection failure.
  const Value no_stream =
      run({{"error"_kw, Value::map({{"code"_kw, "asr-error"_kw}, {"message"_kw, "No active ASR stream for s-1"}})}});
  const Value speech_failure = run({{"connection-failure"_kw, "speech"_kw}});
  const Value backend_failure = run({{"connection-failure"_kw, "backend"_kw}});
  // Both texts come from asr_lifecycle itself, so the rows follow its wording. The assertion after
  // them matters because equal texts would leave the speech and backend rows unable to tell one
  // failure from the other.
  const std::string speech_text =
      to_text(data_structures::asr_lifecycle::provider_connection_failure(speech_failure).get("message"_kw));
  const std::string backend_text =
      to_text(data_structures::asr_lifecycle::provider_connection_failure(backend_failure).get("message"_kw));
  ASSERT_NE(speech_text, backend_text);
  struct Case {
    const char* name;
    Value snapshot, run_snapshot, error;
    Value expected;
  };
  // The failure sentence is built from parts that may be absent. Stage startingCapture with "
  // Device busy \n" gives "Listening failed while opening the microphone: Device busy", the text
  // trimmed. A blank text drops the colon and ends with a full stop. Stage off has no label, so
  // the "while" part goes and "Listening failed: word" remains.
  const std::vector<Case> cases = {
      {"nothing at all", Value(), Value(), Value(), ind("off")},
      // 1: a connection problem while the microphone is open
      {"reconnecting while awaiting audio", readiness("awaitingFirstPcm"), reconnecting, Value(),
       ind("recovering", false, "tooltip", "Speech recognition is reconnecting.")},
      {"reconnecting while active", readiness("active"), reconnecting, Value(kPermission),
       ind("recovering", false, "tooltip", "Speech recognition is reconnecting.")},
      {"a speech connection failure", readiness("recovering"), speech_failure, Value(),
       ind("recovering", false, "tooltip", speech_text)},
      {"a backend connection failure", readiness("active"), backend_failure, Value(),
       ind("recovering", false, "tooltip", backend_text)},
      {"an error naming no active stream", readiness("active"), no_stream, Value(),
       ind("recovering", false, "tooltip", speech_text)},
      {"a refusal with the service's reason", readiness("active"),
       run({{"connection-failure"_kw, "backend"_kw},
            {"connection-failure-reason"_kw, "No speech model is configured for the development backend."}}),
       Value(), ind("recovering", false, "tooltip", "No speech model is configured for the development backend.")},
      {"reconnecting before the microphone is open", readiness("connectingTransport"), reconnecting, Value(),
       ind("starting", false, "label", "Connecting to speech recognition\u2026")},
      {"a truthy reconnecting flag that is not true", readiness("active"), run({{"hosted-reconnecting?"_kw, "yes"}}),
       Value(), ind("active", true)},
      // 2: the microphone may not be used
      {"permission, no snapshot", Value(), Value(), Value(kPermission),
       ind("permission-denied", false, "tooltip", kPermission)},
      {"permission over a failed start", readiness("failed", failure("startingCapture", "x")), Value(),
       Value(kPermission), ind("permission-denied", false, "tooltip", kPermission)},
      {"permission while active", readiness("active"), Value(), Value(kPermission), ind("active", true)},
      {"another error text", Value(), Value(), Value("Something else."), ind("off")},
      // 3, 4
      {"active", readiness("active"), run({}), Value(), ind("active", true)},
      {"recovering audio", readiness("recovering"), Value(), Value(),
       ind("recovering", false, "label", "Recovering audio\u2026")},
      // 5: failed starts
      {"failed with a stage and a text", readiness("failed", failure("startingCapture", "  Device busy \n")), Value(),
       Value(), ind("failed", false, "label", "Listening failed while opening the microphone: Device busy")},
      {"failed with a blank text", readiness("failed", failure("startingCapture", "   ")), Value(), Value(),
       ind("failed", false, "label", "Listening failed while opening the microphone.")},
      {"failed at a stage without a label", readiness("failed", failure("off", " word ")), Value(), Value(),
       ind("failed", false, "label", "Listening failed: word")},
      {"failed while active", readiness("failed", failure("active", "gone")), Value(), Value(),
       ind("failed", false, "label", "Listening failed while listening: gone")},
      {"failed without a failure", readiness("failed"), Value(), Value(),
       ind("failed", false, "label", "Listening failed.")},
      // 6: starting
      {"waiting for permission", readiness("requestingPermission"), Value(), Value(),
       ind("starting", false, "label", "Waiting for microphone permission\u2026")},
      {"opening", readiness("startingCapture"), Value(), Value(),
       ind("starting", false, "label", "Opening the microphone\u2026")},
      {"awaiting the backend", readiness("awaitingBackend"), Value(), Value(),
       ind("starting", false, "label", "Waiting for speech recognition\u2026")},
      // 7
      {"endpoint lost", readiness("endpointLost"), reconnecting, Value(), ind("off")},
      {"stopping", readiness("stopping"), Value(), Value(), ind("off")},
      {"off", readiness("off"), Value(), Value(), ind("off")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listening_indicator(c.snapshot, c.run_snapshot, c.error), c.expected);
  }
}

TEST(ListeningIndicator, StageLabelsAndCapitals) {
  // The four stages without a label are those that are neither on the way to listening nor
  // listening. A failure at such a stage leaves the stage out of its sentence, so giving one of
  // them a label would change that text.
  EXPECT_EQ(readiness_stage_labels().count(), 9u);
  for (const char* none : {"off", "endpointLost", "stopping", "failed"})
    EXPECT_FALSE(readiness_stage_labels().contains(Value::keyword(none))) << none;
  EXPECT_EQ(capitalized("opening the microphone"), "Opening the microphone");
  // The first letter takes two bytes in UTF-8, so raising only the first byte would not work. The
  // last letter must stay lower case, and the empty string in the next check has no first letter
  // to raise.
  EXPECT_EQ(capitalized("\u00e9t\u00e9"), "\u00c9t\u00e9");
  EXPECT_EQ(capitalized(""), "");
  // Only the run's own connection failure value is the answer; other problems answer true.
  EXPECT_EQ(connection_problem(run({{"connection-failure"_kw, "speech"_kw}})), "speech"_kw);
  // A caller can use the result as a plain condition, but must compare it with a keyword to learn
  // which side failed. With no run the answer is false, not nil.
  EXPECT_EQ(connection_problem(run({{"hosted-reconnecting?"_kw, true}})), Value(true));
  EXPECT_EQ(
      connection_problem(run({{"error"_kw, Value::map({{"message"_kw, "Failed to connect to the ASR provider x"}})}})),
      Value(true));
  EXPECT_EQ(connection_problem(Value()), Value(false));
  // A failed start may be tried again by pressing the button, while a denied permission may not.
  EXPECT_TRUE(is_listen_button_accepts_toggle(ind("failed")));
  EXPECT_FALSE(is_listen_button_accepts_toggle(ind("permission-denied")));
}

// The control over a fresh store; the listening actions record the toggles.
struct ListenButtonTest : ::testing::Test {
  ControlHarness c{{400, 400}};
  zorva::testing::FakeListeningActions actions;

  // The test framework builds a new fixture for each test, so this runs every time and values set
  // by one test do not reach the next.
  ListenButtonTest() { app::state::connection::init(app::state::db::default_conn_config()); }
  // Writes one attribute on the store's UI entity. A control already shown needs c.h.step
  // afterwards before its drawing is checked, as the tests below do.
  static void set_ui(const char* attr, const Value& value) {
    app::state::connection::app_transact(
        Value::vector({Value::map({{"db/id"_kw, app::state::db::ui_ref()}, {Value::keyword(attr), value}})}));
  }
  void tap_center() { c.tap(QPointF(50, 50)); }
  // The progress circle is the sign that the control does not count audio as ready.
  bool spinner() const { return c.find("circular-progress") != nullptr; }
};

// The first check runs with nothing set, so an absent :ui/audio-ready? counts as not ready. The
// values set next would each affect a ready control, yet the spinner stays and the press is not
// passed on.
TEST_F(ListenButtonTest, NotReadyShowsTheSpinnerWhateverElseHolds) {
  c.show(listen_button());
  EXPECT_TRUE(spinner());
  set_ui("ui/listening-readiness", readiness("active"));
  set_ui("ui/asr-lifecycle", run({{"hosted-reconnecting?"_kw, true}}));
  set_ui("ui/listening-transitioning?", true);
  c.h.step(2);
  EXPECT_TRUE(spinner());
  tap_center();
  EXPECT_EQ(actions->toggles, 0);

  // The readiness and the reconnecting run stay as they were. Only the audio flag and the
  // transition change here, and the spinner goes.
  set_ui("ui/audio-ready?", true);
  set_ui("ui/listening-transitioning?", false);
  c.h.step(2);
  EXPECT_FALSE(spinner());
}

// The toggle count is never reset, so each expected number includes the earlier presses. A number
// that repeats after a tap means that this press was not passed on.
TEST_F(ListenButtonTest, APressTogglesOnceUnlessThePermissionIsMissing) {
  set_ui("ui/audio-ready?", true);
  c.show(listen_button());
  tap_center();
  EXPECT_EQ(actions->toggles, 1);

  // No readiness has been set yet, so the message alone decides and the indicator becomes
  // permission-denied.
  set_ui("ui/listening-error-message", kPermission);
  c.h.step(2);
  tap_center();
  EXPECT_EQ(actions->toggles, 1) << "no :on-toggle while the permission is missing";

  // Active with the message still set: the indicator is active, presses toggle again.
  set_ui("ui/listening-readiness", readiness("active"));
  c.h.step(2);
  tap_center();
  EXPECT_EQ(actions->toggles, 2);

  // A reconnecting run while active still toggles.
  set_ui("ui/listening-error-message", Value());
  // With readiness still active, this run turns the indicator to recovering. Presses must keep
  // working there, so that the user can stop listening during a reconnect.
  set_ui("ui/asr-lifecycle", run({{"hosted-reconnecting?"_kw, true}}));
  c.h.step(2);
  tap_center();
  EXPECT_EQ(actions->toggles, 3);

  // A transition in progress: the drawing ignores the press.
  set_ui("ui/listening-transitioning?", true);
  c.h.step(2);
  tap_center();
  EXPECT_EQ(actions->toggles, 3);
}

TEST_F(ListenButtonTest, TheSizeIsTheDrawingsDefaultUnlessGiven) {
  set_ui("ui/audio-ready?", true);
  // Nil options leave the size to the drawing, 200 a side. A :size of 120 replaces it, and the
  // button stays square in both cases.
  for (const auto& [options, side] :
       std::vector<std::pair<Value, double>>{{Value(), 200}, {Value::map({{"size"_kw, 120}}), 120}}) {
    c.show(listen_button(options));
    const RenderNode* button = c.find("semantics");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(ControlHarness::rect(button).size(), QSizeF(side, side)) << edn::print(options);
  }
}

// The run changes many times a second while listening (health reports) without changing the
// indicator: the drawing must not be built again for it, while a change it shows still is.
TEST_F(ListenButtonTest, ARunChangeThatKeepsTheIndicatorDoesNotRebuildTheDrawing) {
  set_ui("ui/audio-ready?", true);
  set_ui("ui/listening-readiness", readiness("active"));
  c.show(listen_button());
  c.h.step(2);
  // The node's address is kept so that the loop can tell whether the same picture node is still in
  // the tree after each report.
  const RenderNode* picture = c.find("image");
  ASSERT_NE(picture, nullptr);
  for (int i = 1; i <= 3; ++i) {
    // Read before the store changes, so the difference counts only the builds caused by this one
    // report.
    const std::uint64_t builds = c.h.surface().builds();
    // The queue size differs in each round, 1, 2, then 3, so the run really is a new value every
    // time while the indicator worked out from it stays active.
    set_ui("ui/asr-lifecycle", run({{"local-health"_kw, Value::map({{"producer-queue-size"_kw, i}})}}));
    c.h.step(2);
    // The watches between the store and the drawing, and the column holding it.
    EXPECT_LE(c.h.surface().builds() - builds, 4u) << "health report " << i;
    EXPECT_EQ(c.find("image"), picture);
  }
  // An active indicator draws no text at all, which makes the presence of a text node enough to
  // show the badge after the next change.
  EXPECT_EQ(c.find("text"), nullptr) << "no badge while active";
  set_ui("ui/asr-lifecycle", run({{"hosted-reconnecting?"_kw, true}}));
  c.h.step(2);
  EXPECT_NE(c.find("text"), nullptr) << "the recovering badge shows";
  tap_center();
  EXPECT_EQ(actions->toggles, 1) << "the drawing still toggles";
}

}  // namespace session_listen_test
}  // namespace zorva::ui::features::session
