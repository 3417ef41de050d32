#include "app/api/audio/output_device.h"

#include <utility>

#include "app/data/util/text_forms.h"
#include "audio/audio_output_device.h"

namespace zorva::api::audio::output_device {

namespace {

class NoOutputDevices final : public AudioOutputDevice {
 public:
  async::Future<std::vector<AudioTargetRef>> listOutputTargets(bool) override {
    return async::Future<std::vector<AudioTargetRef>>::ready({});
  }
  async::Future<std::optional<std::string>> selectOutputTarget(std::string) override {
    return async::Future<std::optional<std::string>>::ready(std::nullopt);
  }
  void setPreferredOutputTargetKey(std::optional<std::string> targetKey) override {
    // Dropping the old key first makes nullopt or a blank text clear the preference: "  k " is
    // kept as "k", while "   " leaves none.
    preferred_.reset();
    if (targetKey) {
      std::string_view t = util::trim_unicode_white_space(*targetKey);
      if (!t.empty()) preferred_ = std::string(t);
    }
  }
  async::Future<bool> applyPreferredOutputTarget() override { return async::Future<bool>::ready(false); }

 private:
  std::optional<std::string> preferred_;
};

class EngineOutputDevice final : public AudioOutputDevice {
 public:
  async::Future<std::vector<AudioTargetRef>> listOutputTargets(bool allDevices) override {
    return zorva::audio::output_device::listOutputTargets(allDevices);
  }
  async::Future<std::optional<std::string>> selectOutputTarget(std::string targetKey) override {
    return zorva::audio::output_device::selectOutputTarget(std::move(targetKey));
  }
  void setPreferredOutputTargetKey(std::optional<std::string> targetKey) override {
    zorva::audio::output_device::setPreferredOutputTargetKey(std::move(targetKey));
  }
  async::Future<bool> applyPreferredOutputTarget() override {
    return zorva::audio::output_device::applyPreferredOutputTarget();
  }
};

}  // namespace

std::shared_ptr<AudioOutputDevice> engine_binding() { return std::make_shared<EngineOutputDevice>(); }

void install() { binding_slot().install(engine_binding()); }

Slot<std::shared_ptr<AudioOutputDevice>>& binding_slot() {
  static Slot<std::shared_ptr<AudioOutputDevice>> slot(std::make_shared<NoOutputDevices>());
  return slot;
}

// The object belongs to the slot, so fetch the reference anew for each use; one held across an
// install() can outlive its binding.
AudioOutputDevice& binding() { return *binding_slot().get(); }

}  // namespace zorva::api::audio::output_device
