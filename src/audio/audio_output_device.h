// The output device facade: how the settings and preferences reach the process's output runtime
// — list the output targets, select one by key within kSelectionLimit, store and re-apply the
// preferred output, read snapshots and topology events. Loop thread only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/contracts/audio_binding.h"
#include "audio/contracts/audio_topology.h"
#include "audio/output/audio_output_runtime.h"
#include "core/async_future.h"
#include "core/async_stream.h"

namespace zorva::audio::output_device {

inline constexpr std::chrono::seconds kSelectionLimit{15};

async::Future<std::vector<AudioTargetRef>> listOutputTargets(bool includeAll);
// Selects the listed output (non-standard ones included) whose key is `key` trimmed, or falls
// back to the default; the selected key once the result is applied (and stored as preferred),
// else nothing. Nothing for a blank or unlisted key. Past kSelectionLimit the answer is nothing
// and a line is printed; the selection itself goes on and may still change the device.
async::Future<std::optional<std::string>> selectOutputTarget(std::string key);
void setPreferredOutputTargetKey(std::optional<std::string> key);
// True when the binding the runtime's applyPreferred returns is applied.
async::Future<bool> applyPreferredOutputTarget();
// The key of the first active output target in `targets`, else the preferred key, else
// "route:default".
std::string selectedOutputTargetKey(const std::vector<AudioTargetRef>& targets);
OutputRuntimeSnapshot currentOutputSnapshot();
async::Stream<OutputRuntimeSnapshot> outputSnapshots();
async::Stream<AudioTopologyEvent> deviceTopologyEvents();
bool hasSystemOutputPicker();
async::Future<bool> showSystemOutputPicker();
// The binding's generation is the runtime's latest selection serial.
bool isLatestOutputSelection(const AudioBinding& binding);
// Usable and the latest selection.
bool isApplied(const AudioBindingRef& binding);

}  // namespace zorva::audio::output_device
