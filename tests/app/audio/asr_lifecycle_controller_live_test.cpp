// Live lines of the user and the observation of session syncs: notes from local transcripts,
// reconciling with the backend's echo, taking over hand-off and recovery state, and claiming the
// pending audio boundary once.
#include <string>
#include <vector>

#include "app/state/queries_live_transcripts.h"
#include "asr_lifecycle_controller_fixture.h"

namespace zorva::app::audio::asr_lifecycle_controller {
namespace asr_lifecycle_controller_live_test {

using testing::ControllerTest;
using testing::make_current;
using testing::snapshot_with;

// The segment is a Value rather than text so that tests can pass nil, an empty string or a number
// as the segment id. The type becomes a keyword, while the text stays a string.
Value local_event(const char* type, Value segment, const char* text) {
  return Value::map({{"event-type"_kw, Value::keyword(type)}, {"segment-id"_kw, segment}, {"text"_kw, text}});
}

class LiveTest : public ControllerTest {
 protected:
  // The base SetUp must run first because it opens the store that current_session() writes to. The
  // published live transcripts are set to nil here and again in TearDown, so that lines noted by
  // one test do not reach the next.
  void SetUp() override {
    ControllerTest::SetUp();
    state::queries::publish_live_user_transcripts(Value());
    current_session("session-1");
  }
  void TearDown() override {
    state::queries::publish_live_user_transcripts(Value());
    ControllerTest::TearDown();
  }
  // Switches the session by writing the UI entity directly. The live transcript state takes its
  // :session-id from there when a line is noted, so a test can change session between two notes.
  static void current_session(const char* id) {
    state::connection::app_transact(
        Value::vector({Value::vector({"db/add"_kw, state::db::ui_ref(), "ui/current-session-id"_kw, id})}));
  }
  static Value lines() { return live_transcript_state().get("lines"_kw); }
  // Run 5, active on the provider, with a boundary for audio that ended at 10000.
  static void active_with_boundary(const char* provider) {
    // The snapshot has to be current before the boundary is noted, so that the boundary belongs to
    // an active run on this provider.
    make_current(snapshot_with({{"phase"_kw, "active"_kw},
                                {"run-id"_kw, "asr-run-5-100"},
                                {"generation"_kw, 5},
                                {"active-provider"_kw, Value::keyword(provider)},
                                {"provider-ready?"_kw, true}}));
    // The 10000 is the base for the latency: an echo received at 10400, the default in observe(),
    // comes 400 ms after it.
    note_audio_boundary(Value::keyword(provider), 10000);
  }
  // Runs the observation to its end on the manual loop and returns its result map. EXPECT_TRUE
  // does not stop the test, so an unfinished future yields the text "pending" instead of a call to
  // get(), and the caller's comparison then fails as well.
  Value observe(const Value& metadata, std::int64_t received_at = 10400) {
    async::Future<Value> f = observe_session_sync(received_at, metadata);
    loop.run_until_idle();
    EXPECT_TRUE(f.is_ready());
    return f.is_ready() ? f.get() : Value("pending");
  }
  // With the provider given to active_with_boundary() this metadata is accepted as it stands: the
  // event is a keyword and the transcript id is text. Tests for rejection start from it and spoil
  // one entry.
  static Value echo(const char* event, const char* provider, Value transcript_id = "t-1") {
    return Value::map({{"event"_kw, Value::keyword(event)},
                       {"transcript-id"_kw, transcript_id},
                       {"provider"_kw, Value::keyword(provider)},
                       {"segment-id"_kw, "seg-1"}});
  }
};

TEST_F(LiveTest, ASegmentlessTranscriptChangesNothing) {
  // A line is noted first so that there is a state the dropped finals could disturb.
  note_live_user_transcript(local_event("transcript-partial", "seg-1", "hello there"));
  const Value before = live_transcript_state();
  for (const Value& segment : {Value(), Value("")}) {
    note_live_user_transcript(local_event("transcript-final", segment, "dropped"));
    // The check uses identical() rather than equality, so a rebuilt state with the same content is
    // not what is asked for here.
    EXPECT_TRUE(live_transcript_state().identical(before)) << edn::print(segment);
  }
}

TEST_F(LiveTest, AOneWordAnnotationRemovesTheLineAndALongerAsideStays) {
  note_live_user_transcript(local_event("transcript-partial", "seg-1", "we go north"));
  // Bracketed text of several words is kept as speech, brackets included. Only the one-word form
  // noted below for seg-1 counts as an annotation.
  note_live_user_transcript(local_event("transcript-partial", "seg-2", "[the dragon circles overhead twice]"));
  ASSERT_EQ(lines().count(), 2u);

  // The annotation arrives for a segment that already has text, so it has to take the existing
  // line away and not merely be skipped.
  note_live_user_transcript(local_event("transcript-partial", "seg-1", "[laughs]"));
  EXPECT_FALSE(lines().contains("seg-1"));
  EXPECT_EQ(lines().get("seg-2").get("text"_kw), Value("[the dragon circles overhead twice]"));
}

TEST_F(LiveTest, AFinalThenAPartialKeepsTheFinalFlagAndTheFirstStart) {
  // The segment id is the number 7, but the line is found under the text "7", as the lookups below
  // show.
  note_live_user_transcript(local_event("transcript-partial", 7, "we go"));
  const Value started = lines().get("7").get("started-at"_kw);
  ASSERT_TRUE(started.is_instant());
  EXPECT_EQ(lines().get("7").get("local-final?"_kw), Value(false));

  // The clock moves two seconds before each later note, so a start time taken anew would differ
  // from the one saved in started.
  loop.advance(std::chrono::seconds(2));
  note_live_user_transcript(local_event("transcript-final", 7, "we go north"));
  loop.advance(std::chrono::seconds(2));
  // The late partial still replaces the text, with the spaces before the full stop removed, but it
  // does not turn :local-final? back to false.
  note_live_user_transcript(local_event("transcript-partial", 7, "we go north  ."));

  const Value line = lines().get("7");
  EXPECT_EQ(line, Value::map({{"server-transcript-id"_kw, Value()},
                              {"started-at"_kw, started},
                              {"text"_kw, "we go north."},
                              {"local-final?"_kw, true},
                              {"server-final?"_kw, false}}));
  EXPECT_EQ(live_transcript_state().get("session-id"_kw), Value("session-1"));
}

TEST_F(LiveTest, ASessionChangeLeavesOnlyTheNewLine) {
  note_live_user_transcript(local_event("transcript-final", "seg-1", "old session"));
  note_live_user_transcript(local_event("transcript-final", "seg-2", "old session too"));
  // Both old lines are final, and that does not save them: the first note under session-2 leaves
  // seg-9 alone in the state.
  current_session("session-2");
  note_live_user_transcript(local_event("transcript-partial", "seg-9", "new words"));
  EXPECT_EQ(live_transcript_state().get("session-id"_kw), Value("session-2"));
  ASSERT_EQ(lines().count(), 1u);
  EXPECT_EQ(lines().get("seg-9").get("text"_kw), Value("new words"));
}

TEST_F(LiveTest, TheEchoMarksTheLineWithItsIdAsText) {
  note_live_user_transcript(local_event("transcript-partial", "seg-1", "we go"));
  // The cases run in order against the same line, so each starts from what the one before left.
  // The third expects true for a partial event only because the second was final.
  struct Case {
    Value id;
    const char* event;
    Value stored;
    bool server_final;
  };
  // The final flag, once set, survives a later partial echo.
  const std::vector<Case> cases = {{42, "transcript-partial", "42", false},
                                   {"t-7", "transcript-final", "t-7", true},
                                   {"t-8", "transcript-partial", "t-8", true}};
  for (const Case& c : cases) {
    // The padded segment id still finds the line seg-1, and the number 42 is stored as the text
    // "42". The event is plain text here, a form that observe_session_sync() turns away.
    reconcile_live_user_transcript(
        Value::map({{"segment-id"_kw, " seg-1 "}, {"transcript-id"_kw, c.id}, {"event"_kw, c.event}}));
    EXPECT_EQ(lines().get("seg-1").get("server-transcript-id"_kw), c.stored);
    EXPECT_EQ(lines().get("seg-1").get("server-final?"_kw), Value(c.server_final));
  }
  // :event-type stands in for a missing :event.
  note_live_user_transcript(local_event("transcript-partial", "seg-2", "later"));
  reconcile_live_user_transcript(
      Value::map({{"segment-id"_kw, "seg-2"}, {"transcript-id"_kw, "t-9"}, {"event-type"_kw, "transcript-final"}}));
  EXPECT_EQ(lines().get("seg-2").get("server-final?"_kw), Value(true));

  // Two echoes that must not alter anything: one names a segment without a line, the other carries
  // no transcript id.
  const Value before = live_transcript_state();
  reconcile_live_user_transcript(Value::map({{"segment-id"_kw, "seg-unknown"}, {"transcript-id"_kw, "t-10"}}));
  reconcile_live_user_transcript(Value::map({{"segment-id"_kw, "seg-1"}}));
  EXPECT_TRUE(live_transcript_state().identical(before));
}

TEST_F(LiveTest, MetadataThatIsNoTranscriptOfTheRunIsIgnoredWithItsReason) {
  struct Case {
    const char* name;
    Value metadata;
    const char* reason;
  };
  // Each case changes a single entry of this otherwise acceptable echo, so the reason returned can
  // be traced to that entry.
  const Value matching = echo("transcript-partial", "soniox");
  const std::vector<Case> cases = {
      {"no event", matching.dissoc("event"_kw), "non-transcript-event"},
      {"event as text", matching.assoc("event"_kw, "transcript-partial"), "non-transcript-event"},
      {"keyword id", matching.assoc("transcript-id"_kw, "t-1"_kw), "missing-transcript-id"},
      {"numeric id", matching.assoc("transcript-id"_kw, 12), "missing-transcript-id"},
      {"other provider", matching.assoc("provider"_kw, "custom"_kw), "no-matching-provider"},
      {"other participant", matching.assoc("participant-id"_kw, "participant-bob"), "no-matching-participant"},
  };
  for (const Case& c : cases) {
    // Every case gets emptied cells and a new boundary, so a boundary claimed or changed by one
    // case cannot affect the next.
    detail::reset_for_testing();
    active_with_boundary("soniox");
    swap_runtime([](const Value& rt) {
      return rt.assoc("run-context"_kw, Value::map({{"participant-id"_kw, "participant-ada"}}));
    });
    EXPECT_EQ(observe(c.metadata),
              Value::map({{"success"_kw, false}, {"ignored?"_kw, true}, {"reason"_kw, Value::keyword(c.reason)}}))
        << c.name;
    // Ignored metadata must leave the boundary unclaimed, so that the proper echo can still claim
    // it later.
    EXPECT_FALSE(runtime().get("partial-boundary"_kw).is_nil()) << c.name;
  }
  // Without a run-context participant any speaker matches; a stopped run has no boundary match.
  detail::reset_for_testing();
  active_with_boundary("soniox");
  // The boundary was noted while the run was active and the echo is the matching one, so the phase
  // alone makes the difference.
  make_current(snapshot().assoc("phase"_kw, "stopping"_kw));
  EXPECT_EQ(observe(matching).get("reason"_kw), "no-matching-audio-boundary"_kw);
}

TEST_F(LiveTest, AHostedEchoClaimsTheBoundaryOnceAndMeasuresIt) {
  active_with_boundary("soniox");
  // The token is read beforehand because the claim sets :partial-boundary to nil. Afterwards it is
  // looked for among the consumed tokens.
  const Value token = runtime().get("partial-boundary"_kw).get("token"_kw);
  const Value first = observe(echo("transcript-partial", "soniox"), 10400);
  EXPECT_EQ(first, Value::map({{"success"_kw, true},
                               {"responded?"_kw, true},
                               {"transcript-id"_kw, "t-1"},
                               {"received-at-ms"_kw, 10400},
                               {"slow?"_kw, false},
                               {"slow-partial-count"_kw, 0},
                               {"partial-latency-ms"_kw, 400}}));
  EXPECT_TRUE(runtime().get("partial-boundary"_kw).is_nil());
  EXPECT_TRUE(runtime().get("consumed-partial-boundary-tokens"_kw).contains(token));
  EXPECT_EQ(runtime().get("partial-boundary-session-sync-seen?"_kw), Value(true));
  EXPECT_EQ(snapshot().get("partial-latency-ms"_kw), Value(400));

  // The final echo of the same transcript finds no boundary left, so it is ignored and gives no
  // second latency of 500 ms.
  EXPECT_EQ(observe(echo("transcript-final", "soniox"), 10500).get("reason"_kw), "no-matching-audio-boundary"_kw);
}

TEST_F(LiveTest, ALocalFinalEchoIsAlreadyAccounted) {
  active_with_boundary("local");
  // Starting the count at 2 shows both that the echo does not raise it and that it does not reset
  // it to 0.
  make_current(snapshot().assoc("slow-partial-count"_kw, 2));
  // Received at 99000, this echo is 89000 ms after the boundary, yet it succeeds with nil for all
  // three measurements. For the local provider the final is not timed by its echo.
  const Value r = observe(echo("transcript-final", "local"), 99000);
  EXPECT_EQ(r, Value::map({{"success"_kw, true},
                           {"responded?"_kw, true},
                           {"transcript-id"_kw, "t-1"},
                           {"received-at-ms"_kw, 99000},
                           {"slow?"_kw, Value()},
                           {"slow-partial-count"_kw, Value()},
                           {"partial-latency-ms"_kw, Value()}}));
  EXPECT_EQ(snapshot().get("slow-partial-count"_kw), Value(2));
  EXPECT_TRUE(snapshot().get("partial-latency-ms"_kw).is_nil());
}

TEST_F(LiveTest, HandOffAndRecoveryStateAreTakenOverWhateverTheOutcome) {
  active_with_boundary("soniox");
  const Value recovery = Value::map({{"state"_kw, "recovering"_kw}});
  // The metadata has no event, so it is turned down as a transcript, but its recovery and hand-off
  // entries must be stored all the same. Recovery goes to the snapshot and the three hand-off
  // entries go to the runtime.
  EXPECT_EQ(observe(Value::map({{"asr-recovery-state"_kw, recovery},
                                {"handoff-id"_kw, "h-1"},
                                {"handoff-state"_kw, "pending"_kw},
                                {"provider-generation"_kw, 3}}),
                    12345)
                .get("reason"_kw),
            "non-transcript-event"_kw);
  EXPECT_EQ(snapshot().get("backend-recovery"_kw), recovery);
  EXPECT_EQ(runtime().get("wake-handoff"_kw),
            Value::map({{"handoff-state"_kw, "pending"_kw}, {"handoff-id"_kw, "h-1"}, {"provider-generation"_kw, 3}}));

  // Present as nil stores false; absent leaves the flag as it is.
  swap_runtime([](const Value& rt) { return rt.assoc("wake-handoff-available?"_kw, true); });
  // The flag starts as true so that this sync, which lacks the key, would reveal a default of
  // false being written.
  observe(Value::map({{"event"_kw, "transcript-partial"_kw}}));
  EXPECT_EQ(runtime().get("wake-handoff-available?"_kw), Value(true));
  observe(Value::map({{"asr-wake-handoff-available?"_kw, Value()}}));
  EXPECT_EQ(runtime().get("wake-handoff-available?"_kw), Value(false));
  observe(Value::map({{"asr-wake-handoff-available?"_kw, true}}));
  EXPECT_EQ(runtime().get("wake-handoff-available?"_kw), Value(true));
}

TEST_F(LiveTest, OnlyATerminalHandOffFailureFailsTheRun) {
  active_with_boundary("soniox");
  // A failure that is not terminal leaves the run active, which lets the same run take the
  // terminal one next.
  observe(Value::map({{"asr-handoff-failure"_kw, Value::map({{"terminal?"_kw, false}, {"reason"_kw, "busy"}})}}));
  EXPECT_EQ(snapshot().get("phase"_kw), "active"_kw);

  observe(Value::map({{"asr-handoff-failure"_kw, Value::map({{"terminal?"_kw, true}, {"reason"_kw, "gone"}})}}));
  EXPECT_EQ(snapshot().get("phase"_kw), "failed"_kw);
  // The code and message are fixed, while the reason is carried over from the metadata. The
  // :terminal? entry is not part of the error.
  EXPECT_EQ(snapshot().get("error"_kw), Value::map({{"code"_kw, "asr-handoff-failed"_kw},
                                                    {"message"_kw, "ASR worker handoff failed."},
                                                    {"reason"_kw, "gone"}}));
}

}  // namespace asr_lifecycle_controller_live_test
}  // namespace zorva::app::audio::asr_lifecycle_controller
