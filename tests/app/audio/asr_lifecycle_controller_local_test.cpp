// The local manager's events as the run controller takes them: which manager and stream they
// must come from, the health they publish, their live lines and submissions, the finalization
// latency they count, and the provider restarts they ask for.
#include <deque>
#include <string>
#include <vector>

#include "app/state/queries_live_transcripts.h"
#include "asr_lifecycle_controller_run_fixture.h"

namespace zorva::app::audio::asr_lifecycle_controller {
namespace asr_lifecycle_controller_local_test {

using testing::make_current;
using testing::RunTest;

// Each test passes an event through handle() to handle_local_event and then looks at where it can
// leave a trace: the snapshot, the published live lines, the submissions in `sent`, the errors in
// `reported` and the connects of `stream`. SetUp registers a manager, gives the stream a recording
// sender and makes a local run current. Events carry the generations the manager had when they
// were built, so a test that registers a new manager must build its events afterwards.
class LocalEventTest : public RunTest {
 protected:
  // The live lines are held outside the fixture, so they are cleared here and again in TearDown;
  // otherwise the line counts would include another test's lines.
  void SetUp() override {
    RunTest::SetUp();
    state::queries::publish_live_user_transcripts(Value());
    manager = register_manager();
    with_sender();
    active_local();
  }
  void TearDown() override {
    state::queries::publish_live_user_transcripts(Value());
    RunTest::TearDown();
  }

  // The stream adapter with :send-local-event!, answering from `sends_script` (else success).
  void with_sender() {
    // Only this one entry is replaced, so connects still land in `stream`.
    register_stream_adapter(stream.adapter().assoc(
        "send-local-event!"_kw, make_fn("send-local-event!", [this](std::span<const Value> args) -> Value {
          // Recorded before the script is consulted, so a refused or raised submission counts as
          // sent too.
          sent.push_back(args[0]);
          if (sends_script.empty()) return Value::map({{"success"_kw, true}});
          Value r = std::move(sends_script.front());
          sends_script.pop_front();
          // The string "throw" is a marker in the script, not an answer; its message comes back in
          // the error that the failed submission reports.
          if (r == Value("throw")) throw Error("socket gone");
          return r;
        })));
  }
  // Sets the run up directly instead of starting one, so no connect is recorded. Calling it again
  // replaces the snapshot, which is how a table test drops the latency left by the case before.
  void active_local() {
    make_current(testing::snapshot_with({{"phase"_kw, "active"_kw},
                                         {"run-id"_kw, "asr-run-1-100"},
                                         {"generation"_kw, 1},
                                         {"active-provider"_kw, "local"_kw},
                                         {"provider-ready?"_kw, true}}));
    // The controller finds this callback in the run context, so errors show up in `reported` only
    // while this context is the one in the runtime.
    const Value c = context("local"_kw, {{"on-error!"_kw, make_fn("on-error!", [this](std::span<const Value> a) {
                                            reported.push_back(a[0]);
                                            return Value();
                                          })}});
    swap_runtime([&](const Value& rt) { return rt.assoc("run-context"_kw, c); });
  }

  // An event of the manager's current stream, with the entries given.
  Value fresh_event(const char* type, std::initializer_list<std::pair<Value, Value>> extra = {}) {
    // The generations are read at the time of the call. `manager` must hold a Manager, as the
    // pointer is dereferenced unchecked.
    const Value ms = local_asr_manager::snapshot(*manager.object_if<local_asr_manager::Manager>());
    Value e = Value::map({{"event-type"_kw, Value::keyword(type)},
                          {"provider"_kw, "local"_kw},
                          {"manager-generation"_kw, ms.get("generation"_kw)},
                          {"manager-stream-generation"_kw, ms.get("stream-generation"_kw)}});
    // The extra entries go in last, so they can also override the stamped ones.
    for (const auto& [k, v] : extra) e = std::move(e).assoc(k, v);
    return e;
  }
  // With `from` left nil the event comes from the fixture's `manager`, even after that manager has
  // been unregistered.
  Value handle(const Value& event, const Value& from = Value()) {
    return settle(handle_local_event(from.is_nil() ? manager : from, event));
  }
  static Value live_lines() { return state::queries::live_user_transcripts().get("lines"_kw); }

  Value manager;
  std::vector<Value> sent;
  std::deque<Value> sends_script;
  std::vector<Value> reported;
};

TEST_F(LocalEventTest, EventsOfAnotherManagerAreIgnoredEntirely) {
  // Built on the same recognizer but not registered. The event below carries the registered
  // manager's own generations, so only the sender is wrong.
  local_asr_manager::ManagerRef other =
      local_asr_manager::create_manager(Value::map({{"adapter"_kw, recognizer.adapter()}}));
  const Value before = snapshot();
  const Value event = fresh_event("transcript-final", {{"text"_kw, "hi"}, {"segment-id"_kw, "s"}});
  EXPECT_EQ(handle(event, other->as_value()), event);
  // With no manager registered, even the event's true sender is refused.
  unregister_local_manager();
  EXPECT_EQ(handle(event), event);
  EXPECT_TRUE(snapshot().identical(before));
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(live_lines().count(), 0u);
}

TEST_F(LocalEventTest, AStaleEventPublishesHealthOnly) {
  // One generation is made wrong at a time while the other stays current, so either mismatch alone
  // must make the event stale.
  for (const Value& key : {"manager-generation"_kw, "manager-stream-generation"_kw}) {
    // Emptied on each pass, so that the health read below can only come from this event.
    make_current(snapshot().assoc("local-health"_kw, Value::map()));
    const Value event = fresh_event("transcript-final",
                                    {{"text"_kw, "hi"}, {"segment-id"_kw, "s"}, {"finalization-latency-ms"_kw, 9000}});
    handle(event.assoc(key, 99));
    const Value health = snapshot().get("local-health"_kw);
    EXPECT_EQ(health.get("consecutive-slow-finals"_kw), Value(0)) << edn::print(key);
    EXPECT_EQ(health.get("max-consecutive-slow-finals"_kw), Value(4));
    EXPECT_EQ(health.get("max-finalization-latency-ms"_kw),
              local_asr_manager::default_config().get("max-finalization-latency-ms"_kw));
    EXPECT_TRUE(health.contains("runtime-fenced?"_kw));
  }
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(live_lines().count(), 0u);
  // The event carried a latency of 9000, yet none was counted, because it was stale.
  EXPECT_TRUE(snapshot().get("partial-latency-ms"_kw).is_nil());
}

TEST_F(LocalEventTest, EachTypeDoesItsOwnShare) {
  // `submitted` means that the event reached the sender, `line` that one live line exists
  // afterwards, and `counted` that its latency became the snapshot's partial-latency-ms.
  struct Case {
    const char* name;
    Value event;
    bool submitted;
    bool line;
    bool counted;
  };
  // All the events are built before the loop. They stay current because the loop resets the run
  // but leaves the manager alone.
  const std::vector<Case> cases = {
      {"diagnostic", fresh_event("runtime-diagnostic"), false, false, false},
      {"stream error",
       fresh_event("stream-error", {{"error"_kw, testing::error("x", "y")}, {"finalization-latency-ms"_kw, 700}}), true,
       false, false},
      {"partial",
       fresh_event("transcript-partial",
                   {{"text"_kw, "we go"}, {"segment-id"_kw, "a"}, {"finalization-latency-ms"_kw, 700}}),
       true, true, false},
      {"final",
       fresh_event("transcript-final",
                   {{"text"_kw, "we go"}, {"segment-id"_kw, "a"}, {"finalization-latency-ms"_kw, 700}}),
       true, true, true},
      {"warm-up final",
       fresh_event("transcript-final", {{"text"_kw, "we go"},
                                        {"segment-id"_kw, "a"},
                                        {"finalization-latency-ms"_kw, 700},
                                        {"finalization-latency-ignored-for-warmup?"_kw, true}}),
       true, true, false},
      {"counted final",
       fresh_event("transcript-final", {{"text"_kw, "we go"},
                                        {"segment-id"_kw, "a"},
                                        {"finalization-latency-ms"_kw, 700},
                                        {"finalization-latency-already-counted?"_kw, true}}),
       true, true, false},
      {"final without latency", fresh_event("transcript-final", {{"text"_kw, "we go"}, {"segment-id"_kw, "a"}}), true,
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state::queries::publish_live_user_transcripts(Value());
    sent.clear();
    active_local();
    handle(c.event);
    EXPECT_EQ(sent.size(), c.submitted ? 1u : 0u);
    if (c.submitted && !sent.empty()) {
      // The event is submitted whole, with its latency and warm-up entries still in it.
      EXPECT_EQ(sent[0], c.event);
    }
    EXPECT_EQ(live_lines().count(), c.line ? 1u : 0u);
    // The stream error and the partial carry 700 as well, but only a final with neither of the two
    // flags has it counted.
    EXPECT_EQ(snapshot().get("partial-latency-ms"_kw), c.counted ? Value(700) : Value());
    EXPECT_FALSE(snapshot().get("local-health"_kw).get("runtime-fenced?"_kw).is_nil());
  }
  // Even the stream error neither calls on-error! nor restarts the provider; here it is only
  // passed on.
  EXPECT_TRUE(reported.empty());
  EXPECT_TRUE(stream.connects.empty());
}

TEST_F(LocalEventTest, AFailedSubmissionIsReportedAndRestartsOnlyWhileListening) {
  const Value refused =
      Value::map({{"success"_kw, false}, {"error"_kw, testing::error("session-stream-not-active", "Not connected.")}});
  // A nil `error` means that no report is expected, and therefore no restart.
  struct Case {
    const char* name;
    Value answer;
    bool listening;
    Value error;
  };
  // A refusal is reported with the error it carries, while a raised one is wrapped under its own
  // code with the exception's message. An answer that is not a map, here 12, is no failure.
  const std::vector<Case> cases = {
      {"refused, listening", refused, true, refused.get("error"_kw)},
      {"raised, listening", "throw", true, testing::error("asr-transcript-ingress-failed", "socket gone")},
      {"refused, not listening", refused, false, refused.get("error"_kw)},
      {"no map counts as sent", Value(12), true, Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The steps of SetUp are repeated for each case, so a restart in one case cannot leave :soniox
    // active for the next.
    fresh();
    manager = register_manager();
    with_sender();
    active_local();
    reported.clear();
    listening = c.listening;
    sends_script.push_back(c.answer);
    handle(fresh_event("transcript-partial", {{"text"_kw, "we go"}, {"segment-id"_kw, "a"}}));
    EXPECT_EQ(reported.size(), c.error.is_nil() ? 0u : 1u);
    if (!reported.empty()) {
      EXPECT_EQ(reported[0], c.error);
    }
    // The report does not depend on listening; the restart needs both a failure and listening.
    const bool restarted = c.listening && !c.error.is_nil();
    EXPECT_EQ(stream.providers(), restarted ? std::vector<Value>{"soniox"_kw} : std::vector<Value>{});
    if (restarted) {
      EXPECT_EQ(snapshot().get("active-provider"_kw), "soniox"_kw);
    }
  }
}

TEST_F(LocalEventTest, TheFourthSlowFinalResetsTheProviderWhileListening) {
  for (int i = 1; i <= 4; ++i) {
    // Each final has its own segment and a latency of 6001, which counts as slow. The count goes
    // 1, 2, 3 without a connect, and the fourth final brings the restart.
    handle(fresh_event("transcript-final",
                       {{"text"_kw, "slow words"}, {"segment-id"_kw, Value(i)}, {"finalization-latency-ms"_kw, 6001}}));
    if (i < 4) {
      EXPECT_EQ(snapshot().get("slow-partial-count"_kw), Value(i));
      EXPECT_TRUE(stream.connects.empty());
    }
  }
  EXPECT_EQ(stream.providers(), std::vector<Value>{"soniox"_kw});
  EXPECT_EQ(snapshot().get("active-provider"_kw), "soniox"_kw);
}

TEST_F(LocalEventTest, AProviderFailureRestartsWithItsReasonWhileListening) {
  // The first failure leaves the local run in place, so the second one below still has a run to
  // restart.
  listening = false;
  handle(fresh_event("provider-failed", {{"reason"_kw, "circuit-open"_kw}}));
  EXPECT_TRUE(stream.connects.empty());

  listening = true;
  handle(fresh_event("provider-failed", {{"error"_kw, testing::error("native-crash", "gone")}}));
  ASSERT_EQ(stream.providers(), std::vector<Value>{"soniox"_kw});
  // The fallback message is made from the error's code and its message, joined by a colon.
  EXPECT_EQ(stream.connects[0].get("asr-fallback-message"_kw), Value("native-crash: gone"));
  // A provider failure is acted on here and not submitted to the stream.
  EXPECT_TRUE(sent.empty());
}

}  // namespace asr_lifecycle_controller_local_test
}  // namespace zorva::app::audio::asr_lifecycle_controller
