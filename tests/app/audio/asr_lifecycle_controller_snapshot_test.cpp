// The run snapshot: its fresh form, the derived fields with every status text, and how it is read
// and stored (one transaction per changed snapshot, the cell first once anything was dispatched).
#include <string>
#include <vector>

#include "app/data/data_structures/asr_lifecycle.h"
#include "app/state/queries.h"
#include "asr_lifecycle_controller_fixture.h"

namespace zorva::app::audio::asr_lifecycle_controller {
namespace asr_lifecycle_controller_snapshot_test {

namespace ds = data_structures::asr_lifecycle;
using testing::ControllerTest;
using testing::error;
using testing::error_without_message;
using testing::event;
using testing::snapshot_with;

// --- the fresh snapshot -----------------------------------------------------------------------------

TEST(RunSnapshot, AFreshSnapshotHasItsTwentyFourFieldsAndTheDerivedThree) {
  const Value s = initial_snapshot();
  // The last three entries are the derived fields; the 24 before them are the stored state. The
  // two limits in local-health repeat values from the default policy, so changing those defaults
  // means changing them here as well.
  const Value expected = Value::map({
      {"snapshot-version"_kw, 2},
      {"phase"_kw, "idle"_kw},
      {"run-id"_kw, Value()},
      {"generation"_kw, 0},
      {"last-event-at-ms"_kw, Value()},
      {"requested-provider"_kw, "auto"_kw},
      {"policy"_kw, default_policy()},
      {"runtime-context"_kw, Value::map({{"platform"_kw, Value()}, {"cohort-key"_kw, Value()}})},
      {"active-provider"_kw, Value()},
      {"provider-generation"_kw, Value()},
      {"provider-ready?"_kw, false},
      {"provider-diagnostics"_kw, Value()},
      {"transport-phase"_kw, "disconnected"_kw},
      {"transport"_kw,
       Value::map({{"generation"_kw, 0}, {"authenticated?"_kw, false}, {"phase"_kw, "disconnected"_kw}})},
      {"error"_kw, Value()},
      {"errors"_kw, Value::vector()},
      {"partial-latency-ms"_kw, Value()},
      {"partial-audio-end-at-ms"_kw, Value()},
      {"partial-returned-at-ms"_kw, Value()},
      {"slow-partial-count"_kw, 0},
      {"local-health"_kw, Value::map({{"max-consecutive-slow-finals"_kw, 4},
                                      {"max-finalization-latency-ms"_kw, 6000},
                                      {"consecutive-slow-finals"_kw, 0}})},
      {"wake-vad-speech-active?"_kw, false},
      {"wake-vad-speech-probability"_kw, Value()},
      {"wake-vad-last-event-at-ms"_kw, Value()},
      {"ready-to-listen?"_kw, false},
      {"indicator-status"_kw, "idle"_kw},
      {"status-message"_kw, Value()},
  });
  EXPECT_EQ(s, expected);
  // 24 fields plus 3 derived ones make 27.
  EXPECT_EQ(s.count(), 27u);
  EXPECT_EQ(initial_snapshot(Value::map()), s);
}

TEST(RunSnapshot, OptionsSetGenerationModePolicyAndContext) {
  // A policy with a single key, to show what happens to the settings it leaves out.
  const Value policy = Value::map({{"max-finalization-latency-ms"_kw, 900}});
  const Value context = Value::map({{"platform"_kw, "linux"_kw}, {"cohort-key"_kw, "user-ada"}});
  const Value s = initial_snapshot(Value::map({{"generation"_kw, 7},
                                               {"requested-provider"_kw, "local"_kw},
                                               {"policy"_kw, policy},
                                               {"runtime-context"_kw, context},
                                               {"phase"_kw, "active"_kw}}));
  EXPECT_EQ(s.get("generation"_kw), Value(7));
  EXPECT_EQ(s.get("requested-provider"_kw), "local"_kw);
  EXPECT_EQ(s.get("policy"_kw), policy) << "the option's policy is taken as it is";
  EXPECT_EQ(s.get("runtime-context"_kw), context);
  EXPECT_EQ(s.get("phase"_kw), "idle"_kw) << "other options are ignored";
  // The limits are copied from the given policy without falling back to defaults: 900 comes
  // through, while the missing max-consecutive-slow-finals becomes nil and not the 4 of a fresh
  // snapshot.
  EXPECT_EQ(s.get("local-health"_kw), Value::map({{"max-consecutive-slow-finals"_kw, Value()},
                                                  {"max-finalization-latency-ms"_kw, 900},
                                                  {"consecutive-slow-finals"_kw, 0}}));
}

TEST(RunSnapshot, ThePolicyDefaultsAndModes) {
  EXPECT_EQ(default_policy().count(), 14u);
  // A vector is compared in order, so reordering the platforms fails here, unlike the sets of
  // modes and providers below.
  EXPECT_EQ(default_policy().get("enabled-platforms"_kw),
            Value::vector({"windows"_kw, "macos"_kw, "ios"_kw, "android"_kw, "web"_kw, "linux"_kw}));
  EXPECT_EQ(default_policy().get("reconnect-interval-ms"_kw), Value(5000));
  EXPECT_EQ(default_policy().get("local-attempt-enabled?"_kw), Value(true));
  // The modes are what a user can request: the three providers plus auto and backend, which name
  // no single provider and so are absent from providers().
  EXPECT_EQ(provider_modes(), Value::set({"auto"_kw, "backend"_kw, "local"_kw, "soniox"_kw, "custom"_kw}));
  EXPECT_EQ(providers(), Value::set({"local"_kw, "soniox"_kw, "custom"_kw}));
  EXPECT_EQ(hosted_providers(), Value::set({"soniox"_kw, "custom"_kw}));
  EXPECT_TRUE(is_hosted_provider("custom"_kw));
  EXPECT_FALSE(is_hosted_provider("local"_kw));
}

// --- derived fields and status texts ---------------------------------------------------------------

const char* const kLocal = "Zorva is transcribing speech on your local device.";
// Shared by both hosted providers; the text does not tell soniox from custom.
const char* const kCloud = "Zorva is transcribing in the cloud.";
// The fallback for a failure that yields no text of its own.
const char* const kUnavailable = "Speech recognition is unavailable.";

// One case: an input snapshot and the three derived values expected from it. The indicator is
// written without its colon and turned into a keyword in the loop; the message is a Value so that
// a row can expect nil.
struct DerivedRow {
  const char* name;
  Value snapshot;
  bool ready;
  const char* indicator;
  Value message;
};

// The rows show an order of precedence. A connection failure decides the indicator and text first,
// whatever the phase; then the phase decides, with the active provider choosing between local and
// cloud. Readiness is worked out separately, so a run can be ready to listen while its indicator
// shows an error.
TEST(RunSnapshot, DerivedFieldsAndStatusTexts) {
  const Value e1 = error("asr-one", "First failure.");
  const Value e2 = error("asr-two", "Second failure.");
  // This code and the next are recognised as connection errors: upstream-unavailable gives the
  // fixed speech-connection text and asr-stream-closed the backend one, in place of the messages
  // written here.
  const Value speech = error("upstream-unavailable", "Upstream is down.");
  const Value closed = error("asr-stream-closed", "ASR stream closed.");
  auto active = [](const Value& provider, bool ready) {
    return snapshot_with({{"phase"_kw, "active"_kw}, {"active-provider"_kw, provider}, {"provider-ready?"_kw, ready}});
  };
  // Takes the error list and the single error separately, because the rows set them to disagree
  // and check which one supplies the text.
  auto failed = [](Value errors, Value error_) {
    return snapshot_with(
        {{"phase"_kw, "failed"_kw}, {"errors"_kw, std::move(errors)}, {"error"_kw, std::move(error_)}});
  };
  // An absent list and an empty one differ. Without the key, the text falls back to the single
  // error and reads "First failure."; with an empty vector the same error is passed over and the
  // unavailable text appears, unless its code marks a connection error.
  const Value no_errors_key = failed(Value(), e1).dissoc("errors"_kw);

  // Ready needs the active phase, a known provider and a flag that is exactly true: "whisper"
  // fails on the provider and the text "true" fails on the flag. In the failed rows the messages
  // are joined by a newline and entries without one are skipped, so two errors with one message
  // give a single line. A connection error anywhere in the list replaces the joined text: e1
  // followed by the upstream error shows just the speech-connection message.
  const std::vector<DerivedRow> rows = {
      {"fresh", initial_snapshot(), false, "idle", Value()},
      {"preparing", snapshot_with({{"phase"_kw, "preparing"_kw}}), false, "idle", "Preparing speech recognition."},
      {"active local", active("local"_kw, true), true, "local", kLocal},
      {"active soniox", active("soniox"_kw, true), true, "cloud", kCloud},
      {"active custom", active("custom"_kw, true), true, "cloud", kCloud},
      {"active custom, provider not ready", active("custom"_kw, false), false, "cloud", kCloud},
      {"active, provider outside the providers", active("whisper"_kw, true), false, "idle", Value()},
      {"active, ready flag other than true", active("local"_kw, false).assoc("provider-ready?"_kw, "true"), false,
       "local", kLocal},
      {"stopping with a provider", snapshot_with({{"phase"_kw, "stopping"_kw}, {"active-provider"_kw, "custom"_kw}}),
       false, "cloud", kCloud},
      {"stopping without a provider", snapshot_with({{"phase"_kw, "stopping"_kw}}), false, "idle",
       "Stopping speech recognition."},
      {"failed with two messages", failed(Value::vector({e1, e2}), e1), false, "error",
       "First failure.\nSecond failure."},
      {"failed, one error without a message", failed(Value::vector({error_without_message("x"), e2}), Value()), false,
       "error", "Second failure."},
      {"failed, errors without messages", failed(Value::vector({error_without_message("x")}), Value()), false, "error",
       kUnavailable},
      {"failed, empty :errors with an :error", failed(Value::vector(), e1), false, "error", kUnavailable},
      {"failed, no :errors key: the :error", no_errors_key, false, "error", "First failure."},
      {"failed, nothing at all", failed(Value::vector(), Value()), false, "error", kUnavailable},
      {"failed with a speech-connection error", failed(Value::vector({e1, speech}), e1), false, "error",
       ds::kSpeechConnectionMessage},
      {"failed, empty :errors, a backend-connection :error", failed(Value::vector(), closed), false, "error",
       ds::kBackendConnectionMessage},
      {"speech connection failure wins while active",
       active("local"_kw, true).assoc("connection-failure"_kw, "speech"_kw), true, "error",
       ds::kSpeechConnectionMessage},
      {"backend connection failure while idle", initial_snapshot().assoc("connection-failure"_kw, "backend"_kw), false,
       "error", ds::kBackendConnectionMessage},
      {"a refusal's reason wins over the fixed text",
       active("soniox"_kw, true)
           .assoc("connection-failure"_kw, "backend"_kw)
           .assoc("connection-failure-reason"_kw, "No speech model is configured for the development backend."),
       true, "error", "No speech model is configured for the development backend."},
      {"a reason left from a cleared failure is not shown",
       active("soniox"_kw, true).assoc("connection-failure"_kw, Value()).assoc("connection-failure-reason"_kw, "Old."),
       true, "cloud", kCloud},
      {"a connection failure that is not a kind", initial_snapshot().assoc("connection-failure"_kw, Value::map()),
       false, "error", kUnavailable},
      {"a false connection failure counts as none", active("soniox"_kw, true).assoc("connection-failure"_kw, false),
       true, "cloud", kCloud},
  };
  for (const DerivedRow& row : rows) {
    // Names the row in a failure message, since the checks below are the same lines for the whole
    // table.
    SCOPED_TRACE(row.name);
    // Derived values already in the input must be replaced, not kept: the idle backend-failure row
    // starts from a fresh snapshot that says idle with no message and has to come out as error
    // with the backend text.
    const Value d = derive_snapshot(row.snapshot);
    EXPECT_EQ(d.get("ready-to-listen?"_kw), Value(row.ready));
    EXPECT_EQ(d.get("indicator-status"_kw), Value::keyword(row.indicator));
    EXPECT_EQ(d.get("status-message"_kw), row.message);
    // The standalone functions get the same underived input and must agree with the fields set by
    // derive_snapshot.
    EXPECT_EQ(indicator_status(row.snapshot), Value::keyword(row.indicator));
    EXPECT_EQ(status_message(row.snapshot), row.message);
  }
}

// Both hosted providers collapse to cloud, and a value that is not a provider keyword gives idle
// instead of failing.
TEST(RunSnapshot, ProviderIndicator) {
  EXPECT_EQ(active_provider_indicator("local"_kw), "local"_kw);
  EXPECT_EQ(active_provider_indicator("soniox"_kw), "cloud"_kw);
  EXPECT_EQ(active_provider_indicator("custom"_kw), "cloud"_kw);
  EXPECT_EQ(active_provider_indicator(Value()), "idle"_kw);
  EXPECT_EQ(active_provider_indicator("soniox"), "idle"_kw) << "a text names no provider";
}

// --- reading and storing -----------------------------------------------------------------------------

Value start_event(const char* run_id, std::int64_t generation, std::int64_t at) {
  // Times are passed in rather than read from a clock, so the tests can repeat a timestamp or
  // advance it deliberately.
  return event("run-start-requested",
               {{"run-id"_kw, run_id}, {"generation"_kw, generation}, {"occurred-at-ms"_kw, at}});
}

TEST_F(ControllerTest, ATransactionForEachChangedSnapshotAndNoneOtherwise) {
  // With neither a dispatched nor a stored snapshot, reading gives the fresh one without storing
  // it.
  EXPECT_EQ(snapshot(), initial_snapshot());
  // Not admitted: nothing stored, and the cell stays empty.
  EXPECT_EQ(dispatch(event("provider-activated", {{"provider"_kw, "local"_kw}, {"occurred-at-ms"_kw, 1}})),
            initial_snapshot());
  EXPECT_EQ(transactions, 0);
  // A rejected event must not fill the cell. Once filled, the cell takes priority over the stored
  // value, so filling it here would hide a value stored later.
  EXPECT_TRUE(detail::authoritative_snapshot().is_nil());
  EXPECT_TRUE(stored().is_nil());

  const Value started = dispatch(start_event("asr-run-1-5", 1, 5));
  EXPECT_EQ(transactions, 1);
  EXPECT_EQ(started.get("phase"_kw), "preparing"_kw);
  EXPECT_EQ(stored(), started);
  EXPECT_EQ(snapshot(), started);

  // The same run-independent event twice with one timestamp stores once; a new time stores again.
  const Value wake = event("wake-vad-state-changed", {{"wake-vad-speech-active?"_kw, true}, {"occurred-at-ms"_kw, 6}});
  // The first dispatch changes the speech flag and the time, taking the count from 1 to 2. The
  // second produces an equal snapshot and is not stored.
  dispatch(wake);
  dispatch(wake);
  EXPECT_EQ(transactions, 2);
  // The flag is already true, so the new time alone makes the snapshot differ and brings the count
  // to 3.
  dispatch(wake.assoc("occurred-at-ms"_kw, 7));
  EXPECT_EQ(transactions, 3);
  // The policy equals the one already in force, so again just the time moves, from 7 to 8: one
  // transaction for the first dispatch and none for the repeat.
  const Value policy = event("policy-changed", {{"policy-value"_kw, default_policy()}, {"occurred-at-ms"_kw, 8}});
  dispatch(policy);
  dispatch(policy);
  EXPECT_EQ(transactions, 4);
  // A dropped late event of another run stores nothing either.
  dispatch(start_event("asr-run-9-9", 9, 9));
  // Time 9 is later than the last event at 8, so the start is not dropped for being old; run
  // asr-run-1-5 is still preparing and keeps its place.
  EXPECT_EQ(transactions, 4);
  EXPECT_EQ(stored(), snapshot());
}

TEST_F(ControllerTest, TheScreensSubscriptionSeesEachStoredSnapshot) {
  // Subscribed before the first dispatch, so the checks below prove that the cell follows later
  // stores and does not just hold the value it began with.
  const Ref<state::Cell> cell = state::queries::subscribe_to_asr_lifecycle();
  const Value started = dispatch(start_event("asr-run-1-5", 1, 5));
  EXPECT_EQ(cell->value(), started);
  const Value active = dispatch(event(
      "provider-activated",
      {{"run-id"_kw, "asr-run-1-5"}, {"generation"_kw, 1}, {"provider"_kw, "local"_kw}, {"occurred-at-ms"_kw, 6}}));
  EXPECT_EQ(cell->value(), active);
  // The derived text travels with the stored snapshot, so a screen can show it without deriving it
  // again.
  EXPECT_EQ(cell->value().get("status-message"_kw), Value(kLocal));
}

TEST_F(ControllerTest, BeforeAnyDispatchTheStoredValueIsReadAndReducedFrom) {
  const Value stored_run = snapshot_with({{"phase"_kw, "active"_kw},
                                          {"run-id"_kw, "asr-run-4-1"},
                                          {"generation"_kw, 4},
                                          {"active-provider"_kw, "soniox"_kw},
                                          {"provider-ready?"_kw, true}});
  // Written straight to the store, not dispatched, so the controller's own cell is still empty and
  // the next read has to come from here.
  store_value(stored_run);
  // Restarts the count so that it covers the dispatch below and not the setup.
  transactions = 0;
  EXPECT_EQ(snapshot(), stored_run);

  // The stop names the stored run and its generation. Getting generation 4 back shows that the
  // reduction began from the stored run; a fresh snapshot would have started at generation 0.
  const Value stopping = dispatch(
      event("stop-requested", {{"run-id"_kw, "asr-run-4-1"}, {"generation"_kw, 4}, {"occurred-at-ms"_kw, 10}}));
  EXPECT_EQ(stopping.get("phase"_kw), "stopping"_kw);
  EXPECT_EQ(stopping.get("generation"_kw), Value(4));
  EXPECT_EQ(transactions, 1);

  // From now on the cell is read, even when the stored value is retracted or replaced.
  state::connection::app_transact(
      Value::vector({Value::vector({"db/retract"_kw, state::db::ui_ref(), "ui/asr-lifecycle"_kw, stopping})}));
  // Confirms that the retraction took effect; otherwise the next check could pass by reading the
  // store.
  EXPECT_TRUE(stored().is_nil());
  EXPECT_EQ(snapshot(), stopping);
  // A different value in the store is ignored as well: the dispatch above filled the cell, and a
  // direct write to the store does not reach the controller any more.
  store_value(initial_snapshot());
  EXPECT_EQ(snapshot(), stopping);
}

}  // namespace asr_lifecycle_controller_snapshot_test
}  // namespace zorva::app::audio::asr_lifecycle_controller
