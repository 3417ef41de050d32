// Stand-ins for the audio layer and the listening actions while a test lives: the microphone,
// the output-device binding and the listening stops record every call; each is installed on
// construction and puts back what it replaced when it goes.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/action/recording.h"
#include "app/api/audio/microphone.h"
#include "app/api/audio/output_device.h"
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
      if (fail_listing) return async::Future<std::vector<api::audio::AudioTargetRef>>::failed(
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
      auto it = std::find_if(targets.begin(), targets.end(), [&](const api::audio::AudioTargetRef& t) {
        return t->key() == targetKey;
      });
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
// pending in `start_pending`.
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
  };

  FakeListeningActions() = default;
  FakeListeningActions(const FakeListeningActions&) = delete;
  FakeListeningActions& operator=(const FakeListeningActions&) = delete;

  State* operator->() { return state_.get(); }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
  SlotScope<std::shared_ptr<app::action::recording::ListeningActions>> scope_{app::action::recording::listening_actions_slot(),
                                                                              state_};
};

}  // namespace zorva::testing
