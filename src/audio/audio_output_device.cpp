/*
 * Carries the output-device calls of the settings to the process's default output runtime, which
 * holds all the state; nothing is kept here. A selection runs from limitedSelect, which sets the
 * time limit, into selectTask, which looks the key up, asks the runtime to bind it and stores the
 * outcome as preferred. Selecting and re-applying share one test of success, isApplied, so a
 * binding overtaken by a newer selection counts as not applied.
 */
#include "audio/audio_output_device.h"

#include <algorithm>

#include "audio/audio_composition.h"
#include "audio/input/coordinator_input_runtime.h"
#include "audio/time_limit.h"
#include "core/log.h"
#include "core/text.h"

namespace zorva::audio::output_device {

namespace {

// The runtime and key are taken by value so the coroutine's own frame keeps them while it runs on
// past the time limit.
async::Task<std::optional<std::string>> selectTask(std::shared_ptr<AudioOutputRuntime> runtime, std::string key) {
  const std::vector<AudioTargetRef> targets = co_await runtime->listTargets(true);
  const auto it =
      std::find_if(targets.begin(), targets.end(), [&](const AudioTargetRef& t) { return t->key() == key; });
  if (it == targets.end()) co_return std::nullopt;
  // Another selection may start during this wait; the runtime's serial then moves on and isApplied
  // rejects this binding, so the older choice does not overwrite the newer preference.
  const AudioBindingRef binding = co_await runtime->selectOrDefault(*it);
  if (!isApplied(binding)) co_return std::nullopt;
  // The key comes from the binding, not from the request, because selectOrDefault may have settled
  // on the default instead.
  const std::string selected = binding->selection().targetKey;
  runtime->setPreferredTargetKey(selected);
  co_return selected;
}

async::Task<std::optional<std::string>> limitedSelect(std::string key) {
  const std::string trimmed = text::trim(key);
  if (trimmed.empty()) co_return std::nullopt;
  bool overran = false;
  try {
    co_return co_await withinLimit<std::optional<std::string>>(selectTask(defaultAudioOutputRuntime(), trimmed),
                                                               kSelectionLimit);
  } catch (const TimeLimitExceeded&) {
    // Only the time limit is turned into an empty answer; other failures of the selection go on to
    // the caller.
    overran = true;
  }
  if (overran) {
    log::write("Output selection of " + trimmed + " did not finish in " + formatLogDuration(kSelectionLimit) + ".");
  }
  co_return std::nullopt;
}

async::Task<bool> applyTask(std::shared_ptr<AudioOutputRuntime> runtime) {
  const AudioBindingRef binding = co_await runtime->applyPreferred();
  co_return isApplied(binding);
}

}  // namespace

async::Future<std::vector<AudioTargetRef>> listOutputTargets(bool includeAll) {
  return defaultAudioOutputRuntime()->listTargets(includeAll);
}

async::Future<std::optional<std::string>> selectOutputTarget(std::string key) { return limitedSelect(std::move(key)); }

void setPreferredOutputTargetKey(std::optional<std::string> key) {
  defaultAudioOutputRuntime()->setPreferredTargetKey(std::move(key));
}

async::Future<bool> applyPreferredOutputTarget() { return applyTask(defaultAudioOutputRuntime()); }

std::string selectedOutputTargetKey(const std::vector<AudioTargetRef>& targets) {
  for (const AudioTargetRef& target : targets) {
    if (target->role() == AudioRole::output && target->isActive()) return target->key();
  }
  return defaultAudioOutputRuntime()->snapshot().preferredTargetKey.value_or(
      AudioOutputRuntime::kSystemDefaultOutputKey);
}

OutputRuntimeSnapshot currentOutputSnapshot() { return defaultAudioOutputRuntime()->snapshot(); }

async::Stream<OutputRuntimeSnapshot> outputSnapshots() { return defaultAudioOutputRuntime()->snapshots(); }

async::Stream<AudioTopologyEvent> deviceTopologyEvents() { return defaultAudioCatalog()->topologyEvents(); }

bool hasSystemOutputPicker() { return defaultAudioOutputRuntime()->systemOutputPicker() != nullptr; }

async::Future<bool> showSystemOutputPicker() { return defaultAudioOutputRuntime()->showSystemOutputPicker(); }

bool isLatestOutputSelection(const AudioBinding& binding) {
  // With the serial at 4, a binding of generation 3 has been superseded and one of generation 4 is
  // the latest.
  return binding.generation() == defaultAudioOutputRuntime()->selectionSerial();
}

bool isApplied(const AudioBindingRef& binding) {
  return binding && binding->isUsable() && isLatestOutputSelection(*binding);
}

}  // namespace zorva::audio::output_device
