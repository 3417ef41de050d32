// A stand-in for what the settings sections ask of the audio layer and the listening actions:
// listings answered from the test's lists (or held until the test answers), the runtimes' state
// as the test sets it, topology events the test emits, and every change recorded. Installed on
// construction; the replaced one comes back when it goes.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/contracts/audio_device.h"
#include "core/async_future.h"
#include "core/async_stream.h"
#include "core/error.h"
#include "ui/features/settings_audio.h"

namespace zorva::testing {

// Targets for the listings. Standard endpoints are listed with and without "all"; the others
// only with it.
inline audio::AudioTargetRef endpoint_target(
    audio::AudioRole role, std::string key, std::string label, std::vector<std::string> device_names = {},
    bool bluetooth = false, bool system_default = false, bool non_standard = false,
    audio::EndpointIdStability stability = audio::EndpointIdStability::durable) {
  // isActive is not set here and keeps the default of AudioTargetFields; route_target takes it as
  // an argument.
  audio::AudioTargetFields f;
  f.key = std::move(key);
  f.label = std::move(label);
  f.role = role;
  f.isSystemDefault = system_default;
  f.deviceNames = std::move(device_names);
  std::set<audio::AudioProfile> profiles;
  if (bluetooth) profiles.insert(audio::AudioProfile::bluetoothA2dp);
  // non_standard is what filtered later reads through isNonStandard() to leave the endpoint out of
  // a listing without include_all.
  return std::make_shared<audio::AudioEndpoint>(std::move(f), stability, std::move(profiles), non_standard);
}

inline audio::AudioTargetRef route_target(audio::AudioRole role, std::string key, std::string label,
                                          audio::AudioRouteKind kind, bool system_default, bool active = false,
                                          std::vector<std::string> device_names = {}) {
  audio::AudioTargetFields f;
  f.key = std::move(key);
  f.label = std::move(label);
  f.role = role;
  f.isSystemDefault = system_default;
  f.isActive = active;
  f.deviceNames = std::move(device_names);
  return std::make_shared<audio::AudioRoute>(std::move(f), kind);
}

// The test reaches the recorded calls and the settings through operator->, which exposes the same
// State object that is installed in the slot.
class FakeSettingsAudio {
 public:
  using Targets = std::vector<audio::AudioTargetRef>;

  struct State final : ui::features::settings::SettingsAudio {
    // --- listings -------------------------------------------------------------------------
    async::Future<ui::features::settings::InputDeviceListing> list_input_devices(bool include_all) override {
      input_list_calls.push_back(include_all);
      // A held call adds a completer to input_pending, and the test completes it, for instance
      // with input_listing(include_all), which uses the lists as they are at that moment. Turning
      // the flag off affects later calls and leaves earlier ones pending. input_list_calls also
      // counts calls that were not held, so the indexes of the two vectors match only if the flag
      // was on from the first call.
      if (hold_input_listings) {
        input_pending.emplace_back();
        return input_pending.back().future();
      }
      return async::Future<ui::features::settings::InputDeviceListing>::ready(input_listing(include_all));
    }
    ui::features::settings::InputDeviceListing input_listing(bool include_all) const {
      if (!input_error.is_nil()) {
        // The failure travels inside a listing that completes normally, with success false and no
        // targets, so callers have to look at the map. A failing output listing fails its future
        // instead.
        return {Value::map(
                    {{"success"_kw, false},
                     {"error"_kw, Value::map({{"code"_kw, "microphone-list-failed"_kw}, {"message"_kw, input_error}})},
                     {"devices"_kw, Value::vector()}}),
                {}};
      }
      return {Value::map({{"success"_kw, true}}), filtered(inputs, include_all)};
    }
    async::Future<Targets> list_output_targets(bool include_all) override {
      output_list_calls.push_back(include_all);
      if (fail_output_listing)
        return async::Future<Targets>::failed(std::make_exception_ptr(Error("AudioOutputRuntime has been disposed.")));
      return async::Future<Targets>::ready(filtered(outputs, include_all));
    }
    // Keeps the order of the test's list. With a standard endpoint S, a non-standard endpoint N
    // and a target T that asEndpoint does not resolve, include_all false gives S, T and
    // include_all true gives S, N, T.
    static Targets filtered(const Targets& targets, bool include_all) {
      Targets out;
      for (const auto& t : targets) {
        auto e = audio::asEndpoint(t);
        if (include_all || !e || !e->isNonStandard()) out.push_back(t);
      }
      return out;
    }

    // --- runtimes -------------------------------------------------------------------------
    audio::InputRuntimeSnapshot current_input_snapshot() override { return input_snapshot; }
    ui::features::settings::OutputSnapshot current_output_snapshot() override { return output_snapshot; }
    bool is_latest_output_selection(const audio::AudioBindingRef& binding) override {
      // The first test keeps an empty binding from counting as the latest while
      // latest_output_binding is still empty too, when the two would compare equal.
      return binding && binding == latest_output_binding;
    }
    bool has_system_output_picker() override { return has_picker; }
    async::Future<bool> show_system_output_picker() override {
      // Counted whatever has_picker says, so a test can tell that the picker was asked for even
      // when none is offered.
      ++picker_shows;
      return async::Future<bool>::ready(picker_answer);
    }
    async::Stream<audio::AudioTopologyEvent> device_topology_events() override { return events.stream(); }
    void publish_topology(audio::AudioRole role, audio::AudioTopologyKind kind = audio::AudioTopologyKind::added) {
      audio::AudioTopologyEvent e;
      e.role = role;
      e.kind = kind;
      // Incremented before use and shared by both roles: an input event followed by an output
      // event carry 1 and 2. Fields not set here keep their defaults.
      e.sequence = ++sequence;
      events.add(e);
    }

    // --- migrations and changes -------------------------------------------------------------
    async::Future<Value> migrate_microphone_device(Targets targets) override {
      // Keeps just the number of targets, so a test can check how many were handed over but not
      // which ones.
      microphone_migrations.push_back(targets.size());
      return async::Future<Value>::ready(Value());
    }
    async::Future<Value> migrate_output_device(Value user_id, Targets targets) override {
      output_migrations.emplace_back(std::move(user_id), targets.size());
      return async::Future<Value>::ready(Value());
    }
    async::Future<Value> change_microphone(Value key, Value label, bool persist) override {
      microphone_changes.push_back(Value::vector({key, label, persist}));
      // A set microphone_answer is copied, so it serves later changes too until the test resets
      // it. Changes answered this way add nothing to microphone_pending: if the first is answered
      // at once and the second waits, microphone_changes[1] belongs to microphone_pending[0].
      if (microphone_answer) return async::Future<Value>::ready(*microphone_answer);
      microphone_pending.emplace_back();
      return microphone_pending.back().future();
    }
    async::Future<Value> change_speech_language(Value code) override {
      language_changes.push_back(code);
      // Each change adds one entry to both vectors, so language_pending[i] settles
      // language_changes[i]. The local ASR pair below works the same way.
      language_pending.emplace_back();
      return language_pending.back().future();
    }
    async::Future<Value> change_attempt_local_asr(bool enabled) override {
      local_asr_changes.push_back(enabled);
      local_asr_pending.emplace_back();
      return local_asr_pending.back().future();
    }
    bool is_microphone_permission_required(const Value& listening_error,
                                           std::optional<audio::ListeningReadiness> readiness) override {
      // Without the nil test, a nil error would equal the unset message and ask for permission
      // when nothing went wrong. An absent readiness differs from active, so a matching error then
      // still reports true.
      return !permission_gate_message.is_nil() && listening_error == permission_gate_message &&
             readiness != audio::ListeningReadiness::active;
    }

    Targets inputs;
    Value input_error;  // a text: every input listing fails with it
    bool hold_input_listings = false;
    std::vector<async::Completer<ui::features::settings::InputDeviceListing>> input_pending;
    std::vector<bool> input_list_calls;
    Targets outputs;
    bool fail_output_listing = false;
    std::vector<bool> output_list_calls;

    audio::InputRuntimeSnapshot input_snapshot;
    ui::features::settings::OutputSnapshot output_snapshot;
    audio::AudioBindingRef latest_output_binding;
    bool has_picker = false;
    bool picker_answer = false;
    int picker_shows = 0;
    async::StreamController<audio::AudioTopologyEvent> events;
    std::int64_t sequence = 0;

    std::vector<std::size_t> microphone_migrations;
    std::vector<std::pair<Value, std::size_t>> output_migrations;
    std::vector<Value> microphone_changes;  // [key label persist]
    std::optional<Value> microphone_answer;
    std::vector<async::Completer<Value>> microphone_pending;
    std::vector<Value> language_changes;
    std::vector<async::Completer<Value>> language_pending;
    std::vector<bool> local_asr_changes;
    std::vector<async::Completer<Value>> local_asr_pending;
    Value permission_gate_message;
  };

  FakeSettingsAudio() = default;
  FakeSettingsAudio(const FakeSettingsAudio&) = delete;
  FakeSettingsAudio& operator=(const FakeSettingsAudio&) = delete;

  State* operator->() { return state_.get(); }

 private:
  // Must stay above scope_, whose initialiser passes it to the slot. State has no pointer back to
  // this object, so code that kept the shared pointer can go on calling it after the fake is gone.
  std::shared_ptr<State> state_ = std::make_shared<State>();
  SlotScope<std::shared_ptr<ui::features::settings::SettingsAudio>> scope_{ui::features::settings::audio_slot(),
                                                                           state_};
};

}  // namespace zorva::testing
