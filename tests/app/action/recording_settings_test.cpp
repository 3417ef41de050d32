// Listening-setting changes and the answer to a lost microphone, over scripted neighbours in fake
// time: each change stores its setting and restarts listening only while it is on; a microphone
// change waits behind a running transition up to the attempt limit.
#include <chrono>

#include "app/api/audio/microphone.h"
#include "recording_fixture.h"

namespace zorva::app::action::recording::testing {
namespace recording_settings_test {

using namespace std::chrono_literals;
namespace tx = app::state::transactions;
namespace microphone = api::audio::microphone;

// Runs setting changes through their public calls and checks the returned map, the stored setting
// and the neighbours called. A change made while listening is on goes through a stop and a start,
// so the starts read 2, the first being listen's own. While listening is off, a change leaves the
// neighbours' log empty. Changes share a gate with the listening toggle, which the waiting tests
// keep shut by holding the microphone's start unanswered.
Value edn(const char* text) { return edn::read(text); }

class SettingChanges : public ListeningTest {
 protected:
  // [key label] of the microphone stored for the signed-in user.
  Value stored_microphone() {
    // Reads the account's store and not the microphone's current preference, so a test can tell
    // the two apart. Keys that were never stored come back as nil, giving [nil nil].
    const Value s = settle(async::Future<Value>(state::preferences::load_account_speech_device_settings("user-ada")));
    return Value::vector({s.get("microphone-target-key"_kw), s.get("microphone-target-label"_kw)});
  }

  zorva::testing::FakeMicrophone fake_microphone;
};

// The last argument says whether the choice may be kept in the account. With true it goes both to
// the microphone's preference and to the account's store.
TEST_F(SettingChanges, AMicrophoneChosenWhileOffIsStoredWithoutARestart) {
  const Value changed = settle(change_microphone("input:pulse:usb", "USB Microphone", true));
  EXPECT_EQ(changed, edn("{:restarted? false :target-key \"input:pulse:usb\" :success true}"));
  EXPECT_EQ(microphone::preferred_target_key(), Value("input:pulse:usb"));
  EXPECT_EQ(stored_microphone(), edn("[\"input:pulse:usb\" \"USB Microphone\"]"));
  EXPECT_TRUE(log.empty());
}

TEST_F(SettingChanges, AMicrophoneChosenWhileOnRestartsListening) {
  listen();
  const Value changed = settle(change_microphone("input:pulse:usb", "USB Microphone", false));
  EXPECT_EQ(changed.get("success"_kw), Value(true)) << edn::print(changed);
  EXPECT_EQ(changed.get("restarted?"_kw), Value(true));
  EXPECT_EQ(changed.get("target-key"_kw), Value("input:pulse:usb"));
  EXPECT_EQ(changed.get("session-id"_kw), Value("session-1"));
  EXPECT_EQ(count("microphone-stop"), 1);
  EXPECT_EQ(count("microphone-start"), 2);
  EXPECT_EQ(ui("ui/listening-transitioning?"), Value(false));
  EXPECT_EQ(microphone::preferred_target_key(), Value("input:pulse:usb"));
  EXPECT_EQ(stored_microphone(), edn("[nil nil]")) << "not persistable: the account keeps nothing";
}

TEST_F(SettingChanges, AMicrophoneChangeWaitsBehindAToggle) {
  // The held start leaves the toggle unfinished, and the transition gate shut, until the entry in
  // microphone_pending is completed.
  microphone_hold = true;
  const async::Future<Value> toggle = toggle_listening();
  loop.run_until_idle();
  const async::Future<Value> changed = change_microphone("input:pulse:usb", "USB Microphone", true);
  loop.run_until_idle();
  EXPECT_FALSE(changed.is_ready());
  EXPECT_EQ(microphone::preferred_target_key(), Value()) << "nothing is stored while refused";

  // The attempts at 0, 100 and 200 ms are refused. The toggle ends at 250 ms, but the change still
  // waits for its attempt at 300 ms, which the later 50 ms reach.
  loop.advance(250ms);
  microphone_pending.front().complete(edn("{:success true}"));
  microphone_active = true;
  settle(toggle);
  EXPECT_FALSE(changed.is_ready()) << "the next attempt is 100 ms after the last";
  loop.advance(50ms);
  EXPECT_EQ(settle(changed), edn("{:restarted? false :target-key \"input:pulse:usb\" :success true}"))
      << "listening was not yet flagged on when the change began";
}

TEST_F(SettingChanges, AMicrophoneChangeIsRefusedAfterTheAttemptLimit) {
  microphone_hold = true;
  const async::Future<Value> toggle = toggle_listening();
  loop.run_until_idle();
  const async::Future<Value> changed = change_microphone("input:pulse:usb", "USB Microphone", true);
  // The first attempt comes at once, so the last of n attempts falls after n - 1 delays. One
  // millisecond short of that the change is still waiting, and the next one brings the refusal.
  loop.advance(kTransitionWaitDelay * (kTransitionMaxAttempts - 1) - 1ms);
  EXPECT_FALSE(changed.is_ready());
  loop.advance(1ms);
  EXPECT_EQ(settle(changed), edn("{:success false :ignored? true :error {:code :transition-in-progress "
                                 ":message \"Another listening transition is already in progress.\"}}"));
  EXPECT_EQ(microphone::preferred_target_key(), Value());
  microphone_pending.front().complete(edn("{:success true}"));
  settle(toggle);
}

TEST_F(SettingChanges, AMicrophoneThatCannotBeStoredIsAFailureAndFreesTheGate) {
  // With no store installed the save fails. The error must come back as a result value, and the
  // flag must be cleared on this path too, or later transitions would be refused as already in
  // progress.
  state::preferences::store_slot().install(nullptr);
  const Value changed = settle(change_microphone("input:pulse:usb", "USB Microphone", true));
  EXPECT_EQ(changed.get("error"_kw).get("code"_kw), "microphone-change-failed"_kw) << edn::print(changed);
  EXPECT_EQ(changed.get("success"_kw), Value(false));
  EXPECT_FALSE(detail::cells().listening_transition_in_flight);
}

// A language stored while off reaches the stream at the next connect, here listen's. One changed
// while on needs the restart, whose connect carries fr.
TEST_F(SettingChanges, TheLanguageIsStoredAndTakesEffectOnTheRestart) {
  EXPECT_EQ(settle(change_speech_language("de")), edn("{:restarted? false :language \"de\" :success true}"));
  EXPECT_EQ(ui("ui/speech-language"), Value("de"));

  listen();
  ASSERT_EQ(stream.connects.back().get("language"_kw), Value("de"));
  const Value changed = settle(change_speech_language("fr"));
  EXPECT_EQ(changed.get("restarted?"_kw), Value(true)) << edn::print(changed);
  EXPECT_EQ(changed.get("language"_kw), Value("fr"));
  EXPECT_EQ(stream.connects.back().get("language"_kw), Value("fr"));
  EXPECT_EQ(ui("ui/listening-transitioning?"), Value(false));
}

TEST_F(SettingChanges, TurningLocalRecognitionOffWhileListeningStoresBackendAndRestarts) {
  listen();
  // A function that returns nil is enough, since the test only asks whether a manager is still
  // registered. After the change to :backend it must be gone.
  const Value manager = make_fn("local-manager", [](std::span<const Value>) { return Value(); });
  ctl::register_local_manager(manager);

  const Value changed = settle(change_attempt_local_asr(false));
  EXPECT_EQ(changed.get("requested-provider"_kw), "backend"_kw) << edn::print(changed);
  EXPECT_EQ(changed.get("restarted?"_kw), Value(true));
  EXPECT_EQ(ui("ui/asr-provider"), "backend"_kw);
  EXPECT_EQ(ctl::local_manager(), Value());
  EXPECT_EQ(ctl::run_context().get("requested-provider"_kw), "backend"_kw);
  EXPECT_EQ(count("microphone-start"), 2);

  // The flag maps true to :auto and false to :backend, in the result and in the UI state alike.
  EXPECT_EQ(settle(change_attempt_local_asr(true)).get("requested-provider"_kw), "auto"_kw);
  EXPECT_EQ(ui("ui/asr-provider"), "auto"_kw);
}

TEST_F(SettingChanges, TurningLocalRecognitionOnWhileOffOnlyStoresTheMode) {
  EXPECT_EQ(settle(change_attempt_local_asr(true)), edn("{:restarted? false :requested-provider :auto :success true}"));
  EXPECT_TRUE(log.empty());
}

TEST_F(SettingChanges, YesToALostMicrophoneStoresTheDefaultRouteAndListensAgain) {
  // The number 5 ties the answer to this loss, as the same number goes to
  // respond_to_input_endpoint_loss. The label given here is the one stored beside the default
  // route's key.
  runtime->lose(5, "Built-in Microphone");
  loop.run_until_idle();
  const Value answered = settle(respond_to_input_endpoint_loss(5, true));
  EXPECT_EQ(answered.get("success"_kw), Value(true)) << edn::print(answered);
  EXPECT_EQ(answered.get("session-id"_kw), Value("session-1"));
  EXPECT_EQ(microphone::preferred_target_key(), Value("route:input:default"));
  EXPECT_EQ(microphone::preferred_target_label(), Value("Built-in Microphone"));
  EXPECT_EQ(stored_microphone(), edn("[\"route:input:default\" \"Built-in Microphone\"]"));
  // Nothing was listening before, so the single start is the one that the yes asked for.
  EXPECT_EQ(count("microphone-start"), 1);
}

// Declining is still a success: accepted? is false, no route is preferred and no neighbour is
// called.
TEST_F(SettingChanges, NoToALostMicrophoneChangesNothing) {
  runtime->lose(5, "Built-in Microphone");
  loop.run_until_idle();
  EXPECT_EQ(settle(respond_to_input_endpoint_loss(5, false)), edn("{:accepted? false :success true}"));
  EXPECT_EQ(microphone::preferred_target_key(), Value());
  EXPECT_TRUE(log.empty());
}

}  // namespace recording_settings_test
}  // namespace zorva::app::action::recording::testing
