/*
 * Connects the settings sections to the process's audio runtimes and listening actions through one
 * replaceable object. Callers reach it with audio(), which reads the slot; the slot starts out
 * holding ApplicationAudio, whose methods forward to the microphone, output-device, transaction
 * and recording functions. The work done here is conversion: listed input devices become typed
 * targets, a runtime snapshot becomes the smaller OutputSnapshot, and a readiness becomes a
 * keyword. Bindings can also be wrapped as a Value and unwrapped again.
 */
#include "ui/features/settings_audio.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/action/recording.h"
#include "app/action/transactions_devices.h"
#include "app/api/audio/microphone.h"
#include "app/api/audio/output_device.h"
#include "audio/audio_output_device.h"

namespace zorva::ui::features::settings {
namespace {

using namespace literals;
namespace tx = app::state::transactions;
namespace recording = app::action::recording;

// Carries a binding inside a Value. Equality compares the held references, not the wrappers, so
// two values made separately from one binding are equal, while an object of another type never is.
class BindingObject final : public Object {
 public:
  explicit BindingObject(audio::AudioBindingRef b) : binding(std::move(b)) {}
  std::string_view type_name() const override { return "AudioBinding"; }
  bool equals(const Object& other) const override {
    auto* o = dynamic_cast<const BindingObject*>(&other);
    return o && o->binding == binding;
  }
  audio::AudioBindingRef binding;
};

async::Task<std::vector<audio::AudioTargetRef>> list_outputs(bool include_all) {
  co_return co_await api::audio::output_device::binding().listOutputTargets(include_all);
}

// Splits the microphone's answer in two: the result map without its devices, and the devices as
// typed targets in their listed order.
async::Task<InputDeviceListing> list_inputs(bool include_all) {
  const Value listed = co_await api::audio::microphone::list_input_devices(include_all);
  InputDeviceListing listing{listed.dissoc("devices"_kw), {}};
  const Value devices = listed.get("devices"_kw);
  // An answer with no device vector, as after a failure, leaves the list empty while the result
  // map still carries the error.
  if (devices.is_vector()) {
    for (const Value& d : devices.items()) {
      // An entry that yields no target is dropped, so the list holds no empty references.
      if (audio::AudioTargetRef target = api::audio::microphone::target_of(d))
        listing.devices.push_back(std::move(target));
    }
  }
  co_return listing;
}

// The readiness as the listening actions name it: the member's own name.
Value readiness_keyword(std::optional<audio::ListeningReadiness> readiness) {
  // No readiness becomes nil, which keeps it distinct from every named state.
  if (!readiness) return Value();
  const std::string text = audio::toString(*readiness);
  // Keeps what follows the first dot: "A.bc" has its dot at 1, so the text from 2 on, "bc", is the
  // name. With no dot, npos + 1 wraps to 0 and the whole text is kept.
  return Value::keyword(text.substr(text.find('.') + 1));
}

// The process's own runtimes: the microphone's input runtime and listing, the output runtime's
// snapshot, selection and picker, the shared catalog's topology events, and the listening
// actions' setting changes.
class ApplicationAudio final : public SettingsAudio {
 public:
  async::Future<InputDeviceListing> list_input_devices(bool include_all) override { return list_inputs(include_all); }
  audio::InputRuntimeSnapshot current_input_snapshot() override {
    return api::audio::microphone::input_runtime()->current();
  }
  async::Future<std::vector<audio::AudioTargetRef>> list_output_targets(bool include_all) override {
    return list_outputs(include_all);
  }
  OutputSnapshot current_output_snapshot() override {
    const audio::OutputRuntimeSnapshot s = audio::output_device::currentOutputSnapshot();
    // The runtime's preferred key is what the settings call the selected key. It can be absent,
    // and readers must then fall back.
    return OutputSnapshot{s.binding, s.preferredTargetKey, s.interrupted};
  }
  bool is_latest_output_selection(const audio::AudioBindingRef& binding) override {
    // The null test comes first because the binding is dereferenced for the query; no binding is
    // never the latest selection.
    return binding && audio::output_device::isLatestOutputSelection(*binding);
  }
  bool has_system_output_picker() override { return audio::output_device::hasSystemOutputPicker(); }
  async::Future<bool> show_system_output_picker() override { return audio::output_device::showSystemOutputPicker(); }
  async::Stream<audio::AudioTopologyEvent> device_topology_events() override {
    return audio::output_device::deviceTopologyEvents();
  }
  async::Future<Value> migrate_microphone_device(std::vector<audio::AudioTargetRef> targets) override {
    return tx::migrate_microphone_device(std::move(targets));
  }
  async::Future<Value> migrate_output_device(Value user_id, std::vector<audio::AudioTargetRef> targets) override {
    return tx::migrate_output_device(std::move(user_id), std::move(targets));
  }
  async::Future<Value> change_microphone(Value key, Value label, bool persist) override {
    return recording::change_microphone(std::move(key), std::move(label), persist);
  }
  async::Future<Value> change_speech_language(Value code) override {
    return recording::change_speech_language(std::move(code));
  }
  async::Future<Value> change_attempt_local_asr(bool enabled) override {
    return recording::change_attempt_local_asr(enabled);
  }
  bool is_microphone_permission_required(const Value& listening_error,
                                         std::optional<audio::ListeningReadiness> readiness) override {
    // The action compares keywords, so the typed readiness is converted here and the interface
    // stays free of that form.
    return recording::is_microphone_permission_required(listening_error, readiness_keyword(readiness));
  }
};

}  // namespace

Slot<std::shared_ptr<SettingsAudio>>& audio_slot() {
  // The default is built on the first call and the slot then lives as long as the process. An
  // object put in its place serves the later audio() calls.
  static Slot<std::shared_ptr<SettingsAudio>> slot(std::make_shared<ApplicationAudio>());
  return slot;
}

// Gives a plain reference that does not share ownership, so ask again for each use rather than
// keeping it across a wait in which the slot may change.
SettingsAudio& audio() { return *audio_slot().get(); }

Value binding_value(const audio::AudioBindingRef& binding) {
  if (!binding) return Value();
  return Value::object(make_ref<BindingObject>(binding));
}

audio::AudioBindingRef value_binding(const Value& v) {
  // Any value that does not wrap a binding gives a null reference, so nil from binding_value comes
  // back as no binding.
  if (auto* o = v.object_if<BindingObject>()) return o->binding;
  return nullptr;
}

}  // namespace zorva::ui::features::settings
