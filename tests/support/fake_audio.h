// Stand-ins for the audio layer and the listening actions while a test lives: the microphone,
// the output-device binding and the listening stops record every call; each is installed on
// construction and puts back what it replaced when it goes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/action/recording.h"
#include "app/api/audio/microphone.h"
#include "app/api/audio/output_device.h"
#include "core/async_stream.h"
#include "core/error.h"

namespace zorva::testing {

// An endpoint as the engine layer lists it: the given key, native id, label, stability and role.
inline api::audio::AudioTargetRef audio_endpoint(std::string key, std::optional<std::string> native_id,
                                                 std::string label, api::audio::EndpointIdStability stability,
                                                 api::audio::AudioRole role = api::audio::AudioRole::input) {
  zorva::audio::AudioTargetFields fields;
  fields.key = std::move(key);
  fields.label = std::move(label);
  fields.role = role;
  fields.nativeId = std::move(native_id);
  return std::make_shared<zorva::audio::AudioEndpoint>(std::move(fields), stability,
                                                       std::set<zorva::audio::AudioProfile>{}, false);
}

class FakeMicrophone {
 public:
  struct State final : api::audio::microphone::Microphone {
    Value preferred_target_key() const override { return preferred.key; }
    Value preferred_target_label() const override { return preferred.label; }
    void set_preferred_target_key(const Value& key, const Value& label) override {
      preferred = api::audio::microphone::preferred_target_of(key, label);
      preferred_calls.push_back(preferred);
    }
    void apply_input_gain_db(double gain_db) override { gains.push_back(gain_db); }

    api::audio::microphone::PreferredTarget preferred;
    std::vector<api::audio::microphone::PreferredTarget> preferred_calls;
    std::vector<double> gains;
  };

  FakeMicrophone() = default;
  FakeMicrophone(const FakeMicrophone&) = delete;
  FakeMicrophone& operator=(const FakeMicrophone&) = delete;

  State* operator->() { return state_.get(); }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
  SlotScope<std::shared_ptr<api::audio::microphone::Microphone>> scope_{api::audio::microphone::microphone_slot(),
                                                                        state_};
};

class FakeOutputDevice {
 public:
  struct State final : api::audio::output_device::AudioOutputDevice {
    async::Future<std::vector<api::audio::AudioTargetRef>> listOutputTargets(bool allDevices) override {
      list_calls.push_back(allDevices);
      if (fail_listing)
        return async::Future<std::vector<api::audio::AudioTargetRef>>::failed(
            std::make_exception_ptr(Error("The output devices could not be listed.")));
      return async::Future<std::vector<api::audio::AudioTargetRef>>::ready(targets);
    }
    // Selects a listed target by its key; an unknown key selects nothing.
    async::Future<std::optional<std::string>> selectOutputTarget(std::string targetKey) override {
      select_calls.push_back(targetKey);
      if (hold_selections) {
        select_pending.emplace_back();
        return select_pending.back().future();
      }
      if (select_answer) return async::Future<std::optional<std::string>>::ready(*select_answer);
      auto it = std::find_if(targets.begin(), targets.end(),
                             [&](const api::audio::AudioTargetRef& t) { return t->key() == targetKey; });
      if (it == targets.end()) return async::Future<std::optional<std::string>>::ready(std::nullopt);
      preferred = targetKey;
      return async::Future<std::optional<std::string>>::ready(targetKey);
    }
    void setPreferredOutputTargetKey(std::optional<std::string> targetKey) override {
      preferred = std::move(targetKey);
      preferred_calls.push_back(preferred);
    }
    async::Future<bool> applyPreferredOutputTarget() override {
      applied.push_back(preferred);
      return async::Future<bool>::ready(true);
    }

    std::vector<api::audio::AudioTargetRef> targets;
    bool fail_listing = false;
    std::optional<std::string> preferred;
    std::vector<bool> list_calls;
    std::vector<std::string> select_calls;
    // When set, every selection answers it instead of looking the key up.
    std::optional<std::optional<std::string>> select_answer;
    // When set, every selection stays pending in select_pending until the test completes it.
    bool hold_selections = false;
    std::vector<async::Completer<std::optional<std::string>>> select_pending;
    std::vector<std::optional<std::string>> preferred_calls;
    // The preferred key at each apply.
    std::vector<std::optional<std::string>> applied;
  };

  FakeOutputDevice() = default;
  FakeOutputDevice(const FakeOutputDevice&) = delete;
  FakeOutputDevice& operator=(const FakeOutputDevice&) = delete;

  State* operator->() { return state_.get(); }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
  SlotScope<std::shared_ptr<api::audio::output_device::AudioOutputDevice>> scope_{
      api::audio::output_device::binding_slot(), state_};
};

// Each stop is recorded by name and stays pending until the test completes it. Each start is
// recorded with its session id; it answers `start_answer` at once when one is set, else it stays
// pending in `start_pending`. Setting changes are recorded ([name args...]) and then stored as
// the idle actions store them.
class FakeListeningActions {
 public:
  struct State final : app::action::recording::ListeningActions {
    async::Future<Value> start_listening(Value session_id) override {
      starts.push_back(std::move(session_id));
      if (start_answer) return async::Future<Value>::ready(*start_answer);
      start_pending.emplace_back();
      return start_pending.back().future();
    }
    async::Future<Value> stop_listening_for_control() override { return record("stop-listening-for-control"); }
    async::Future<Value> stop_listening() override { return record("stop-listening"); }
    async::Future<Value> toggle_listening() override {
      ++toggles;
      return async::Future<Value>::ready(Value::map({{"success"_kw, true}}));
    }
    async::Future<Value> respond_to_input_endpoint_loss(std::int64_t generation, bool accept) override {
      responses.emplace_back(generation, accept);
      return async::Future<Value>::ready(Value::map({{"success"_kw, true}}));
    }

    async::Future<Value> change_microphone(Value key, Value label, bool persist) override {
      changes.push_back(Value::vector({"microphone", key, label, persist}));
      return ListeningActions::change_microphone(std::move(key), std::move(label), persist);
    }
    async::Future<Value> change_speech_language(Value code) override {
      changes.push_back(Value::vector({"language", code}));
      return ListeningActions::change_speech_language(std::move(code));
    }
    async::Future<Value> change_attempt_local_asr(bool enabled) override {
      changes.push_back(Value::vector({"local-asr", enabled}));
      return ListeningActions::change_attempt_local_asr(enabled);
    }

    async::Future<Value> record(std::string name) {
      calls.push_back(std::move(name));
      pending.emplace_back();
      return pending.back().future();
    }

    std::vector<std::string> calls;
    std::vector<async::Completer<Value>> pending;
    std::vector<Value> starts;
    std::optional<Value> start_answer;
    std::vector<async::Completer<Value>> start_pending;
    int toggles = 0;
    std::vector<std::pair<std::int64_t, bool>> responses;  // (generation, accept) of each answer
    std::vector<Value> changes;
  };

  FakeListeningActions() = default;
  FakeListeningActions(const FakeListeningActions&) = delete;
  FakeListeningActions& operator=(const FakeListeningActions&) = delete;

  State* operator->() { return state_.get(); }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
  SlotScope<std::shared_ptr<app::action::recording::ListeningActions>> scope_{
      app::action::recording::listening_actions_slot(), state_};
};

// The input runtime as the screens see it: the test publishes snapshots; a dismissal of the
// pending decision's generation publishes readiness off, as the real runtime does. The
// microphone's input runtime while it lives (its capture state starts afresh either way).
class FakeInputRuntime {
 public:
  struct State final : zorva::audio::AudioInputRuntime {
    zorva::audio::InputRuntimeSnapshot current() const override { return last; }
    async::Stream<zorva::audio::InputRuntimeSnapshot> snapshots() const override {
      ++subscriptions;
      return controller.stream();
    }
    async::Future<zorva::audio::InputSession> startListening(zorva::audio::InputStartRequest) override {
      return async::Future<zorva::audio::InputSession>::failed(std::make_exception_ptr(Error("not scripted")));
    }
    async::Future<void> stopListening() override { return async::Future<void>::ready(); }
    async::Future<zorva::audio::PcmTransportResult> sendHostedPcm(zorva::audio::PcmChunk) override {
      return async::Future<zorva::audio::PcmTransportResult>::ready({});
    }
    bool dismissEndpointLoss(std::int64_t generation) override {
      dismissals.push_back(generation);
      if (!last.endpointLoss || last.endpointLoss->generation != generation) return false;
      zorva::audio::InputRuntimeSnapshot off;
      off.generation = generation;
      publish(off);
      return true;
    }
    double gainDb() const override { return 0; }
    void setGainDb(double) override {}
    async::Future<void> dispose() override { return async::Future<void>::ready(); }

    void publish(zorva::audio::InputRuntimeSnapshot s) {
      last = s;
      controller.add(std::move(s));
    }
    // Publishes readiness endpointLost with a decision for `generation` offering `route_label`'s
    // default route, or none.
    void lose(std::int64_t generation, std::optional<std::string> route_label) {
      zorva::audio::InputRuntimeSnapshot s;
      s.readiness = zorva::audio::ListeningReadiness::endpointLost;
      s.generation = generation;
      zorva::audio::EndpointLossDecision d;
      d.generation = generation;
      if (route_label) {
        zorva::audio::AudioTargetFields f;
        f.key = "route:input:default";
        f.label = *route_label;
        d.route = std::make_shared<zorva::audio::AudioRoute>(f, zorva::audio::AudioRouteKind::systemDefault);
      }
      s.endpointLoss = d;
      publish(std::move(s));
    }

    zorva::audio::InputRuntimeSnapshot last;
    mutable async::StreamController<zorva::audio::InputRuntimeSnapshot> controller;
    mutable int subscriptions = 0;
    std::vector<std::int64_t> dismissals;
  };

  FakeInputRuntime() { api::audio::microphone::reset_capture(state_, nullptr); }
  ~FakeInputRuntime() { api::audio::microphone::reset_capture(nullptr, nullptr); }
  FakeInputRuntime(const FakeInputRuntime&) = delete;
  FakeInputRuntime& operator=(const FakeInputRuntime&) = delete;

  State* operator->() { return state_.get(); }
  std::shared_ptr<State> shared() const { return state_; }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zorva::testing
