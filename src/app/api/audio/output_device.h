// The audio engine layer's output-device binding, as the settings reach it: listing the output
// targets, selecting one, and the preferred output that the next apply binds. Start-up installs
// the binding over the engine layer; until then (and in tests that want none) a binding without
// devices stands in (it lists nothing, selects nothing and applies nothing, but keeps the
// preferred key). Loop thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state/audio_targets.h"
#include "core/async_future.h"
#include "core/slot.h"

namespace zorva::api::audio::output_device {

class AudioOutputDevice {
 public:
  virtual ~AudioOutputDevice() = default;

  // The output targets, discovered afresh: every one when `allDevices`, else only the standard
  // audio devices.
  virtual async::Future<std::vector<AudioTargetRef>> listOutputTargets(bool allDevices) = 0;
  // Binds the output to the target with that key (trimmed); completes with the key once the
  // binding is applied, else (no such target, not applied, or 15 s passed) with nullopt. An
  // applied selection becomes the preferred output.
  virtual async::Future<std::optional<std::string>> selectOutputTarget(std::string targetKey) = 0;
  // The key the next applyPreferredOutputTarget() binds (trimmed; blank or nullopt: none).
  virtual void setPreferredOutputTargetKey(std::optional<std::string> targetKey) = 0;
  // Binds the preferred target when it is listed, else the default output; true when the
  // resulting binding is applied.
  virtual async::Future<bool> applyPreferredOutputTarget() = 0;
};

// The binding in force. Default: a stand-in without output devices. Never empty.
Slot<std::shared_ptr<AudioOutputDevice>>& binding_slot();
AudioOutputDevice& binding();

// The binding over the engine layer's output device facade (the process's output runtime).
std::shared_ptr<AudioOutputDevice> engine_binding();
// Start-up: installs engine_binding().
void install();

}  // namespace zorva::api::audio::output_device
