/*
 * Lists the engine's playback devices as targets and moves playback to a chosen one. The provider
 * gets the engine initialized, reads its devices and adds Bluetooth names; the controller checks a
 * target, resolves it to an engine device, switches the engine and answers with a binding. Both
 * sides meet in the process-wide MixerOutputDeviceState, which the controller writes after a
 * switch and the listing reads to mark the active target. A switch that throws ends as a failed
 * binding and not as an exception for the caller.
 */
#include "audio/devices/mixer_output_devices.h"

#include <charconv>
#include <exception>
#include <utility>

#include "audio/contracts/audio_binding.h"
#include "audio/contracts/audio_error.h"
#include "audio/devices/standard_audio_device.h"
#include "audio/devices/target_keys.h"
#include "audio/output/mixer_runtime.h"
#include "core/best_effort.h"

namespace zorva::audio {

namespace {

constexpr const char* kDisposedReason = "The mixer output route controller is disposed.";
constexpr const char* kNoOutputRole = "The requested device has no output role.";
constexpr const char* kNotSelectable = "The requested output device is not selectable.";
constexpr const char* kUnavailable = "The requested output device is unavailable.";
constexpr const char* kGone = "The mixer playback device is no longer available.";
constexpr const char* kAccepted = "The mixer accepted the selected playback device.";
constexpr const char* kApplyFailed = "The mixer failed to apply the selected playback device.";

// A null target counts as not the default route, which matters for lastSelected_ before the first
// selection and after dispose().
bool isDefaultRoute(const AudioTargetRef& target) { return target && target->nativeId() == "default"; }

}  // namespace

MixerOutputDeviceState& MixerOutputDeviceState::process() {
  static MixerOutputDeviceState state;
  return state;
}

// Both fields are set together and cleared together. Without a native id the engine id's text
// stands in: device 3 then stores 3 and "3".
void MixerOutputDeviceState::setActive(const PlaybackDevice& device, const std::optional<std::string>& nativeId) {
  activeEngineId_ = device.id;
  activeNativeId_ = nativeId ? *nativeId : std::to_string(device.id);
}

void MixerOutputDeviceState::clear() {
  activeEngineId_.reset();
  activeNativeId_.reset();
}

std::vector<AudioTargetRef> mixerAudioDevicesFromPlaybackDevices(const std::vector<PlaybackDevice>& devices,
                                                                 const BluetoothNameMap& bluetoothNames,
                                                                 const MixerOutputDeviceState& state) {
  std::vector<AudioTargetRef> targets;
  // No devices means no targets at all, so the default route is not offered on its own.
  if (devices.empty()) return targets;
  targets.push_back(AudioRoute::outputSystemDefault(!state.activeEngineId().has_value()));
  std::vector<AudioTargetIdentitySource> sources;
  for (const PlaybackDevice& d : devices) sources.push_back({AudioRole::output, d.name, std::nullopt, false});
  const std::vector<AudioTargetIdentity> identities = deriveAudioTargetIdentities(sources);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const PlaybackDevice& d = devices[i];
    AudioTargetFields fields;
    fields.key = identities[i].key;
    fields.label = d.name;
    fields.role = AudioRole::output;
    fields.nativeId = std::to_string(d.id);
    fields.isSystemDefault = d.isDefault;
    // Compared by engine id, so the mark is also right when the state's native id is a host uid
    // and not a number.
    fields.isActive = state.activeEngineId() == d.id;
    std::set<AudioProfile> profiles;
    // Found by the engine's exact device name; a device in the map gets its Bluetooth names and
    // the A2DP profile.
    if (const auto it = bluetoothNames.find(d.name); it != bluetoothNames.end()) {
      fields.deviceNames = it->second;
      profiles.insert(AudioProfile::bluetoothA2dp);
    }
    targets.push_back(std::make_shared<const AudioEndpoint>(std::move(fields), identities[i].idStability,
                                                            std::move(profiles), !isStandardAudioDeviceName(d.name)));
  }
  return targets;
}

// ---- The engine's list -----------------------------------------------------------------------

MixerOutputDeviceProvider::MixerOutputDeviceProvider(std::shared_ptr<PlaybackEngine> engine, EnsureEngine ensureEngine,
                                                     BluetoothNames bluetoothNames)
    : engine_(std::move(engine)), ensureEngine_(std::move(ensureEngine)), bluetoothNames_(std::move(bluetoothNames)) {
  // Captures the engine pointer and not `this`, so the function does not depend on the provider's
  // lifetime.
  if (!ensureEngine_) ensureEngine_ = [engine = engine_] { return ensureMixerInitialized(engine); };
}

// Both arguments are ignored: non-standard devices are listed as well, and each endpoint carries
// the flag for it.
async::Future<std::vector<AudioTargetRef>> MixerOutputDeviceProvider::discover(bool, bool) { return discoverTask(); }

async::Task<std::vector<AudioTargetRef>> MixerOutputDeviceProvider::discoverTask() {
  if (disposed_) throw StateError("Mixer output device provider has been disposed.");
  // Comes before playbackDevices() so that an initialized engine is asked for its list.
  co_await ensureEngine_();
  const std::vector<PlaybackDevice> devices = co_await engine_->playbackDevices();
  std::vector<std::string> names;
  for (const PlaybackDevice& d : devices) names.push_back(d.name);
  const BluetoothNameMap bluetooth = co_await bluetoothNameMap(std::move(names));
  co_return mixerAudioDevicesFromPlaybackDevices(devices, bluetooth);
}

async::Task<BluetoothNameMap> MixerOutputDeviceProvider::bluetoothNameMap(std::vector<std::string> names) {
  if (!bluetoothNames_) co_return BluetoothNameMap{};
  // The names are an extra, so a failed lookup is reported and ends in an empty map instead of
  // failing the whole list.
  try {
    co_return co_await bluetoothNames_(std::move(names));
  } catch (...) {
    best_effort::gave_up("the Bluetooth device names", "the devices are listed without them", std::current_exception());
  }
  co_return BluetoothNameMap{};
}

// Only blocks later discoveries; the engine is shared with others and stays as it is.
async::Future<void> MixerOutputDeviceProvider::dispose() {
  disposed_ = true;
  return async::Future<void>::ready();
}

// ---- Selection -------------------------------------------------------------------------------

std::optional<PlaybackDevice> deviceWithMixerId(const AudioTarget& target, const std::vector<PlaybackDevice>& devices) {
  const std::string text = target.nativeId().value_or("");
  int id = 0;
  // The whole text must be a number that fits an int: "3" gives 3, while "3a" stops before the end
  // and "default" does not parse, so both find no device.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  for (const PlaybackDevice& d : devices) {
    if (d.id == id) return d;
  }
  return std::nullopt;
}

std::shared_ptr<MixerOutputRouteController> MixerOutputRouteController::create(std::shared_ptr<PlaybackEngine> engine,
                                                                               Options options) {
  return std::make_shared<MixerOutputRouteController>(std::move(engine), std::move(options));
}

MixerOutputRouteController::MixerOutputRouteController(std::shared_ptr<PlaybackEngine> engine, Options options)
    : engine_(std::move(engine)), options_(std::move(options)) {
  // The default resolver fits the targets built above, whose native id is the engine id as text.
  // Targets with other native ids need a resolver of their own.
  if (!options_.resolveDevice) {
    options_.resolveDevice = [](AudioTargetRef target, std::vector<PlaybackDevice> devices) {
      return async::Future<std::optional<PlaybackDevice>>::ready(deviceWithMixerId(*target, devices));
    };
  }
  if (!options_.ensureEngine) options_.ensureEngine = [engine = engine_] { return ensureMixerInitialized(engine); };
}

async::Future<AudioBindingRef> MixerOutputRouteController::select(AudioTargetRef target, std::string operationId,
                                                                  std::int64_t generation) {
  return selectTask(std::move(target), std::move(operationId), generation);
}

async::Task<AudioBindingRef> MixerOutputRouteController::selectTask(AudioTargetRef target, std::string operationId,
                                                                    std::int64_t generation) {
  // Keeps the controller alive until the selection ends. It requires a shared_ptr owner, which
  // create() provides.
  const auto keep = shared_from_this();
  auto binding = [&](AudioBindingStatus status, AudioVerification verification, const char* reason) {
    return AudioBinding::forTarget(generation, operationId, status, target, verification, std::string(reason));
  };
  // The checks run before the engine is touched. A wrong role or an unselectable target is
  // unsupported; a disposed controller or an unavailable device is a failure.
  if (disposed_) co_return binding(AudioBindingStatus::failed, AudioVerification::unverified, kDisposedReason);
  if (target->role() != AudioRole::output) {
    co_return binding(AudioBindingStatus::unsupported, AudioVerification::unverified, kNoOutputRole);
  }
  if (!target->canSelect(AudioRole::output)) {
    co_return binding(AudioBindingStatus::unsupported, AudioVerification::unverified, kNotSelectable);
  }
  if (target->availability() != AudioDeviceAvailability::available) {
    co_return binding(AudioBindingStatus::failed, AudioVerification::unverified, kUnavailable);
  }
  // Two flags keep the outcomes apart: an exception sets `failed`, while `moved` stays false
  // without one when the target matches no current engine device.
  bool moved = false;
  bool failed = false;
  try {
    moved = co_await apply(target);
  } catch (...) {
    failed = true;
  }
  if (failed) co_return binding(AudioBindingStatus::failed, AudioVerification::unverified, kApplyFailed);
  if (!moved) co_return binding(AudioBindingStatus::failed, AudioVerification::unverified, kGone);
  // Remembered only after success, because apply() takes it as the target in use when the default
  // route is chosen again.
  lastSelected_ = target;
  co_return binding(AudioBindingStatus::active, AudioVerification::accepted, kAccepted);
}

async::Task<bool> MixerOutputRouteController::apply(AudioTargetRef target) {
  co_await options_.ensureEngine();
  MixerOutputDeviceState& state = MixerOutputDeviceState::process();
  if (isDefaultRoute(target)) {
    // With followsSystemDefault the engine call is skipped only when the default route was also
    // the last selection. Going default, default, device, default calls the engine on the first
    // and the last default, but not on the second.
    if (!options_.followsSystemDefault || !isDefaultRoute(lastSelected_)) co_await engine_->useSystemDefaultDevice();
    state.clear();
    co_return true;
  }
  // Read anew for each selection, so the resolver works with the engine's current ids.
  const std::vector<PlaybackDevice> devices = co_await engine_->playbackDevices();
  const std::optional<PlaybackDevice> device = co_await options_.resolveDevice(target, devices);
  if (!device) co_return false;
  co_await engine_->useDevice(*device);
  // Written after useDevice has succeeded, so a failed switch leaves the earlier device marked as
  // active. The target's own native id is stored, which lets a list keyed by host uid find its
  // active entry.
  state.setActive(*device, target->nativeId());
  co_return true;
}

async::Future<void> MixerOutputRouteController::dispose() {
  // Later selections answer with the disposed reason. The engine and the process-wide state are
  // not changed, so playback stays on its device.
  disposed_ = true;
  lastSelected_.reset();
  return async::Future<void>::ready();
}

}  // namespace zorva::audio
