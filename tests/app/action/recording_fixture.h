// The listening actions over scripted neighbours on a ManualLoop: a fresh store with a signed-in
// user and a current session, the real run controller over a scripted speech stream, and
// scripts for the microphone, the session stream, the policy request, the wake-up detector, the
// background owner and the permission question. Every neighbour call is logged by name.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../audio/asr_lifecycle_controller_run_fixture.h"
#include "app/action/recording.h"
#include "app/action/recording_internal.h"
#include "app/action/transactions_ui.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/preferences.h"
#include "app/state/queries.h"
#include "app/state/signals.h"
#include "core/async.h"
#include "core/async_value.h"
#include "core/edn.h"
#include "core/fn.h"
#include "platform/preferences.h"
#include "support/fake_audio.h"
#include "support/value_printing.h"

namespace zorva::app::action::recording::testing {

namespace ctl = app::audio::asr_lifecycle_controller;

// A future answer per call: the next scripted one (a value now, or held until the test completes
// it), else the standing answer.
template <class T>
class Script {
 public:
  void answer(T v) { script_.push_back({false, std::move(v)}); }
  void hold() { script_.push_back({true, T{}}); }
  void answer_all(T v) { all_ = std::move(v); }
  async::Future<T> next() {
    ++calls;
    if (script_.empty()) return async::Future<T>::ready(all_);
    auto [held, v] = std::move(script_.front());
    script_.pop_front();
    if (!held) return async::Future<T>::ready(std::move(v));
    pending.emplace_back();
    return pending.back().future();
  }
  int calls = 0;
  std::deque<async::Completer<T>> pending;

 private:
  std::deque<std::pair<bool, T>> script_;
  T all_{};
};

class ListeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything scripted starts afresh, so that a table can set up again for each row.
    stream = ctl::testing::ScriptedStream{};
    local = {}, policy = {}, session = {}, wake = {};
    authenticated = {}, permission = {};
    microphone_active = false, microphone_hold = false, wake_available = true;
    microphone_pending.clear(), microphone_options.clear(), reconnects.clear(), log.clear();
    held_vad = Value(), wake_callback = Value();
    ctl::detail::reset_for_testing();
    detail::reset_for_testing();
    state::connection::init(state::db::default_conn_config());
    state::preferences::store_slot().install(std::make_shared<platform::MemoryPreferences>());
    state::transactions::set_ui_value("ui/current-user-id"_kw, "user-ada");
    state::transactions::set_ui_value("ui/current-session-id"_kw, "session-1");
    // A new store wants to listen; these tests start from listening off.
    state::transactions::set_listening(false);
    // Local recognition is not ready here, so the automatic mode runs on the hosted stream.
    local.answer_all(edn::read("{:success false :error {:code :missing-model-path :message \"No model.\"}}"));
    policy.answer_all(edn::read("{:asr-policy {} :source :backend}"));
    session.answer_all(edn::read("{:success true}"));
    authenticated.answer_all(true);
    wake.answer_all(edn::read("{:success true}"));
    permission.answer_all(true);
    microphone_answer = edn::read("{:success true :target-key \"input:pulse:mic\"}");
    scope_ = std::make_unique<SlotScope<Neighbours>>(neighbours_slot(), scripted());
    actions_ =
        std::make_unique<SlotScope<std::shared_ptr<ListeningActions>>>(listening_actions_slot(), listening_actions());
  }
  void TearDown() override {
    loop.run_until_idle();
    actions_.reset();
    scope_.reset();
    detail::reset_for_testing();
    ctl::detail::reset_for_testing();
    state::preferences::store_slot().install(nullptr);
  }

  Neighbours scripted() {
    Neighbours n;
    n.stream_adapter = [this] { return stream.adapter(); };
    n.input_runtime = [this] { return std::shared_ptr<zorva::audio::AudioInputRuntime>(runtime.shared()); };
    n.is_microphone_active = [this] { return microphone_active; };
    n.start_microphone = [this](Value options) {
      log.push_back("microphone-start");
      microphone_options.push_back(options);
      if (microphone_hold) {
        microphone_pending.emplace_back();
        return microphone_pending.back().future();
      }
      if (microphone_answer.get("success"_kw).truthy()) microphone_active = true;
      return async::Future<Value>::ready(microphone_answer);
    };
    n.stop_microphone = [this] {
      log.push_back("microphone-stop");
      microphone_active = false;
      return async::Future<Value>::ready(edn::read("{:success true}"));
    };
    n.is_microphone_permission_granted = [this] {
      log.push_back("permission");
      return permission.next();
    };
    n.fetch_asr_policy = [this] {
      log.push_back("policy");
      return policy.next();
    };
    n.connect_session_stream = [this] {
      log.push_back("session-connect");
      return session.next();
    };
    n.wait_for_authentication = [this] {
      log.push_back("session-authentication");
      return authenticated.next();
    };
    n.initialize_wake_vad = [this](Value on_event) {
      log.push_back("wake-start");
      wake_callback = on_event;
      const async::Future<Value> answer = wake.next();
      if (wake_available) held_vad = vad;
      return answer;
    };
    n.stop_wake_vad = [this] {
      log.push_back("wake-stop");
      held_vad = Value();
      return async::Future<Value>::ready(edn::read("{:success true}"));
    };
    n.wake_vad = [this] { return held_vad; };
    n.set_listening_active = [this](bool active) {
      log.push_back(active ? "background-on" : "background-off");
      return async::Future<bool>::ready(true);
    };
    n.note_listening_started = [this] { log.push_back("inactivity-notifier"); };
    n.ensure_identity_initialized = [] { return async::Future<bool>::ready(true); };
    n.initialize_local_recognizer = [this] { return local.next(); };
    n.reconnect_hosted = [this](Value error) {
      reconnects.push_back(error);
      return async::Future<Value>::ready(edn::read("{:success true}"));
    };
    return n;
  }

  // Runs the loop until nothing is left at this time and returns the future's value.
  template <class T>
  T settle(const async::Future<T>& f) {
    loop.run_until_idle();
    EXPECT_TRUE(f.is_ready());
    return f.get();
  }

  static Value ui(const char* attr) { return state::queries::ui_value(Value::keyword(attr), Value()); }
  static double level() { return state::signals::microphone_input_level()->value().as_number(); }
  // The codes of the run snapshot's errors, as the status line shows them.
  static std::vector<Value> reported_codes() {
    std::vector<Value> codes;
    const Value errors = ctl::snapshot().get("errors"_kw);
    if (errors.is_vector()) {
      for (const Value& e : errors.items()) codes.push_back(e.get("code"_kw));
    }
    return codes;
  }
  int count(const std::string& name) const { return static_cast<int>(std::count(log.begin(), log.end(), name)); }

  // The input runtime publishes a snapshot with this readiness.
  void publish(zorva::audio::ListeningReadiness readiness) {
    zorva::audio::InputRuntimeSnapshot s;
    s.readiness = readiness;
    s.generation = ++generation;
    runtime->publish(s);
    loop.run_until_idle();
  }

  // Starts listening for session-1 and checks that it is on.
  void listen() {
    const Value started = settle(start_listening("session-1"));
    ASSERT_EQ(started.get("success"_kw), Value(true)) << edn::print(started);
    publish(zorva::audio::ListeningReadiness::active);
  }

  async::ManualLoop loop;
  ctl::testing::ScriptedStream stream;
  zorva::testing::FakeInputRuntime runtime;
  Script<Value> local;
  Script<Value> policy;
  Script<Value> session;
  Script<bool> authenticated;
  Script<Value> wake;
  Script<bool> permission;
  bool microphone_active = false;
  Value microphone_answer;
  bool microphone_hold = false;
  std::deque<async::Completer<Value>> microphone_pending;
  std::vector<Value> microphone_options;
  bool wake_available = true;
  const Value vad = make_fn("wake-vad", [](std::span<const Value>) { return Value(); });
  Value held_vad;
  Value wake_callback;
  std::vector<Value> reconnects;
  std::vector<std::string> log;
  std::int64_t generation = 0;

 private:
  std::unique_ptr<SlotScope<Neighbours>> scope_;
  std::unique_ptr<SlotScope<std::shared_ptr<ListeningActions>>> actions_;
};

}  // namespace zorva::app::action::recording::testing
