// Starting a run: the provider each recognition mode resolves to, the local and hosted starts, and
// the fallbacks from a failed local start to the hosted stream and from :custom to :soniox.
#include <string>
#include <vector>

#include "asr_lifecycle_controller_run_fixture.h"

namespace zorva::app::audio::asr_lifecycle_controller {
namespace asr_lifecycle_controller_start_test {

using testing::CustomProvider;
using testing::RunTest;
using testing::ScriptedStream;

// Works on start results, on the snapshot and on the clean-up map inside a result, because all
// three keep the failure under :error with a :code.
Value code_of(const Value& result) { return get_in(result, {"error"_kw, "code"_kw}); }

// Adds only the cohort arithmetic to RunTest, so that a test can place the rollout percentage
// exactly at or just above one known user.
class StartTest : public RunTest {
 protected:
  // The cohort bucket of user-ada, with the runtime context naming that user on this platform.
  static std::int64_t ada_bucket() {
    // Installing the context is a side effect the provider table needs: eligibility has to be
    // judged for the same key that is hashed on the next line.
    set_runtime_context(Value::map({{"platform"_kw, "linux"_kw}, {"cohort-key"_kw, "user-ada"}}));
    // The remainder makes the hash comparable with a rollout percentage. A hash of 1234, for
    // example, would give bucket 34.
    return cohort_hash("user-ada") % 100;
  }
};

// Runs the whole table twice, with the custom provider off and on. The expectations are written
// for the switch being off and adjusted in the loop, so a new row needs just one expected value.
TEST_F(StartTest, ResolveProvider) {
  enum class Manager { none, ready, not_ready };
  struct Case {
    const char* name;
    Value requested;
    Manager manager;
    std::int64_t rollout_offset;  // the rollout percentage is ada's bucket plus this
    Value expected_custom_off;    // :local-manager and :local-recognizer added for a local selection
  };
  // A hosted choice is reported in two parts: :selected-provider is :backend whichever service is
  // behind it, and :backend-provider names that service.
  const auto hosted = [](const char* requested, const char* backend, const char* reason, bool fallback) {
    return Value::map({{"requested-provider"_kw, Value::keyword(requested)},
                       {"success"_kw, true},
                       {"selected-provider"_kw, "backend"_kw},
                       {"backend-provider"_kw, Value::keyword(backend)},
                       {"reason"_kw, Value::keyword(reason)},
                       {"fallback?"_kw, fallback}});
  };
  const auto local = [](const char* requested) {
    return Value::map({{"requested-provider"_kw, Value::keyword(requested)},
                       {"success"_kw, true},
                       {"selected-provider"_kw, "local"_kw},
                       {"backend-provider"_kw, "local"_kw},
                       {"reason"_kw, "local-ready"_kw},
                       {"fallback?"_kw, false}});
  };
  // A refused local request still names :local as selected but carries no :backend-provider, so
  // neither adjustment in the loop below changes it.
  const Value not_ready =
      Value::map({{"requested-provider"_kw, "local"_kw},
                  {"success"_kw, false},
                  {"selected-provider"_kw, "local"_kw},
                  {"error"_kw, Value::map({{"provider"_kw, "local"_kw},
                                           {"code"_kw, "local-asr-not-ready"_kw},
                                           {"message"_kw, "Local ASR is not ready on this device."}})}});
  // The rollout limit binds the automatic choice alone: at offset 0 :auto goes hosted, while an
  // explicit :local still gets the ready manager. An explicit :local that is not ready is an error
  // and not a fallback, and a nil request is reported back as :auto.
  const std::vector<Case> cases = {
      {"nil without a manager", Value(), Manager::none, 1, hosted("auto", "soniox", "local-provider-not-ready", true)},
      {"auto, ready and eligible", "auto"_kw, Manager::ready, 1, local("auto")},
      {"auto, cohort at the rollout limit", "auto"_kw, Manager::ready, 0,
       hosted("auto", "soniox", "local-provider-not-ready", true)},
      {"auto, manager not ready", "auto"_kw, Manager::not_ready, 1,
       hosted("auto", "soniox", "local-provider-not-ready", true)},
      {"local, ready", "local"_kw, Manager::ready, 1, local("local")},
      {"local, ready but not eligible", "local"_kw, Manager::ready, 0, local("local")},
      {"local, not ready", "local"_kw, Manager::not_ready, 1, not_ready},
      {"local, no manager", "local"_kw, Manager::none, 1, not_ready},
      {"backend", "backend"_kw, Manager::ready, 1, hosted("backend", "soniox", "explicit-backend", false)},
      {"custom", "custom"_kw, Manager::none, 1, hosted("custom", "soniox", "explicit-backend", false)},
      {"soniox", "soniox"_kw, Manager::none, 1, hosted("soniox", "soniox", "explicit-hosted-provider", false)},
      {"unknown", "other"_kw, Manager::ready, 1,
       Value::map({{"requested-provider"_kw, "other"_kw},
                   {"success"_kw, false},
                   {"error"_kw, Value::map({{"provider"_kw, "other"_kw},
                                            {"code"_kw, "unknown-asr-provider"_kw},
                                            {"message"_kw, "Unknown ASR provider: :other"}})}})},
  };
  for (bool custom : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (custom ? ", custom on" : ", custom off"));
      // Must come before the row's own set-up. Rows with no manager follow rows that registered a
      // ready one, and a manager left over would change what they resolve to.
      fresh();
      CustomProvider scoped(custom);
      // The limit is exclusive. For a user in bucket 34, offset 1 sets the rollout to 35 and
      // admits the user, while offset 0 sets it to 34 and leaves the user out.
      set_policy(Value::map({{"rollout-percentage"_kw, ada_bucket() + c.rollout_offset}}));
      const Value manager = c.manager == Manager::none ? Value() : register_manager(c.manager == Manager::ready);
      Value expected = c.expected_custom_off;
      // The success check is needed as well as the provider check, because the not-ready error
      // also has :local as its selected provider but returns no manager.
      if (expected.get("selected-provider"_kw) == "local"_kw && expected.get("success"_kw) == Value(true))
        expected = expected.assoc("local-manager"_kw, manager).assoc("local-recognizer"_kw, manager);
      // Only the requests that name no hosted provider of their own follow the switch.
      if (custom && expected.get("backend-provider"_kw) == "soniox"_kw && c.requested != "soniox"_kw)
        expected = expected.assoc("backend-provider"_kw, "custom"_kw);
      EXPECT_EQ(resolve_provider(c.requested), expected);
    }
  }
}

// Covers the hosted payload when the fallback is decided at selection, before any start was tried.
// That decision shows in :provider-selection, while the :asr-fallback-* keys stay absent because
// they describe a start that failed.
TEST_F(StartTest, AnAutomaticStartWithoutAManagerConnectsTheDefaultHostedProvider) {
  const Value result = start(context("auto"_kw));
  EXPECT_EQ(result.get("success"_kw), Value(true)) << edn::print(result);
  EXPECT_EQ(result.get("provider-attempted?"_kw), Value(true));
  // Has to be an ASSERT, since the next line indexes the first connect.
  ASSERT_EQ(stream.connects.size(), 1u);
  const Value payload = stream.connects[0];
  EXPECT_EQ(payload.get("asr-provider"_kw), "soniox"_kw);
  EXPECT_EQ(payload.get("session-id"_kw), Value("session-1"));
  EXPECT_EQ(payload.get("participant-id"_kw), Value("participant-ada"));
  EXPECT_EQ(payload.get("language"_kw), Value("en"));
  EXPECT_EQ(payload.get("wake-vad-available?"_kw), Value(true));
  EXPECT_EQ(get_in(payload, {"provider-selection"_kw, "reason"_kw}), "local-provider-not-ready"_kw);
  EXPECT_EQ(get_in(payload, {"provider-selection"_kw, "fallback?"_kw}), Value(true));
  EXPECT_FALSE(payload.contains("asr-fallback-reason"_kw));
  EXPECT_FALSE(payload.contains("asr-fallback-message"_kw));

  const Value s = snapshot();
  EXPECT_EQ(s.get("phase"_kw), "active"_kw);
  EXPECT_EQ(s.get("active-provider"_kw), "soniox"_kw);
  EXPECT_EQ(s.get("provider-generation"_kw), Value(1)) << "read from the reply's response data";
  // A run id joins the generation and the clock reading at the start, so a first run at time 100
  // would be asr-run-1-100. The list also proves that no second run was opened.
  EXPECT_EQ(run_ids, std::vector<Value>({Value("asr-run-1-" + std::to_string(now()))}));
}

// A local start opens no hosted stream: the result is marked as deferred and the connect list
// stays empty.
TEST_F(StartTest, AReadyEligibleManagerStartsTheRunLocally) {
  struct Case {
    Value language;
    Value participant;
    Value segment;
  };
  // The segment id is the session id, a hyphen and the participant id. A nil participant adds
  // nothing after the hyphen, which leaves "session-1-".
  const std::vector<Case> cases = {
      {"en", "participant-ada", "session-1-participant-ada"},
      {Value(), Value(), "session-1-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_edn(c.segment));
    fresh();
    const Value manager = register_manager();
    const Value result = start(context("auto"_kw, {{"language"_kw, c.language}, {"participant-id"_kw, c.participant}}));
    EXPECT_EQ(result.get("success"_kw), Value(true)) << edn::print(result);
    EXPECT_EQ(result.get("asr-provider"_kw), "local"_kw);
    EXPECT_EQ(result.get("stream-deferred?"_kw), Value(true));
    EXPECT_EQ(result.get("provider-attempted?"_kw), Value(false));
    EXPECT_TRUE(stream.connects.empty());
    EXPECT_EQ(snapshot().get("active-provider"_kw), "local"_kw);
    // Compares identity and not content, so replacing the registered manager during the start
    // would fail here.
    EXPECT_TRUE(local_manager().identical(manager));
    const auto starts = recognizer.calls_of("start-stream!");
    // Guards the back() below, which is undefined on an empty list.
    ASSERT_FALSE(starts.empty());
    const Value arg = starts.back().arg;
    EXPECT_EQ(arg.get("segment-id"_kw), c.segment);
    // A nil language reaches the recognizer as nil, with no default put in its place.
    EXPECT_EQ(arg.get("runtime-config"_kw), Value::map({{"language"_kw, c.language}}));
  }
}

// An explicit :local request is prepared once and then either runs locally or fails. It never
// turns into a hosted start, and the failure is left in the snapshot as well as in the result.
TEST_F(StartTest, ALocalRequestFailsWithoutConnecting) {
  struct Case {
    const char* name;
    Value preparation;  // what :initialize-local! answers
    Value code;
  };
  // Success from the preparation is not enough by itself. The manager registered below stays not
  // ready, so the first row still ends in :local-asr-not-ready.
  const Value prepared = Value::map({{"success"_kw, true}});
  const Value missing = ScriptedStream::refusal("missing-model-path", "No model.");
  const std::vector<Case> cases = {
      {"prepared, manager not ready", prepared, "local-asr-not-ready"_kw},
      {"preparation failed", missing, "missing-model-path"_kw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    register_manager(/*ready=*/false);
    int preparations = 0;
    // The callback holds the counter and the row by reference, so it is valid only within this
    // pass of the loop.
    const Value prepare = make_fn("initialize-local!", [&](std::span<const Value>) {
      ++preparations;
      return c.preparation;
    });
    const Value result = start(context("local"_kw, {{"initialize-local!"_kw, prepare}}));
    EXPECT_EQ(preparations, 1);
    EXPECT_EQ(code_of(result), c.code);
    if (c.code == "missing-model-path"_kw) {
      EXPECT_EQ(result, missing) << "the preparation's own result";
    }
    EXPECT_TRUE(stream.connects.empty());
    EXPECT_EQ(snapshot().get("phase"_kw), "failed"_kw);
    EXPECT_EQ(code_of(snapshot()), c.code);
  }
}

// Unlike an explicit :local request, :auto treats a failed preparation as a reason to go hosted,
// and the start as a whole succeeds.
TEST_F(StartTest, TheAutomaticModePreparesOnlyWhileThePolicyAllowsAndGoesHostedWhenPreparationFails) {
  struct Case {
    const char* name;
    bool attempt_enabled;
    bool preparation_succeeds;
    int preparations;
    Value active;
  };
  // In the last row the preparation is never called, so its success flag has no effect on the
  // start. It still has to be true, because the last check of the loop uses the same column to say
  // whether the manager remains registered.
  const std::vector<Case> cases = {
      {"prepared", true, true, 1, "local"_kw},
      {"preparation failed", true, false, 1, "soniox"_kw},
      {"local attempt disabled", false, true, 0, "soniox"_kw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    set_policy(Value::map({{"local-attempt-enabled?"_kw, c.attempt_enabled}}));
    const Value manager = register_manager();
    int preparations = 0;
    const Value prepare = make_fn("initialize-local!", [&](std::span<const Value>) {
      ++preparations;
      return c.preparation_succeeds ? Value::map({{"success"_kw, true}})
                                    : ScriptedStream::refusal("missing-model-path", "No model.");
    });
    const Value result = start(context("auto"_kw, {{"initialize-local!"_kw, prepare}}));
    EXPECT_EQ(result.get("success"_kw), Value(true)) << edn::print(result);
    EXPECT_EQ(preparations, c.preparations);
    EXPECT_EQ(snapshot().get("active-provider"_kw), c.active);
    // A failed preparation lets the manager go; a disabled attempt leaves it registered.
    EXPECT_EQ(local_manager().identical(manager), c.preparation_succeeds);
  }
}

// Here the local provider is selected and its start then fails, so the fallback happens in
// mid-run. It is logged once, passed to the hosted stream as a reason, and carried out as a second
// run.
TEST_F(StartTest, AFailedLocalStartFallsBackToTheHostedStream) {
  struct Case {
    const char* name;
    Value local_answer;
    Value logged_reason;
    Value payload_reason;
  };
  // The log and the payload report the reason differently. With no code, the log says
  // :provider-start-failed and the payload :transport; an unfamiliar code is logged as it stands
  // but becomes nil in the payload.
  const std::vector<Case> cases = {
      {"without a code", Value::map({{"success"_kw, false}}), "provider-start-failed"_kw, "transport"_kw},
      {"a code the normaliser does not know", ScriptedStream::refusal("stream-start-invalid-phase", "Not ready."),
       "stream-start-invalid-phase"_kw, Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    register_manager();
    recognizer.answer("start-stream!", c.local_answer);
    // Must be in place before the start, since the fallback line is written while the start runs.
    log::Capture capture;
    const Value result = start(context("auto"_kw));
    EXPECT_EQ(result.get("success"_kw), Value(true)) << edn::print(result);
    ASSERT_EQ(stream.connects.size(), 1u);
    const Value payload = stream.connects[0];
    EXPECT_EQ(payload.get("asr-provider"_kw), "soniox"_kw);
    // Reading a missing key would also give nil, so the second row needs this check to tell a
    // reason of nil from no reason at all.
    ASSERT_TRUE(payload.contains("asr-fallback-reason"_kw));
    EXPECT_EQ(payload.get("asr-fallback-reason"_kw), c.payload_reason);
    // The second run asks for :backend in place of :auto. A ready manager does not win over
    // :backend, so the retry cannot pick the failed local recognizer again.
    EXPECT_EQ(get_in(payload, {"run-context"_kw, "requested-provider"_kw}), "backend"_kw);
    EXPECT_TRUE(local_manager().is_nil()) << "a hosted request lets the manager go";

    const auto lines = capture.lines_starting("[asr-fallback]");
    ASSERT_EQ(lines.size(), 1u);
    // The logged details are the recognizer's whole error map, or an empty map when the answer had
    // none.
    const Value error = c.local_answer.get("error"_kw);
    EXPECT_EQ(lines[0],
              "[asr-fallback] " + to_edn(Value::map({{"from"_kw, "local"_kw},
                                                     {"to"_kw, "soniox"_kw},
                                                     {"reason"_kw, c.logged_reason},
                                                     {"details"_kw, error.is_nil() ? Value::map() : error}})));
    // The fallback is a run of its own: the next generation and a new id.
    const std::string at = std::to_string(now());
    EXPECT_EQ(run_ids, std::vector<Value>({Value("asr-run-1-" + at), Value("asr-run-2-" + at)}));
    EXPECT_EQ(snapshot().get("active-provider"_kw), "soniox"_kw);
    EXPECT_EQ(snapshot().get("phase"_kw), "active"_kw);
  }
}

// A nil request resolves as :auto does, yet the start treats the two differently: with nil the
// supplied preparation is ignored, and a local failure is returned as it is, with the manager
// still registered.
TEST_F(StartTest, AStartWithoutARequestedProviderNeitherPreparesNorFallsBack) {
  const Value manager = register_manager();
  recognizer.answer("start-stream!", ScriptedStream::refusal("local-runtime-error", "Crashed."));
  int preparations = 0;
  const Value prepare = make_fn("initialize-local!", [&](std::span<const Value>) {
    ++preparations;
    return Value::map({{"success"_kw, true}});
  });
  const Value result = start(context(Value(), {{"initialize-local!"_kw, prepare}}));
  EXPECT_EQ(code_of(result), "local-runtime-error"_kw);
  // True although nothing was connected, whereas a successful local start reports false. The flag
  // therefore does not stand for a hosted connection.
  EXPECT_EQ(result.get("provider-attempted?"_kw), Value(true));
  EXPECT_EQ(preparations, 0);
  EXPECT_TRUE(local_manager().identical(manager));
  EXPECT_TRUE(stream.connects.empty());
  EXPECT_EQ(code_of(snapshot()), "local-runtime-error"_kw);
}

// The missing adapter fails both providers, which shows that the chain is bounded: :custom falls
// back to :soniox, and a failing :soniox has nowhere further to go.
TEST_F(StartTest, WithoutAnAdapterTheCustomStartTriesSonioxOnceAndNoThirdTime) {
  CustomProvider scoped(true);
  register_stream_adapter(Value());
  log::Capture capture;
  const Value result = start(context("custom"_kw));
  EXPECT_EQ(code_of(result), "asr-stream-adapter-missing"_kw);
  // The result returned is that of the second attempt, so its selection names :soniox although the
  // request was :custom.
  EXPECT_EQ(get_in(result, {"provider-selection"_kw, "backend-provider"_kw}), "soniox"_kw);
  // Two ids mean two runs; a third attempt would add another.
  EXPECT_EQ(run_ids.size(), 2u);
  EXPECT_EQ(capture.lines_starting("[asr-fallback]").size(), 1u);
  EXPECT_EQ(snapshot().get("phase"_kw), "failed"_kw);
  EXPECT_EQ(code_of(snapshot()), "asr-stream-adapter-missing"_kw);
}

TEST_F(StartTest, ACustomStartThatFailsMovesToSonioxWithItsReasonRemembered) {
  CustomProvider scoped(true);
  // Just the first connect is scripted to fail, so the :soniox connect that follows gets the
  // stream's normal answer. The detail :capacity-exhausted is what becomes the fallback reason
  // :capacity.
  stream.answer(
      ScriptedStream::refusal("worker-capacity", "No worker.", Value::map({{"reason"_kw, "capacity-exhausted"_kw}})));
  const Value unclean = ScriptedStream::refusal("asr-close-failed", "Socket stuck.");
  // The close of the failed provider is made to fail too. That must not stop the move to :soniox;
  // the error is attached to the successful result as :previous-provider-cleanup.
  stream.answer_close(unclean);
  const Value result = start(context("backend"_kw));
  EXPECT_EQ(result.get("success"_kw), Value(true)) << edn::print(result);
  EXPECT_EQ(stream.providers(), std::vector<Value>({"custom"_kw, "soniox"_kw}));
  EXPECT_EQ(stream.connects[1].get("asr-fallback-reason"_kw), "capacity"_kw);
  EXPECT_EQ(runtime().get("asr-fallback-reason"_kw), "capacity"_kw);
  EXPECT_EQ(code_of(result.get("previous-provider-cleanup"_kw)), "asr-close-failed"_kw);
  EXPECT_EQ(snapshot().get("active-provider"_kw), "soniox"_kw);
}

// The reply decides which provider becomes active, not the request. A request that resolves to
// :custom but is answered by :soniox makes :soniox active, and a reply that names no provider
// leaves :custom.
TEST_F(StartTest, TheActiveProviderIsTheOneTheReplyNames) {
  struct Case {
    Value reply_provider;
    Value active;
    bool reason_kept;
  };
  // Activating :custom ends the remembered fallback.
  const std::vector<Case> cases = {
      {"custom"_kw, "custom"_kw, false},
      {"soniox"_kw, "soniox"_kw, true},
      {Value(), "custom"_kw, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_edn(c.reply_provider));
    fresh();
    CustomProvider scoped(true);
    // Remembered before the start, so that the last check can tell whether activation cleared it
    // or left it alone.
    remember_fallback_reason("worker-failed"_kw);
    // Generation 7 is unlike the 1 of an ordinary first start, so the check below passes only if
    // the number comes from this reply.
    stream.answer(ScriptedStream::reply(c.reply_provider, 7));
    start(context("backend"_kw));
    EXPECT_EQ(snapshot().get("active-provider"_kw), c.active);
    EXPECT_EQ(snapshot().get("provider-generation"_kw), Value(7));
    EXPECT_EQ(runtime().contains("asr-fallback-reason"_kw), c.reason_kept);
  }
}

// Both halves keep an attempt pending, switch listening off and then let the attempt fail. The
// endings differ: a custom start ends as a clean cancellation, a local one as a failure with its
// own code.
TEST_F(StartTest, FallbacksStopWhenTheUserStopsListening) {
  {
    SCOPED_TRACE("custom to soniox, clean stop");
    CustomProvider scoped(true);
    stream.hold();
    const async::Future<Value> started = start_asr(context("custom"_kw));
    // Runs the start up to the held connect, so that listening is switched off while the attempt
    // is under way and not before it.
    loop.run_until_idle();
    // Has to precede the release, because the refusal would otherwise lead to a :soniox connect.
    listening = false;
    stream.release(ScriptedStream::refusal("asr-provider-unavailable", "No stream."));
    // The refusal itself is dropped: the caller sees a cancelled success, and the snapshot below
    // holds neither an error nor an active provider.
    EXPECT_EQ(settle(started), Value::map({{"cancelled?"_kw, true}, {"success"_kw, true}}));
    EXPECT_EQ(stream.connects.size(), 1u);
    const Value s = snapshot();
    EXPECT_TRUE(s.get("active-provider"_kw).is_nil());
    EXPECT_TRUE(s.get("error"_kw).is_nil());
    EXPECT_NE(s.get("phase"_kw), "failed"_kw);
  }
  {
    SCOPED_TRACE("local to hosted");
    fresh();
    register_manager();
    recognizer.hold("start-stream!");
    const async::Future<Value> started = start_asr(context("auto"_kw));
    loop.run_until_idle();
    listening = false;
    recognizer.release("start-stream!", ScriptedStream::refusal("local-runtime-error", "Crashed."));
    const Value result = settle(started);
    // The local error is returned and recorded although nobody is listening any more; only the
    // hosted attempt is suppressed.
    EXPECT_EQ(code_of(result), "local-runtime-error"_kw);
    EXPECT_TRUE(stream.connects.empty());
    EXPECT_EQ(snapshot().get("phase"_kw), "failed"_kw);
    EXPECT_EQ(code_of(snapshot()), "local-runtime-error"_kw);
  }
}

// The flag in the context turns off the move to :soniox that the same refusal would otherwise
// cause, so the one :custom connect is final and its error ends the run.
TEST_F(StartTest, AReconnectStartMakesNoSonioxFallback) {
  CustomProvider scoped(true);
  stream.answer(ScriptedStream::refusal("asr-provider-unavailable", "No stream."));
  const Value result = start(context("custom"_kw, {{"recover-without-soniox-fallback?"_kw, true}}));
  EXPECT_EQ(code_of(result), "asr-provider-unavailable"_kw);
  EXPECT_EQ(stream.providers(), std::vector<Value>({"custom"_kw}));
  EXPECT_EQ(snapshot().get("phase"_kw), "failed"_kw);
}

}  // namespace asr_lifecycle_controller_start_test
}  // namespace zorva::app::audio::asr_lifecycle_controller
