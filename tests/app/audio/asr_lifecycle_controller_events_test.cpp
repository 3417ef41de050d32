// The run controller's reducer: which events are admitted in which phase for which run (checked
// against a grid of the legality rules), and the effect of every event type on the snapshot.
#include <array>
#include <string>
#include <vector>

#include "app/data/data_structures/asr_lifecycle.h"
#include "asr_lifecycle_controller_fixture.h"

namespace zorva::app::audio::asr_lifecycle_controller {
namespace asr_lifecycle_controller_events_test {

using testing::error;
using testing::event;
using testing::snapshot_with;

// --- legality, against a model ---------------------------------------------------------------------

constexpr std::array<const char*, 5> kPhases = {"idle", "preparing", "active", "stopping", "failed"};

// One rule of the model. It is written out independently of the controller's own tables, so that
// an accidental change there shows up as a difference. A new event type needs a row here as well
// as an entry in those tables.
struct LegalityRow {
  const char* type;
  // Such an event is admitted whatever run id and generation it carries, even none, because it
  // does not belong to a single run.
  bool run_independent;
  std::array<bool, 5> legal;  // in the order of kPhases
  const char* moves_to;       // the phase an admitted event leads to; nullptr keeps the phase
};

// The rules written out per event type. 1 = legal in that phase.
//                                         idle prep act  stop fail
const std::vector<LegalityRow> kModel = {
    {"run-start-requested", false, {1, 0, 0, 0, 1}, "preparing"},
    {"provider-activated", false, {0, 1, 1, 0, 0}, "active"},
    {"provider-failed", false, {1, 1, 1, 1, 0}, "failed"},
    {"stop-requested", false, {0, 1, 1, 0, 1}, "stopping"},
    {"run-stopped", false, {0, 0, 0, 1, 1}, "idle"},
    {"partial-latency-recorded", false, {0, 0, 1, 0, 0}, nullptr},
    {"transport-opening", false, {0, 1, 1, 1, 0}, nullptr},
    {"provider-assigned", false, {0, 1, 1, 1, 0}, nullptr},
    {"transport-authenticated", false, {0, 1, 1, 1, 0}, nullptr},
    {"transport-ready", false, {0, 1, 1, 1, 0}, nullptr},
    {"transport-closed", false, {0, 1, 1, 1, 0}, nullptr},
    {"transport-failed", false, {0, 1, 1, 1, 0}, nullptr},
    {"local-health-updated", true, {1, 1, 1, 1, 1}, nullptr},
    {"backend-recovery-changed", true, {1, 1, 1, 1, 1}, nullptr},
    {"wake-vad-state-changed", true, {1, 1, 1, 1, 1}, nullptr},
    {"manual-local-attempt-allowed", true, {1, 1, 1, 1, 1}, nullptr},
    {"runtime-context-changed", true, {1, 1, 1, 1, 1}, nullptr},
    {"provider-preference-changed", true, {1, 1, 1, 1, 1}, nullptr},
    {"policy-changed", true, {1, 1, 1, 1, 1}, nullptr},
    {"connection-failure-changed", true, {1, 1, 1, 1, 1}, nullptr},
    {"hosted-reconnect-changed", true, {1, 1, 1, 1, 1}, nullptr},
    {"no-such-event", false, {0, 0, 0, 0, 0}, nullptr},
};

// The generations in the identities below are chosen around this number: 2 is older and 4 is
// newer. The run id carries the same number, but the model compares the id only as a whole.
constexpr std::int64_t kGeneration = 3;
const char* const kRunId = "asr-run-3-1000";

// A snapshot of run 3 in the phase; an idle one has no run id, as after a stop.
Value snapshot_in(const char* phase) {
  const bool idle = std::string(phase) == "idle";
  return snapshot_with({{"phase"_kw, Value::keyword(phase)},
                        {"run-id"_kw, idle ? Value() : Value(kRunId)},
                        {"generation"_kw, kGeneration},
                        {"last-event-at-ms"_kw, 1000}});
}

// The run id and generation that an event claims. The two vary separately, since an event can
// match the snapshot in one and not in the other.
struct RunIdentity {
  const char* name;
  Value run_id;      // nil: absent from the event
  Value generation;  // nil: absent from the event
};

// Identities relative to the snapshot's own (its run id is nil when idle).
std::vector<RunIdentity> identities_for(const Value& s) {
  // In the idle phase this is nil. The identities built from it then leave the run id out of the
  // event, and an event with just the right generation still counts as current.
  const Value own = s.get("run-id"_kw);
  // Besides the plain current, newer and older runs, the list holds the halves: a matching id with
  // a wrong or missing generation, and the reverse. The doubles check that 3.0 and 4.0 are taken
  // as numbers, and the text "4" that a generation of the wrong type is not.
  return {
      {"current", own, kGeneration},
      {"current, generation as a double", own, 3.0},
      {"newer", "asr-run-4-2000", 4},
      {"newer, generation as a double", "asr-run-4-2000", 4.0},
      {"older", "asr-run-2-500", 2},
      {"absent", Value(), Value()},
      {"current id, newer generation", own, 4},
      {"current id, no generation", own, Value()},
      {"newer generation, no run id", Value(), 4},
      {"newer generation as a text", "asr-run-4-2000", "4"},
      {"some other run, same generation", "asr-run-3-9999", kGeneration},
  };
}

// Legality in the phase comes first and binds run-independent events too. After that an event
// needs either the identity of the current run or, for a run start only, that of a newer one.
bool model_admits(const LegalityRow& row, std::size_t phase_index, const Value& s, const RunIdentity& id) {
  if (!row.legal[phase_index]) return false;
  if (row.run_independent) return true;
  const std::string phase = kPhases[phase_index];
  // A start brings an identity the snapshot cannot know yet, so it is measured by its generation
  // alone. With the snapshot at 3, a start with generation 4 is newer, while 2, the text "4" or a
  // missing run id is not. In the failed phase even the old run id passes when it comes with
  // generation 4.
  const bool newer = std::string(row.type) == "run-start-requested" && (phase == "idle" || phase == "failed") &&
                     !id.run_id.is_nil() && id.generation.is_number() &&
                     id.generation.as_number() > static_cast<double>(kGeneration);
  // Both parts must match. In the idle phase a missing run id equals the snapshot's nil, so there
  // the generation decides: 3 is current, while 4 or none at all is not.
  const bool current = id.run_id == s.get("run-id"_kw) && id.generation == s.get("generation"_kw);
  return newer || current;
}

// The grid runs 5 phases by 22 rows by 11 identities, 1210 combinations, each starting from an
// unchanged snapshot of run 3.
TEST(RunEvents, AdmissionOfEveryEventTypeInEveryPhaseForEveryRunMatchesTheModel) {
  int admitted = 0;
  for (std::size_t p = 0; p < kPhases.size(); ++p) {
    const Value s = snapshot_in(kPhases[p]);
    for (const LegalityRow& row : kModel) {
      for (const RunIdentity& id : identities_for(s)) {
        // The event carries no payload beyond its time. Admission must not depend on one, and a
        // reducer has to cope with its absence.
        Value e = event(row.type, {{"occurred-at-ms"_kw, 2000}});
        // A nil identity part is left out of the event altogether and not stored as nil, which is
        // how an event without a run would arrive.
        if (!id.run_id.is_nil()) e = std::move(e).assoc("run-id"_kw, id.run_id);
        if (!id.generation.is_nil()) e = std::move(e).assoc("generation"_kw, id.generation);
        SCOPED_TRACE(std::string(row.type) + " in " + kPhases[p] + ", run " + id.name);

        const bool expected = model_admits(row, p, s, id);
        // This check looks at type and phase only, so it is compared with the bare table entry.
        // The next one adds the identity and is compared with the whole model.
        EXPECT_EQ(is_event_allowed(s, e), static_cast<bool>(row.legal[p]));
        // A mismatch here ends the test, because the checks after it take the expected admission
        // for granted.
        ASSERT_EQ(is_valid_event(s, e), expected);

        const Value next = reduce_event(s, e);
        if (!expected) {
          EXPECT_TRUE(next.identical(s)) << "a dropped event leaves the very snapshot";
          continue;
        }
        ++admitted;
        // The snapshot was stamped at 1000 and the event at 2000, so even an event with no payload
        // has at least a time stamp to move. The equality would miss an admitted event that was
        // silently lost.
        EXPECT_NE(next, s) << "every admitted event changes something here";
        // Events without a target phase must leave the phase alone. The expected value is then the
        // phase the round began with.
        const Value phase_after = row.moves_to ? Value::keyword(row.moves_to) : Value::keyword(kPhases[p]);
        EXPECT_EQ(next.get("phase"_kw), phase_after);
      }
    }
  }
  // A guard against a grid that admits next to nothing and so proves little. The nine
  // run-independent types alone account for 9 * 5 * 11 = 495 admissions.
  EXPECT_GT(admitted, 100);
}

// The union of the three tables has to come to 21 types: nine run-independent ones, six for the
// transport and six for the run itself. The count rules out a type the model does not know, and
// the loop at the end rules out a missing one.
TEST(RunEvents, TheTablesHoldExactlyTheTwentyOneTypes) {
  Value all = run_independent_events();
  for (const Value& t : transport_events().items()) all = all.conj(t);
  // The same type appears under several phases, as a provider failure is legal in four of them. It
  // must count once in the union.
  for (const auto& [phase, events] : legal_events_by_phase().entries())
    for (const Value& t : events.items()) all = all.conj(t);
  EXPECT_EQ(all.count(), 21u);
  EXPECT_EQ(transport_event_phases(), Value::set({"preparing"_kw, "active"_kw, "stopping"_kw}));
  for (const LegalityRow& row : kModel) {
    // The made-up type is in the model only to show that unknown events are refused, so it must
    // not be looked for in the tables.
    if (std::string(row.type) != "no-such-event") {
      EXPECT_TRUE(all.contains(Value::keyword(row.type))) << row.type;
    }
  }
}

TEST(RunEvents, AMissingSnapshotCountsAsTheInitialOne) {
  const Value e =
      event("run-start-requested", {{"run-id"_kw, "asr-run-1-5"}, {"generation"_kw, 1}, {"occurred-at-ms"_kw, 5}});
  // The start is admitted from nil just as from the initial snapshot, whose idle phase and lower
  // generation let run 1 begin.
  EXPECT_EQ(reduce_event(Value(), e), reduce_event(initial_snapshot(), e));
  // A stop is not legal while idle, so this event is dropped. What comes back is still the initial
  // snapshot and not the nil that was passed in.
  EXPECT_EQ(reduce_event(Value(), event("run-stopped")), initial_snapshot());
}

// --- the effect of each event ----------------------------------------------------------------------

constexpr std::int64_t kT = 2000;

// Of the three errors only this one turns the connection-failure mark to :speech. The other two
// must leave the mark at the value it had.
const Value kSpeechError = error("upstream-unavailable", "Failed to connect to the ASR provider");
const Value kOtherError = error("asr-start-failed", "The provider refused to start.");
const Value kSecondError = error("asr-second", "Second failure.");

// A rich active run: every field that an event might wrongly touch holds a value.
Value active_run() {
  // The values differ from those the events below carry. The recorded transport generation is 5
  // where most events bring 6, for instance, so a row can tell a kept value from a written one.
  return snapshot_with({
      {"phase"_kw, "active"_kw},
      {"run-id"_kw, kRunId},
      {"generation"_kw, kGeneration},
      {"last-event-at-ms"_kw, 1500},
      {"requested-provider"_kw, "backend"_kw},
      {"runtime-context"_kw, Value::map({{"platform"_kw, "linux"_kw}, {"cohort-key"_kw, "user-ada"}})},
      {"active-provider"_kw, "soniox"_kw},
      {"provider-generation"_kw, "pg-1"},
      {"provider-ready?"_kw, true},
      {"provider-diagnostics"_kw, Value::map({{"worker"_kw, "w-1"}})},
      {"transport-phase"_kw, "ready"_kw},
      {"transport"_kw, Value::map({{"generation"_kw, 5},
                                   {"asr-provider"_kw, "soniox"_kw},
                                   {"authenticated?"_kw, true},
                                   {"phase"_kw, "ready"_kw}})},
      {"partial-latency-ms"_kw, 800},
      {"partial-audio-end-at-ms"_kw, 1000},
      {"partial-returned-at-ms"_kw, 1800},
      {"slow-partial-count"_kw, 2},
      {"local-health"_kw, Value::map({{"max-consecutive-slow-finals"_kw, 4},
                                      {"max-finalization-latency-ms"_kw, 6000},
                                      {"consecutive-slow-finals"_kw, 2},
                                      {"producer-queue-size"_kw, 3}})},
      {"wake-vad-speech-active?"_kw, true},
      {"wake-vad-speech-probability"_kw, 0.9},
      {"wake-vad-last-event-at-ms"_kw, 900},
      {"connection-failure"_kw, "backend"_kw},
      {"hosted-reconnecting?"_kw, true},
      {"backend-recovery"_kw, Value::map({{"state"_kw, "recovering"_kw}})},
  });
}

// Each entry replaces the whole value under its key. A nested map such as :transport is swapped
// and not merged, so a row has to give it in full.
Value with(const Value& s, std::initializer_list<std::pair<Value, Value>> entries) {
  Value out = s;
  for (const auto& [k, v] : entries) out = std::move(out).assoc(k, v);
  return out;
}

// Built from the active run, so the transport record, the wake state and the latency figures are
// still filled in. A later run start then has something to clear, and a missing reset shows.
Value failed_run() {
  return with(active_run(), {{"phase"_kw, "failed"_kw},
                             {"active-provider"_kw, Value()},
                             {"provider-ready?"_kw, false},
                             {"error"_kw, kOtherError},
                             {"errors"_kw, Value::vector({kOtherError})}});
}

// The wake values expected after a run start and after a provider failure. An activation leaves
// them alone, so its rows do not include this map.
Value wake_reset() {
  return Value::map({{"wake-vad-speech-active?"_kw, false},
                     {"wake-vad-speech-probability"_kw, Value()},
                     {"wake-vad-last-event-at-ms"_kw, Value()}});
}
// The figures become nil but the count becomes 0, as the count is compared and increased later.
// Run starts, activations and a ready transport all reset these four keys.
Value latency_reset() {
  return Value::map({{"partial-latency-ms"_kw, Value()},
                     {"partial-audio-end-at-ms"_kw, Value()},
                     {"partial-returned-at-ms"_kw, Value()},
                     {"slow-partial-count"_kw, 0}});
}

// Builds an expected transport record. A provider that was not given leaves its key out, but a nil
// generation stays in the record as nil, because an opening without a generation is expected to
// record exactly that.
Value transport(const Value& generation, const char* phase, bool authenticated, Value provider = Value()) {
  Value t = Value::map({{"generation"_kw, generation}});
  if (!provider.is_nil()) t = std::move(t).assoc("asr-provider"_kw, provider);
  return std::move(t).assoc("authenticated?"_kw, authenticated).assoc("phase"_kw, Value::keyword(phase));
}

// A row lists what must change, and the comparison covers the full snapshot. A reducer that
// touches one key too many fails just as one that forgets a key.
struct EffectRow {
  const char* name;
  Value start;
  Value event;    // :occurred-at-ms kT is added
  Value changes;  // the keys that change, with their new values; every other key keeps its value
};

std::vector<EffectRow> effect_rows() {
  const Value active = active_run();
  const Value failed = failed_run();
  // An activation normally finds no active provider, so this start has none. The rest of the
  // active run is left in place to show which old values the activation clears.
  const Value preparing = with(active, {{"phase"_kw, "preparing"_kw}, {"active-provider"_kw, Value()}});
  // The transport map is present but has no generation in it, which is the case where a run start
  // has to fall back to 0.
  const Value no_transport_generation =
      with(failed, {{"transport"_kw, Value::map({{"authenticated?"_kw, false}, {"phase"_kw, "closed"_kw}})}});
  const Value t = kT;
  // The identity is merged into the start events because a run start copies it into the snapshot.
  // The other events do not write an identity, so most rows have none.
  const Value start = Value::map({{"run-id"_kw, "asr-run-4-2000"}, {"generation"_kw, 4}});
  // Connection failure, backend recovery, hosted reconnect, runtime context and local health are
  // not listed, so they must outlive the start of a new run. The transport keeps its generation 5
  // but begins again as starting and not authenticated.
  const Value run_start_changes = merge(merge(Value::map({{"run-id"_kw, "asr-run-4-2000"},
                                                          {"generation"_kw, 4},
                                                          {"requested-provider"_kw, "local"_kw},
                                                          {"phase"_kw, "preparing"_kw},
                                                          {"active-provider"_kw, Value()},
                                                          {"provider-generation"_kw, Value()},
                                                          {"provider-ready?"_kw, false},
                                                          {"transport-phase"_kw, "starting"_kw},
                                                          {"transport"_kw, transport(5, "starting", false)},
                                                          {"provider-diagnostics"_kw, Value()},
                                                          {"error"_kw, Value()},
                                                          {"errors"_kw, Value::vector()},
                                                          {"last-event-at-ms"_kw, t}}),
                                              latency_reset()),
                                        wake_reset());
  // The transport record keeps its generation and provider here and loses only its authentication
  // and phase. The latency figures are not listed either: the failed run still shows the last ones
  // measured.
  const Value failure_changes = merge(Value::map({{"phase"_kw, "failed"_kw},
                                                  {"active-provider"_kw, Value()},
                                                  {"provider-generation"_kw, Value()},
                                                  {"provider-ready?"_kw, false},
                                                  {"transport-phase"_kw, "disconnected"_kw},
                                                  {"transport"_kw, Value::map({{"generation"_kw, 5},
                                                                               {"asr-provider"_kw, "soniox"_kw},
                                                                               {"authenticated?"_kw, false},
                                                                               {"phase"_kw, "disconnected"_kw}})},
                                                  {"last-event-at-ms"_kw, t}}),
                                      wake_reset());
  // The transport record is missing on purpose, since the rows differ in its generation and each
  // adds its own. The wake state is not listed because an activation must not disturb it.
  const Value activation_changes = merge(Value::map({{"phase"_kw, "active"_kw},
                                                     {"active-provider"_kw, "local"_kw},
                                                     {"provider-generation"_kw, "pg-2"},
                                                     {"provider-ready?"_kw, true},
                                                     {"connection-failure"_kw, Value()},
                                                     {"transport-phase"_kw, "ready"_kw},
                                                     {"error"_kw, Value()},
                                                     {"errors"_kw, Value::vector()},
                                                     {"last-event-at-ms"_kw, t}}),
                                         latency_reset());
  // Failure rows start from the active run and share everything except the errors and the mark.
  // The name is left blank and :error nil, and the code that uses the helper fills them in
  // afterwards where needed.
  auto failed_with = [&](Value e, Value errors, Value connection_failure) {
    return EffectRow{"", active, std::move(e),
                     merge(failure_changes, Value::map({{"error"_kw, Value()},
                                                        {"errors"_kw, std::move(errors)},
                                                        {"connection-failure"_kw, std::move(connection_failure)}}))};
  };

  // The rows for a transport generation follow one order of choice. An activation takes the
  // generation of its event, 7, then the recorded one, 5, and then 0. A run start does not read
  // one from its event and takes 5 or 0. Transport events behave differently: an opening without a
  // generation records nil and does not fall back to 5. Optional values differ as well: a provider
  // assignment without diagnostics clears them, while a ready transport without them keeps the old
  // ones.
  std::vector<EffectRow> rows = {
      {"run start from failed: new run, transport generation kept", failed,
       merge(event("run-start-requested", {{"requested-provider"_kw, "local"_kw}}), start), run_start_changes},
      {"run start without a requested provider, no recorded transport generation: 0", no_transport_generation,
       merge(event("run-start-requested"), start),
       merge(run_start_changes,
             Value::map({{"requested-provider"_kw, Value()}, {"transport"_kw, transport(0, "starting", false)}}))},
      {"activation with a transport generation", preparing,
       event("provider-activated",
             {{"provider"_kw, "local"_kw}, {"provider-generation"_kw, "pg-2"}, {"transport-generation"_kw, 7}}),
       merge(activation_changes, Value::map({{"transport"_kw, transport(7, "ready", true, "local"_kw)}}))},
      {"activation without one keeps the recorded generation", preparing,
       event("provider-activated", {{"provider"_kw, "local"_kw}, {"provider-generation"_kw, "pg-2"}}),
       merge(activation_changes, Value::map({{"transport"_kw, transport(5, "ready", true, "local"_kw)}}))},
      {"activation with none recorded: 0",
       with(preparing, {{"transport"_kw, Value::map({{"phase"_kw, "starting"_kw}})}}),
       event("provider-activated", {{"provider"_kw, "local"_kw}, {"provider-generation"_kw, "pg-2"}}),
       merge(activation_changes, Value::map({{"transport"_kw, transport(0, "ready", true, "local"_kw)}}))},
      {"renewed activation while active", active,
       event("provider-activated",
             {{"provider"_kw, "local"_kw}, {"provider-generation"_kw, "pg-2"}, {"transport-generation"_kw, 6.0}}),
       merge(activation_changes, Value::map({{"transport"_kw, transport(6, "ready", true, "local"_kw)}}))},
      {"stop requested: the transport record stays", active, event("stop-requested"),
       Value::map({{"phase"_kw, "stopping"_kw},
                   {"provider-ready?"_kw, false},
                   {"transport-phase"_kw, "closing"_kw},
                   {"last-event-at-ms"_kw, t}})},
      {"partial latency recorded", active,
       event("partial-latency-recorded", {{"partial-latency-ms"_kw, 4100},
                                          {"partial-audio-end-at-ms"_kw, 100},
                                          {"partial-returned-at-ms"_kw, 4200},
                                          {"slow-partial-count"_kw, 3},
                                          {"provider"_kw, "soniox"_kw}}),
       Value::map({{"partial-latency-ms"_kw, 4100},
                   {"partial-audio-end-at-ms"_kw, 100},
                   {"partial-returned-at-ms"_kw, 4200},
                   {"slow-partial-count"_kw, 3},
                   {"last-event-at-ms"_kw, t}})},
      {"partial latency with absent figures", active, event("partial-latency-recorded"),
       merge(latency_reset(), Value::map({{"slow-partial-count"_kw, Value()}, {"last-event-at-ms"_kw, t}}))},
      {"transport opening", active, event("transport-opening", {{"transport-generation"_kw, 6}}),
       Value::map({{"transport-phase"_kw, "starting"_kw},
                   {"transport"_kw, transport(6, "starting", false)},
                   {"last-event-at-ms"_kw, t}})},
      {"transport opening without a generation records nil", active, event("transport-opening"),
       Value::map({{"transport-phase"_kw, "starting"_kw},
                   {"transport"_kw, transport(Value(), "starting", false)},
                   {"last-event-at-ms"_kw, t}})},
      {"provider assigned", active,
       event("provider-assigned", {{"transport-generation"_kw, 6},
                                   {"asr-provider"_kw, "custom"_kw},
                                   {"provider-diagnostics"_kw, Value::map({{"worker"_kw, "w-2"}})}}),
       Value::map({{"transport-phase"_kw, "assigned"_kw},
                   {"transport"_kw, transport(6, "assigned", true, "custom"_kw)},
                   {"provider-diagnostics"_kw, Value::map({{"worker"_kw, "w-2"}})},
                   {"last-event-at-ms"_kw, t}})},
      {"provider assigned without diagnostics clears them", active,
       event("provider-assigned", {{"transport-generation"_kw, 6}, {"asr-provider"_kw, "custom"_kw}}),
       Value::map({{"transport-phase"_kw, "assigned"_kw},
                   {"transport"_kw, transport(6, "assigned", true, "custom"_kw)},
                   {"provider-diagnostics"_kw, Value()},
                   {"last-event-at-ms"_kw, t}})},
      {"transport authenticated", active, event("transport-authenticated", {{"transport-generation"_kw, 6}}),
       Value::map({{"transport-phase"_kw, "authenticated"_kw},
                   {"transport"_kw, transport(6, "authenticated", true)},
                   {"last-event-at-ms"_kw, t}})},
      {"transport ready with diagnostics", active,
       event("transport-ready", {{"transport-generation"_kw, 6},
                                 {"asr-provider"_kw, "soniox"_kw},
                                 {"provider-diagnostics"_kw, Value::map({{"worker"_kw, "w-3"}})}}),
       merge(latency_reset(), Value::map({{"transport-phase"_kw, "ready"_kw},
                                          {"transport"_kw, transport(6, "ready", true, "soniox"_kw)},
                                          {"provider-diagnostics"_kw, Value::map({{"worker"_kw, "w-3"}})},
                                          {"last-event-at-ms"_kw, t}}))},
      {"transport ready without diagnostics keeps them", active,
       event("transport-ready", {{"transport-generation"_kw, 6}, {"asr-provider"_kw, "soniox"_kw}}),
       merge(latency_reset(), Value::map({{"transport-phase"_kw, "ready"_kw},
                                          {"transport"_kw, transport(6, "ready", true, "soniox"_kw)},
                                          {"last-event-at-ms"_kw, t}}))},
      {"transport closed", active, event("transport-closed", {{"transport-generation"_kw, 6}}),
       Value::map({{"transport-phase"_kw, "closed"_kw},
                   {"transport"_kw, transport(6, "closed", false)},
                   {"last-event-at-ms"_kw, t}})},
      {"local health replaced whole", active,
       event("local-health-updated", {{"local-health"_kw, Value::map({{"producer-queue-size"_kw, 9}})}}),
       Value::map({{"local-health"_kw, Value::map({{"producer-queue-size"_kw, 9}})}, {"last-event-at-ms"_kw, t}})},
      {"the same local health again changes nothing, not even the stamp",
       with(active, {{"local-health"_kw, Value::map({{"producer-queue-size"_kw, 9}})}}),
       event("local-health-updated", {{"local-health"_kw, Value::map({{"producer-queue-size"_kw, 9}})}}), Value::map()},
      {"backend recovery", active,
       event("backend-recovery-changed", {{"backend-recovery"_kw, Value::map({{"state"_kw, "ok"_kw}})}}),
       Value::map({{"backend-recovery"_kw, Value::map({{"state"_kw, "ok"_kw}})}, {"last-event-at-ms"_kw, t}})},
      {"wake state leaves :last-event-at-ms", active,
       event("wake-vad-state-changed", {{"wake-vad-speech-active?"_kw, true}, {"wake-vad-speech-probability"_kw, 0.4}}),
       Value::map({{"wake-vad-speech-active?"_kw, true},
                   {"wake-vad-speech-probability"_kw, 0.4},
                   {"wake-vad-last-event-at-ms"_kw, t}})},
      {"wake state other than true is false", active,
       event("wake-vad-state-changed", {{"wake-vad-speech-active?"_kw, "true"}}),
       Value::map({{"wake-vad-speech-active?"_kw, false},
                   {"wake-vad-speech-probability"_kw, Value()},
                   {"wake-vad-last-event-at-ms"_kw, t}})},
      {"manual local attempt only stamps", active, event("manual-local-attempt-allowed"),
       Value::map({{"last-event-at-ms"_kw, t}})},
      {"runtime context", active,
       event("runtime-context-changed",
             {{"runtime-context-value"_kw, Value::map({{"platform"_kw, "unknown"_kw}, {"cohort-key"_kw, "x"}})}}),
       Value::map({{"runtime-context"_kw, Value::map({{"platform"_kw, "unknown"_kw}, {"cohort-key"_kw, "x"}})},
                   {"last-event-at-ms"_kw, t}})},
      {"provider preference", active, event("provider-preference-changed", {{"requested-provider"_kw, "local"_kw}}),
       Value::map({{"requested-provider"_kw, "local"_kw}, {"last-event-at-ms"_kw, t}})},
      {"policy: the two limits join the local health, its other keys stay", active,
       event("policy-changed", {{"policy-value"_kw, Value::map({{"max-consecutive-slow-finals"_kw, 9},
                                                                {"max-finalization-latency-ms"_kw, 100}})}}),
       Value::map(
           {{"policy"_kw, Value::map({{"max-consecutive-slow-finals"_kw, 9}, {"max-finalization-latency-ms"_kw, 100}})},
            {"local-health"_kw, Value::map({{"max-consecutive-slow-finals"_kw, 9},
                                            {"max-finalization-latency-ms"_kw, 100},
                                            {"consecutive-slow-finals"_kw, 2},
                                            {"producer-queue-size"_kw, 3}})},
            {"last-event-at-ms"_kw, t}})},
      {"policy: a missing local-health section is created", with(active, {{"local-health"_kw, Value()}}),
       event("policy-changed", {{"policy-value"_kw, default_policy()}}),
       Value::map({{"policy"_kw, default_policy()},
                   {"local-health"_kw,
                    Value::map({{"max-consecutive-slow-finals"_kw, 4}, {"max-finalization-latency-ms"_kw, 6000}})},
                   {"last-event-at-ms"_kw, t}})},
      {"connection failure cleared", active, event("connection-failure-changed"),
       Value::map({{"connection-failure"_kw, Value()},
                   {"connection-failure-reason"_kw, Value()},
                   {"last-event-at-ms"_kw, t}})},
      {"a refusal keeps its reason", active,
       event("connection-failure-changed",
             {{"connection-failure"_kw, "backend"_kw}, {"connection-failure-reason"_kw, "No model."}}),
       Value::map({{"connection-failure"_kw, "backend"_kw},
                   {"connection-failure-reason"_kw, "No model."},
                   {"last-event-at-ms"_kw, t}})},
      {"hosted reconnect: only true is true", active, event("hosted-reconnect-changed", {{"reconnecting?"_kw, "yes"}}),
       Value::map({{"hosted-reconnecting?"_kw, false}, {"last-event-at-ms"_kw, t}})},
      {"an unknown type changes nothing", active, event("no-such-event"), Value::map()},
  };

  // Failures: the errors kept, and the connection-failure mark.
  EffectRow two = failed_with(event("provider-failed", {{"error"_kw, kOtherError},
                                                        {"errors"_kw, Value::vector({kOtherError, kSecondError})},
                                                        {"terminal?"_kw, true}}),
                              Value::vector({kOtherError, kSecondError}), "backend"_kw);
  two.name = "failure with two errors keeps both; :terminal? is not read; another error keeps the mark";
  // The first entry of the list happens to equal :error here, but the two are read separately, as
  // the row that has only :errors shows.
  two.changes = two.changes.assoc("error"_kw, kOtherError);
  // With no list in the event, the single error becomes a list of one, so readers of :errors need
  // not look at :error as well.
  EffectRow one =
      failed_with(event("provider-failed", {{"error"_kw, kOtherError}}), Value::vector({kOtherError}), "backend"_kw);
  one.name = "failure with only :error";
  one.changes = one.changes.assoc("error"_kw, kOtherError);
  // A failure that explains nothing still fails the run. Its error is nil and its list is an empty
  // vector, not a vector holding nil.
  EffectRow none = failed_with(event("provider-failed"), Value::vector(), "backend"_kw);
  none.name = "failure with neither";
  // Only :errors is given, and :error stays nil in the expected changes: the first entry of the
  // list is not promoted to it.
  EffectRow listed = failed_with(event("provider-failed", {{"errors"_kw, Value::list({kSecondError})}}),
                                 Value::vector({kSecondError}), "backend"_kw);
  listed.name = "failure errors as a list become a vector";
  // The active run starts with the mark at :backend, so :speech here is a real change and not the
  // old value left over.
  EffectRow speech =
      failed_with(event("provider-failed", {{"error"_kw, kSpeechError}}), Value::vector({kSpeechError}), "speech"_kw);
  speech.name = "a speech-connection failure sets the mark";
  speech.changes = speech.changes.assoc("error"_kw, kSpeechError);
  // The rows are copied into the list only now, after their names and errors have been filled in.
  for (EffectRow* r : {&two, &one, &none, &listed, &speech}) rows.push_back(*r);

  // Transport failures: :terminal? only for the boolean true; the event's :errors are not read.
  for (const auto& [terminal, expected] :
       std::vector<std::pair<Value, bool>>{{true, true}, {"true", false}, {1, false}, {Value(), false}}) {
    // The event names a different error in :errors than in :error. Since the expected list holds
    // only the latter, a reducer that read the event's list would be caught.
    Value e = event(
        "transport-failed",
        {{"transport-generation"_kw, 6}, {"error"_kw, kOtherError}, {"errors"_kw, Value::vector({kSecondError})}});
    // For the nil case the key is left out, which checks that a failure without it is recorded as
    // not terminal.
    if (!terminal.is_nil()) e = std::move(e).assoc("terminal?"_kw, terminal);
    // The phase is not among the changes, so a transport failure alone does not fail the run, even
    // a terminal one. The transport record is written anew and loses its provider, unlike after a
    // provider failure, which keeps it.
    rows.push_back({"transport failed", active, e,
                    Value::map({{"transport-phase"_kw, "failed"_kw},
                                {"transport"_kw, Value::map({{"generation"_kw, 6},
                                                             {"terminal?"_kw, expected},
                                                             {"authenticated?"_kw, false},
                                                             {"phase"_kw, "failed"_kw}})},
                                {"error"_kw, kOtherError},
                                {"errors"_kw, Value::vector({kOtherError})},
                                {"last-event-at-ms"_kw, t}})});
  }
  // Neither fallback applies here: the generation becomes nil although 5 was recorded, and the
  // list of errors is empty instead of holding a nil.
  rows.push_back({"transport failed without an error", active, event("transport-failed"),
                  Value::map({{"transport-phase"_kw, "failed"_kw},
                              {"transport"_kw, Value::map({{"generation"_kw, Value()},
                                                           {"terminal?"_kw, false},
                                                           {"authenticated?"_kw, false},
                                                           {"phase"_kw, "failed"_kw}})},
                              {"error"_kw, Value()},
                              {"errors"_kw, Value::vector()},
                              {"last-event-at-ms"_kw, t}})});
  return rows;
}

// Admission is tested above, so this test is about effects only and can use events that would not
// pass it, such as a stop request without a run id.
TEST(RunEvents, EachEventChangesExactlyItsOwnKeys) {
  for (const EffectRow& row : effect_rows()) {
    SCOPED_TRACE(row.name);
    // The start was stamped at 1500 and the event gets 2000. A row that does not list the stamp
    // therefore proves that the event left it alone.
    const Value e = row.event.assoc("occurred-at-ms"_kw, kT);
    // reduce_valid_event is called in place of reduce_event because most rows carry no run
    // identity and would be dropped at the door. The rows also list no derived keys such as
    // :indicator-status, so any that this step computed would show up as a difference.
    EXPECT_EQ(reduce_valid_event(row.start, e), merge(row.start, row.changes));
  }
}

TEST(RunEvents, RunStoppedReturnsToTheInitialFormKeepingTheRunsCarriedValues) {
  // The limit of 7 differs from the default of 4, which makes it possible to see further down that
  // the carried policy also reached the new local health.
  const Value policy = merge(default_policy(), Value::map({{"max-consecutive-slow-finals"_kw, 7}}));
  // A run can be stopped from two phases, and both must end in the same form. The failed start
  // also brings errors along, which have to be gone afterwards.
  for (const Value& from : {with(active_run(), {{"phase"_kw, "stopping"_kw}, {"policy"_kw, policy}}),
                            with(failed_run(), {{"policy"_kw, policy}})}) {
    SCOPED_TRACE(edn::print(from.get("phase"_kw)));
    const Value e =
        event("run-stopped", {{"run-id"_kw, kRunId}, {"generation"_kw, kGeneration}, {"occurred-at-ms"_kw, kT}});
    const Value next = reduce_event(from, e);
    // Four values are carried into a fresh initial snapshot: generation, policy, context and
    // requested provider. The transport generation 5 and a running reconnect are added after that.
    // Deriving comes last, so the computed fields fit all of them.
    const Value expected =
        derive_snapshot(initial_snapshot(Value::map({{"generation"_kw, kGeneration},
                                                     {"policy"_kw, policy},
                                                     {"runtime-context"_kw, from.get("runtime-context"_kw)},
                                                     {"requested-provider"_kw, "backend"_kw}}))
                            .assoc("transport"_kw, transport(5, "disconnected", false))
                            .assoc("hosted-reconnecting?"_kw, true));
    EXPECT_EQ(next, expected);
    // What a stop leaves behind, spelled out.
    EXPECT_EQ(next.get("phase"_kw), "idle"_kw);
    // With the run id gone but the generation kept, the next start still has to bring a higher
    // number, and late events naming the old run no longer match.
    EXPECT_TRUE(next.get("run-id"_kw).is_nil());
    EXPECT_FALSE(next.contains("connection-failure"_kw));
    EXPECT_FALSE(next.contains("backend-recovery"_kw));
    // The stamp is nil although the event carried a time of 2000: the initial form has none, and
    // the stop does not add it.
    EXPECT_TRUE(next.get("last-event-at-ms"_kw).is_nil());
    // The local health is rebuilt from the policy and not copied. Its limit is 7 as the policy
    // says, while the count of slow finals goes from 2 back to 0.
    EXPECT_EQ(get_in(next, {"local-health"_kw, "max-consecutive-slow-finals"_kw}), Value(7));
    EXPECT_EQ(get_in(next, {"local-health"_kw, "consecutive-slow-finals"_kw}), Value(0));
    EXPECT_EQ(next.get("indicator-status"_kw), "idle"_kw);
    EXPECT_TRUE(next.get("status-message"_kw).is_nil());
  }
  // Without a reconnect running the flag reads false afterwards, a missing transport generation
  // reads 0, and a run started without a requested mode still has none.
  const Value quiet =
      with(failed_run(),
           {{"hosted-reconnecting?"_kw, "yes"}, {"transport"_kw, Value()}, {"requested-provider"_kw, Value()}});
  const Value next = reduce_event(quiet, event("run-stopped", {{"run-id"_kw, kRunId}, {"generation"_kw, kGeneration}}));
  EXPECT_EQ(next.get("hosted-reconnecting?"_kw), Value(false));
  EXPECT_EQ(next.get("transport"_kw), transport(0, "disconnected", false));
  // The key has to be there with a nil value, so the test asks for its presence and its value
  // separately.
  EXPECT_TRUE(next.contains("requested-provider"_kw));
  EXPECT_TRUE(next.get("requested-provider"_kw).is_nil());
}

// Here whole events go through reduce_event, so admission, effect and derived fields are checked
// together, and each step starts from what the one before it produced.
TEST(RunEvents, ARunFromStartToStopThroughTheReducer) {
  Value s = initial_snapshot();
  // Gives the event the identity the snapshot has at that moment, so that it always counts as
  // belonging to the current run. Once the run has stopped, the run id it passes is nil.
  auto step = [&](Value e) {
    e = std::move(e).assoc("run-id"_kw, s.get("run-id"_kw)).assoc("generation"_kw, s.get("generation"_kw));
    s = reduce_event(s, e);
  };
  // The start does not go through step, which would overwrite its new identity with the old one
  // and make it look like an event of the idle snapshot.
  s = reduce_event(s, event("run-start-requested", {{"run-id"_kw, "asr-run-1-10"},
                                                    {"generation"_kw, 1},
                                                    {"requested-provider"_kw, "auto"_kw},
                                                    {"occurred-at-ms"_kw, 10}}));
  EXPECT_EQ(s.get("phase"_kw), "preparing"_kw);
  EXPECT_EQ(s.get("generation"_kw), Value(1));
  // No transport has been opened yet, so there is no recorded generation to keep and the start
  // uses 0.
  EXPECT_EQ(s.get("transport"_kw), transport(0, "starting", false));
  EXPECT_EQ(s.get("status-message"_kw), Value("Preparing speech recognition."));

  // This generation is followed to the end of the run: the activation keeps the 2, as it brings
  // none of its own, and the stop carries it over into the idle snapshot.
  step(event("transport-opening", {{"transport-generation"_kw, 2}, {"occurred-at-ms"_kw, 11}}));
  step(event("partial-latency-recorded", {{"partial-latency-ms"_kw, 5}, {"occurred-at-ms"_kw, 12}}));
  EXPECT_TRUE(s.get("partial-latency-ms"_kw).is_nil()) << "dropped while preparing";
  step(event("provider-activated", {{"provider"_kw, "soniox"_kw}, {"occurred-at-ms"_kw, 13}}));
  EXPECT_EQ(s.get("transport"_kw), transport(2, "ready", true, "soniox"_kw));
  EXPECT_EQ(s.get("ready-to-listen?"_kw), Value(true));
  EXPECT_EQ(s.get("indicator-status"_kw), "cloud"_kw);
  // The same figures were dropped a moment ago. Only the phase has changed in between, so it was
  // the phase that refused them.
  step(event("partial-latency-recorded", {{"partial-latency-ms"_kw, 5}, {"occurred-at-ms"_kw, 14}}));
  EXPECT_EQ(s.get("partial-latency-ms"_kw), Value(5));

  // A late activation of an earlier run is dropped.
  const Value before = s;
  // An activation is legal in the active phase, so the run id and the lower generation are all
  // that stands between this late event and a switch to the local provider.
  s = reduce_event(s, event("provider-activated",
                            {{"run-id"_kw, "asr-run-0-1"}, {"generation"_kw, 0}, {"provider"_kw, "local"_kw}}));
  EXPECT_TRUE(s.identical(before));

  step(event("stop-requested", {{"occurred-at-ms"_kw, 15}}));
  EXPECT_EQ(s.get("indicator-status"_kw), "cloud"_kw) << "a stopping hosted run keeps its provider's text";
  step(event("run-stopped", {{"occurred-at-ms"_kw, 16}}));
  EXPECT_EQ(s.get("phase"_kw), "idle"_kw);
  EXPECT_EQ(s.get("generation"_kw), Value(1));
  EXPECT_EQ(get_in(s, {"transport"_kw, "generation"_kw}), Value(2));

  // Idle after a stop has no run id, so an event of this run without one fails the idle snapshot.
  step(event("provider-failed", {{"error"_kw, kOtherError}, {"occurred-at-ms"_kw, 17}}));
  EXPECT_EQ(s.get("phase"_kw), "failed"_kw);
  // A failed run stays failed: a second failure keeps the first failure's errors.
  const Value failed = s;
  // This event has the right identity and is refused by the phase alone. The identity check shows
  // that neither the errors nor the time stamp moved.
  step(event("provider-failed", {{"error"_kw, kSecondError}, {"occurred-at-ms"_kw, 18}}));
  EXPECT_TRUE(s.identical(failed));
  // A newer run may start from :failed; one with the same generation may not.
  const Value same =
      reduce_event(s, event("run-start-requested", {{"run-id"_kw, "asr-run-1-20"}, {"generation"_kw, 1}}));
  // Generation 1 is not greater than the snapshot's 1, and the new run id differs from the nil one
  // there. The event is therefore neither newer nor current.
  EXPECT_TRUE(same.identical(s));
  s = reduce_event(s, event("run-start-requested", {{"run-id"_kw, "asr-run-2-20"}, {"generation"_kw, 2}}));
  EXPECT_EQ(s.get("phase"_kw), "preparing"_kw);
  // The error of the failed run must not follow the new one, since a leftover would make a healthy
  // run look broken.
  EXPECT_EQ(s.get("errors"_kw), Value::vector());
}

TEST(RunEvents, SpeechConnectionErrorsAreThoseClassedAsSpeech) {
  EXPECT_TRUE(is_speech_connection_error(kSpeechError));
  // The mark alone is enough: this map has neither a code nor a message to go by.
  EXPECT_TRUE(is_speech_connection_error(Value::map({{"connection-failure"_kw, "speech"_kw}})));
  EXPECT_FALSE(is_speech_connection_error(error("asr-stream-closed", "ASR stream closed.")));
  EXPECT_FALSE(is_speech_connection_error(kOtherError));
  EXPECT_FALSE(is_speech_connection_error(Value()));
  // This is the exact message of the speech error above, but as a bare text. Without a map around
  // it, it does not count as an error at all.
  EXPECT_FALSE(is_speech_connection_error("Failed to connect to the ASR provider"));
}

}  // namespace asr_lifecycle_controller_events_test
}  // namespace zorva::app::audio::asr_lifecycle_controller
