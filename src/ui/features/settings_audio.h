// What the settings sections ask of the audio layer and of the listening actions: device
// listings, the runtimes' current state, the topology events, the system output picker, and the
// changes of microphone, speech language and recognition mode. The default reaches the process's
// own: the microphone and its input runtime, the output runtime through the output-device facade
// and binding, the shared device catalog's topology events, the device transactions and the
// listening actions. Tests install fakes. Loop thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/contracts/audio_binding.h"
#include "audio/contracts/audio_input_runtime.h"
#include "audio/contracts/audio_topology.h"
#include "core/async_future.h"
#include "core/async_stream.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::ui::features::settings {

// One listing of the input targets: {:success true} with the devices, or {:success false :error
// {:code :microphone-list-failed :message …}} with none.
struct InputDeviceListing {
  Value result;
  std::vector<audio::AudioTargetRef> devices;
};

// The output runtime's current state as the settings read it. Intentionally copyable.
struct OutputSnapshot {
  audio::AudioBindingRef binding;
  std::optional<std::string> selectedTargetKey;
  bool interrupted = false;
};

class SettingsAudio {
 public:
  virtual ~SettingsAudio() = default;

  // Asks for microphone permission, then lists the input targets afresh (standard devices only
  // unless `include_all`); never fails.
  virtual async::Future<InputDeviceListing> list_input_devices(bool include_all) = 0;
  virtual audio::InputRuntimeSnapshot current_input_snapshot() = 0;
  // The output targets, discovered afresh; fails when the output runtime is gone.
  virtual async::Future<std::vector<audio::AudioTargetRef>> list_output_targets(bool include_all) = 0;
  virtual OutputSnapshot current_output_snapshot() = 0;
  // The binding's selection is the output runtime's latest.
  virtual bool is_latest_output_selection(const audio::AudioBindingRef& binding) = 0;
  virtual bool has_system_output_picker() = 0;
  // True when the user made a choice in the platform's picker.
  virtual async::Future<bool> show_system_output_picker() = 0;
  virtual async::Stream<audio::AudioTopologyEvent> device_topology_events() = 0;

  // The signed-in user's stored devices in older forms, mapped against the listed targets;
  // complete with the migration's result map, or nil.
  virtual async::Future<Value> migrate_microphone_device(std::vector<audio::AudioTargetRef> targets) = 0;
  virtual async::Future<Value> migrate_output_device(Value user_id, std::vector<audio::AudioTargetRef> targets) = 0;

  // The listening actions' change results (action-result maps); the language and mode changes
  // fail when their restart of listening fails.
  virtual async::Future<Value> change_microphone(Value target_key, Value label, bool persist) = 0;
  virtual async::Future<Value> change_speech_language(Value code) = 0;
  virtual async::Future<Value> change_attempt_local_asr(bool enabled) = 0;
  // The listening error is the permission gate's message and the readiness is not active.
  virtual bool is_microphone_permission_required(const Value& listening_error,
                                                 std::optional<audio::ListeningReadiness> readiness) = 0;
};

// Never empty.
Slot<std::shared_ptr<SettingsAudio>>& audio_slot();
SettingsAudio& audio();

// A binding as a Value (an object equal only to the same binding instance), so that it can stand
// in a failure record; nil for none.
Value binding_value(const audio::AudioBindingRef& binding);
audio::AudioBindingRef value_binding(const Value& v);

}  // namespace zorva::ui::features::settings
