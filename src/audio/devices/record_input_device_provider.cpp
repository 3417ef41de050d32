/*
 * Turns one listing of the capture service into selectable input targets. A discovery awaits
 * permission, the devices, the default id and the Bluetooth names one after another, then hands
 * them to inputTargetsOf, which awaits nothing. There each device first becomes a candidate with
 * trimmed text; keys are then derived for the whole batch at once, because a key made from a label
 * depends on the other labels. Candidates and identities are matched by index, so both must keep
 * the order of the devices.
 */
#include "audio/devices/record_input_device_provider.h"

#include <set>

#include "audio/contracts/audio_error.h"
#include "audio/devices/bluetooth_devices.h"
#include "audio/devices/device_text.h"
#include "audio/devices/standard_audio_device.h"
#include "audio/devices/target_keys.h"
#include "audio/platform/linux_audio_devices.h"
#include "core/best_effort.h"

namespace zorva::audio {

namespace {

// One device before it has a key.
struct InputCandidate {
  std::string id;
  std::string label;
  // Stays empty for a device without a label, so that the placeholder in displayLabel never gets
  // into a key.
  std::string identityLabel;
  std::string displayLabel;
  bool nonStandard = false;
  std::vector<std::string> deviceNames;
  std::set<AudioProfile> profiles;
};

InputCandidate candidateOf(const RecordInputDevice& device, const std::map<std::string, std::string>& bluetoothNames) {
  InputCandidate c;
  c.id = trimUnicode(device.id);
  c.label = trimUnicode(device.label);
  c.identityLabel = c.label;
  c.displayLabel = c.label.empty() ? "Unnamed endpoint" : c.label;
  // The lookup uses the trimmed id, so an entry whose key has blanks around it is not found.
  auto named = bluetoothNames.find(c.id);
  // Being in the map is enough to count as Bluetooth, even when the mapped name is empty; the
  // label then supplies the name below.
  if (device.bluetooth || named != bluetoothNames.end()) c.profiles.insert(AudioProfile::bluetoothSco);
  if (!c.profiles.empty() && !c.label.empty()) {
    bool hasName = named != bluetoothNames.end() && !named->second.empty();
    c.deviceNames.push_back(hasName ? named->second : bluetoothDeviceNameFromLabel(c.label));
  }
  // Judged by the shown label: an unlabelled device becomes "Unnamed endpoint" and passes as
  // standard, whereas an empty name would not.
  c.nonStandard = !isStandardAudioDeviceName(c.displayLabel);
  return c;
}

// `read` is taken by value so that the callable lives in the coroutine while its result is
// awaited.
async::Task<std::map<std::string, std::string>> bluetoothNamesQuietly(
    std::function<async::Future<std::map<std::string, std::string>>()> read) {
  std::map<std::string, std::string> names;
  if (!read) co_return names;
  try {
    names = co_await read();
  } catch (...) {
    // Names only enrich the listing, so a failed read is reported and the map stays empty instead
    // of failing the discovery.
    best_effort::gave_up("the Bluetooth device names", "the inputs are listed without them", std::current_exception());
  }
  co_return names;
}

}  // namespace

std::vector<AudioTargetRef> inputTargetsOf(const std::vector<RecordInputDevice>& devices,
                                           const std::optional<std::string>& defaultId,
                                           const std::map<std::string, std::string>& bluetoothNames,
                                           bool hasStableNativeId) {
  std::vector<InputCandidate> candidates;
  std::vector<AudioTargetIdentitySource> sources;
  for (const RecordInputDevice& device : devices) {
    // The reference is good only until the next emplace_back, which may move the vector's
    // elements.
    InputCandidate& c = candidates.emplace_back(candidateOf(device, bluetoothNames));
    sources.push_back(AudioTargetIdentitySource{AudioRole::input, c.identityLabel, c.id, hasStableNativeId});
  }
  std::vector<AudioTargetIdentity> identities = deriveAudioTargetIdentities(sources);

  // The system's default input is offered only when there is a microphone for it to be: the
  // listing leaves out monitors of outputs, and a default that could only be one would capture
  // what the speakers play.
  std::vector<AudioTargetRef> targets;
  if (!devices.empty()) targets.push_back(AudioRoute::inputSystemDefault());
  std::set<std::string> seen;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    InputCandidate& c = candidates[i];
    // The first device with a key wins. With stable ids, "Mic.A" and "mic.a" both give
    // "input:id:mic.a", so the second is dropped.
    if (!seen.insert(identities[i].key).second) continue;
    AudioTargetFields f;
    f.key = identities[i].key;
    f.label = c.displayLabel;
    f.role = AudioRole::input;
    if (!c.id.empty()) f.nativeId = c.id;
    // Unlike the key, this comparison is case-sensitive.
    f.isSystemDefault = defaultId && *defaultId == c.id;
    f.deviceNames = std::move(c.deviceNames);
    targets.push_back(std::make_shared<const AudioEndpoint>(std::move(f), identities[i].idStability,
                                                            std::move(c.profiles), c.nonStandard));
  }
  return targets;
}

RecordInputDeviceProvider::Options RecordInputDeviceProvider::Options::linuxDesktop() {
  Options options;
  // bluetoothNames stays unset, which bluetoothNamesQuietly answers with an empty map.
  options.defaultInputId = [] { return async::Future<std::optional<std::string>>(getLinuxSystemDefaultInputDevice()); };
  options.hasStableNativeId = true;
  return options;
}

std::shared_ptr<RecordInputDeviceProvider> RecordInputDeviceProvider::create(std::shared_ptr<Recorder> recorder,
                                                                             Options options) {
  return std::make_shared<RecordInputDeviceProvider>(std::move(recorder), std::move(options));
}

async::Future<std::vector<AudioTargetRef>> RecordInputDeviceProvider::discover(bool, bool) {
  // Thrown directly to the caller, not delivered through the future.
  if (disposed_) throw StateError("RecordInputDeviceProvider has been disposed.");
  return discoverTask();
}

async::Task<std::vector<AudioTargetRef>> RecordInputDeviceProvider::discoverTask() {
  // Keeps the provider, and with it the recorder and options, alive across the awaits below.
  auto self = shared_from_this();
  if (!co_await recorder_->hasPermission()) co_return std::vector<AudioTargetRef>{};
  std::vector<RecordInputDevice> devices = co_await recorder_->listInputDevices();
  std::optional<std::string> defaultId;
  // A failure here, or in the recorder calls above, reaches the caller, unlike one in the
  // Bluetooth names.
  if (options_.defaultInputId) defaultId = co_await options_.defaultInputId();
  std::map<std::string, std::string> names = co_await bluetoothNamesQuietly(options_.bluetoothNames);
  co_return inputTargetsOf(devices, defaultId, names, options_.hasStableNativeId);
}

async::Future<void> RecordInputDeviceProvider::dispose() {
  if (!disposing_) {
    // Set before the recorder is told, so discover() already refuses while disposal is under way.
    // Later calls return the stored future and do not dispose the recorder again.
    disposed_ = true;
    disposing_ = recorder_->dispose();
  }
  return *disposing_;
}

}  // namespace zorva::audio
