/*
 * Builds the output targets from the host's sinks and later maps a chosen one onto an engine
 * device. The provider asks the host first and passes the request to the fallback when no device
 * comes back. Each endpoint carries the sink's uid as its native id, and that uid is what links
 * the two halves: the resolver fetches the host list again, finds the uid in it and picks the
 * engine device by position or by name. The provider and the resolver share no other state.
 */
#include "audio/devices/linux_output_devices.h"

#include <utility>

#include "audio/contracts/audio_error.h"
#include "audio/devices/standard_audio_device.h"
#include "audio/devices/target_keys.h"
#include "audio/platform/linux_audio_devices.h"
#include "core/log.h"

namespace zorva::audio {

namespace {

bool isBluetoothTransport(const std::string& transport) {
  return transport == "bluetooth" || transport == "bluetoothLE";
}

bool isVirtualTransport(const std::string& transport) { return transport == "virtual" || transport == "aggregate"; }

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

ListLinuxOutputDevices hostOutputDeviceList() {
  return [] { return async::Future<std::optional<std::vector<LinuxOutputDevice>>>(listLinuxOutputDevices()); };
}

std::vector<AudioTargetRef> linuxAudioTargetsFromOutputDevices(const std::vector<LinuxOutputDevice>& devices,
                                                               const MixerOutputDeviceState& state) {
  std::vector<AudioTargetRef> targets;
  targets.push_back(AudioRoute::outputSystemDefault(!state.activeNativeId().has_value()));
  std::vector<const LinuxOutputDevice*> kept;
  std::vector<AudioTargetIdentitySource> sources;
  for (const LinuxOutputDevice& d : devices) {
    // The resolver finds a device by its uid, so one without a uid could not be selected. It is
    // skipped before the identities are derived, which keeps `kept` and `sources` at the same
    // indexes.
    if (d.uid.empty()) continue;
    kept.push_back(&d);
    sources.push_back({AudioRole::output, d.name, std::nullopt, false});
  }
  // Read by index below: identities[i] must belong to kept[i], so the result has to hold one
  // identity per source in the same order.
  const std::vector<AudioTargetIdentity> identities = deriveAudioTargetIdentities(sources);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const LinuxOutputDevice& d = *kept[i];
    AudioTargetFields fields;
    fields.key = identities[i].key;
    fields.label = d.name;
    fields.role = AudioRole::output;
    fields.nativeId = d.uid;
    fields.isSystemDefault = d.isDefault;
    // A state without a native id equals no uid, so no endpoint is active while the default route
    // is.
    fields.isActive = state.activeNativeId() == d.uid;
    if (isBluetoothTransport(d.transport) && !d.name.empty()) fields.deviceNames = {d.name};
    std::set<AudioProfile> profiles;
    if (d.transport == "bluetooth") profiles.insert(AudioProfile::bluetoothA2dp);
    if (d.transport == "bluetoothLE") profiles.insert(AudioProfile::bluetoothLe);
    // A virtual or aggregate sink counts as non-standard whatever its name; for the others the
    // name decides.
    const bool nonStandard = isVirtualTransport(d.transport) || !isStandardAudioDeviceName(d.name);
    targets.push_back(std::make_shared<const AudioEndpoint>(std::move(fields), identities[i].idStability,
                                                            std::move(profiles), nonStandard));
  }
  return targets;
}

LinuxOutputDeviceProvider::LinuxOutputDeviceProvider(ListLinuxOutputDevices listHost,
                                                     std::shared_ptr<OutputDeviceProvider> fallback)
    : listHost_(std::move(listHost)), fallback_(std::move(fallback)) {}

async::Future<std::vector<AudioTargetRef>> LinuxOutputDeviceProvider::discover(bool allowPermissionPrompt,
                                                                               bool includeNonStandard) {
  return discoverTask(allowPermissionPrompt, includeNonStandard);
}

async::Task<std::vector<AudioTargetRef>> LinuxOutputDeviceProvider::discoverTask(bool allowPermissionPrompt,
                                                                                 bool includeNonStandard) {
  // Checked inside the coroutine, so the error arrives through the future and not from the call to
  // discover().
  if (disposed_) throw StateError("Linux output device provider has been disposed.");
  // An exception from the host call goes on to the caller; the fallback is used only for a missing
  // or empty list.
  const std::optional<std::vector<LinuxOutputDevice>> host = co_await listHost_();
  // No sink at all (no sound server) is no list: the engine's own list decides, and the default
  // route leads only a list that has devices.
  if (!host || host->empty()) co_return co_await fallback_->discover(allowPermissionPrompt, includeNonStandard);
  co_return linuxAudioTargetsFromOutputDevices(*host);
}

async::Future<void> LinuxOutputDeviceProvider::dispose() {
  disposed_ = true;
  return fallback_ ? fallback_->dispose() : async::Future<void>::ready();
}

std::optional<PlaybackDevice> linuxPlaybackDeviceFor(const std::string& uid,
                                                     const std::vector<LinuxOutputDevice>& hostDevices,
                                                     const std::vector<PlaybackDevice>& engineDevices) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < hostDevices.size(); ++i) {
    if (hostDevices[i].uid == uid) {
      found = i;
      break;
    }
  }
  if (!found) return std::nullopt;
  const LinuxOutputDevice& host = hostDevices[*found];

  // The lists line up when each engine id is a valid host position holding the same name. Host
  // [Speakers, HDMI] with engine 0:Speakers, 1:HDMI passes; with 0:HDMI, 1:Speakers the first
  // entry already fails. Host devices that the engine does not list do not break the match.
  bool sameOrder = true;
  for (const PlaybackDevice& d : engineDevices) {
    if (d.id < 0 || static_cast<std::size_t>(d.id) >= hostDevices.size() ||
        hostDevices[static_cast<std::size_t>(d.id)].name != d.name) {
      sameOrder = false;
      break;
    }
  }
  if (sameOrder) {
    // The host's uid is the sink's name, which the engine plays on.
    return PlaybackDevice{static_cast<int>(*found), host.name, host.isDefault, host.uid};
  }

  // From here on positions mean nothing, so both orders are logged and only the name is left to go
  // by.
  std::vector<std::string> engineNames;
  for (const PlaybackDevice& d : engineDevices) engineNames.push_back(std::to_string(d.id) + ":" + d.name);
  std::vector<std::string> hostNames;
  for (const LinuxOutputDevice& d : hostDevices) hostNames.push_back(d.name);
  log::write("The mixer and PulseAudio list outputs in different orders. Mixer: " + joined(engineNames) +
             "; PulseAudio: " + joined(hostNames));
  std::optional<PlaybackDevice> named;
  for (const PlaybackDevice& d : engineDevices) {
    if (d.name != host.name) continue;
    // Two engine devices with the wanted name cannot be told apart. With 0:HDMI and 2:HDMI the
    // answer is none, as a guess could move the sound to the wrong output.
    if (named) return std::nullopt;
    named = d;
  }
  return named;
}

PlaybackDeviceResolver linuxPlaybackDeviceResolver(ListLinuxOutputDevices listHost) {
  return [listHost = std::move(listHost)](
             AudioTargetRef target,
             std::vector<PlaybackDevice> engineDevices) -> async::Future<std::optional<PlaybackDevice>> {
    // The coroutine is a static function and not the lambda itself. Its parameters are copied into
    // the coroutine frame, whereas the captures of a lambda coroutine stay in the lambda object,
    // which may be gone when the coroutine resumes.
    struct Resolve {
      static async::Task<std::optional<PlaybackDevice>> run(ListLinuxOutputDevices list, AudioTargetRef target,
                                                            std::vector<PlaybackDevice> engineDevices) {
        const std::optional<std::vector<LinuxOutputDevice>> host = co_await list();
        if (!host || !target->nativeId()) co_return std::nullopt;
        co_return linuxPlaybackDeviceFor(*target->nativeId(), *host, engineDevices);
      }
    };
    // listHost is copied and not moved, because the resolver can be called again.
    return Resolve::run(listHost, std::move(target), std::move(engineDevices));
  };
}

}  // namespace zorva::audio
