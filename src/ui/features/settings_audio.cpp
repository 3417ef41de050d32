#include "ui/features/settings_audio.h"

#include <set>
#include <utility>

#include "app/api/audio/output_device.h"
#include "app/state/transactions_devices.h"

namespace zorva::ui::features::settings {
namespace {

using namespace literals;
namespace tx = app::state::transactions;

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

async::Task<Value> change_microphone_now(Value key, Value label, bool persist) {
  co_await tx::persist_microphone_device(key, label, persist);
  co_return Value::map({{"success"_kw, true}, {"restarted?"_kw, false}, {"target-key"_kw, key}});
}

async::Task<Value> change_language_now(Value code) {
  Value stored = co_await tx::persist_speech_language(code.is_nil() ? Value("") : code);
  co_return Value::map({{"restarted?"_kw, false}, {"language"_kw, stored}, {"success"_kw, true}});
}

async::Task<Value> change_provider_now(bool enabled) {
  Value provider = co_await tx::persist_asr_provider(enabled ? "auto"_kw : "backend"_kw);
  co_return Value::map({{"requested-provider"_kw, provider}, {"restarted?"_kw, false}, {"success"_kw, true}});
}

// Nothing listens, so every change applies without a restart and no permission gate is up.
class WithoutRuntimes final : public SettingsAudio {
 public:
  async::Future<InputDeviceListing> list_input_devices(bool) override {
    return async::Future<InputDeviceListing>::ready(InputDeviceListing{Value::map({{"success"_kw, true}}), {}});
  }
  audio::InputRuntimeSnapshot current_input_snapshot() override { return {}; }
  async::Future<std::vector<audio::AudioTargetRef>> list_output_targets(bool include_all) override {
    return list_outputs(include_all);
  }
  OutputSnapshot current_output_snapshot() override { return {}; }
  bool is_latest_output_selection(const audio::AudioBindingRef&) override { return false; }
  bool has_system_output_picker() override { return false; }
  async::Future<bool> show_system_output_picker() override { return async::Future<bool>::ready(false); }
  async::Stream<audio::AudioTopologyEvent> device_topology_events() override { return events_.stream(); }
  async::Future<Value> migrate_microphone_device(std::vector<audio::AudioTargetRef> targets) override {
    return tx::migrate_microphone_device(std::move(targets));
  }
  async::Future<Value> migrate_output_device(Value user_id, std::vector<audio::AudioTargetRef> targets) override {
    return tx::migrate_output_device(std::move(user_id), std::move(targets));
  }
  async::Future<Value> change_microphone(Value key, Value label, bool persist) override {
    return change_microphone_now(std::move(key), std::move(label), persist);
  }
  async::Future<Value> change_speech_language(Value code) override { return change_language_now(std::move(code)); }
  async::Future<Value> change_attempt_local_asr(bool enabled) override { return change_provider_now(enabled); }
  bool is_microphone_permission_required(const Value&, std::optional<audio::ListeningReadiness>) override {
    return false;
  }

 private:
  async::StreamController<audio::AudioTopologyEvent> events_;
};

}  // namespace

Slot<std::shared_ptr<SettingsAudio>>& audio_slot() {
  static Slot<std::shared_ptr<SettingsAudio>> slot(std::make_shared<WithoutRuntimes>());
  return slot;
}

SettingsAudio& audio() { return *audio_slot().get(); }

Value binding_value(const audio::AudioBindingRef& binding) {
  if (!binding) return Value();
  return Value::object(make_ref<BindingObject>(binding));
}

audio::AudioBindingRef value_binding(const Value& v) {
  if (auto* o = v.object_if<BindingObject>()) return o->binding;
  return nullptr;
}

}  // namespace zorva::ui::features::settings
