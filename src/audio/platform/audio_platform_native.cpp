/*
 * Builds one bundle from what the start-up slots hold at the moment of the call, so a mixer,
 * recorder factory or channel installed later does not reach a bundle already made. One mixer
 * pointer, possibly null, goes to the output devices, the output routes and the recovery source,
 * which keeps them on the same engine. The lifecycle source grows in layers: the topology object
 * first, then the mixer's recovery, then the capture server's events.
 */
#include "audio/platform/audio_platform_native.h"

#include "audio/audio_input_permission.h"
#include "audio/devices/linux_output_devices.h"
#include "audio/devices/mixer_output_devices.h"
#include "audio/devices/record_input_device_provider.h"
#include "audio/devices/record_input_route_controller.h"
#include "audio/input/record_input_engine.h"
#include "audio/lifecycle/merged_audio_lifecycle_source.h"
#include "audio/lifecycle/mixer_audio_lifecycle.h"
#include "audio/output/mixer_output_engine.h"
#include "audio/output/mixer_runtime.h"
#include "audio/platform/method_channel_audio_topology.h"

namespace zorva::audio {

std::shared_ptr<AudioPlatformBundle> createAudioPlatformBundle() {
  const RecorderFactory makeRecorder = permissionRecorderFactorySlot().get();
  const std::shared_ptr<PlaybackEngine> mixer = mixerEngineSlot().get();
  auto bundle = std::make_shared<AudioPlatformBundle>();
  bundle->audioSession = std::make_shared<UnmanagedAudioSession>();
  bundle->inputDevices =
      RecordInputDeviceProvider::create(makeRecorder(), RecordInputDeviceProvider::Options::linuxDesktop());
  bundle->outputDevices = std::make_shared<LinuxOutputDeviceProvider>(
      hostOutputDeviceList(), std::make_shared<MixerOutputDeviceProvider>(mixer));
  bundle->inputRoutes = std::make_shared<RecordInputRouteController>();
  bundle->inputEngine = RecordInputEngine::create(bundle->audioSession, makeRecorder());
  MixerOutputRouteController::Options routing;
  routing.followsSystemDefault = true;
  routing.resolveDevice = linuxPlaybackDeviceResolver();
  bundle->outputRoutes = MixerOutputRouteController::create(mixer, std::move(routing));
  bundle->outputEngine = MixerOutputEngine::create();
  // One object fills two places, the bundle's topology and the innermost lifecycle source.
  // Constructing it already installs the handler of the host's calls.
  auto topology = std::make_shared<MethodChannelAudioTopology>(audioTopologyChannelSlot().get());
  bundle->topology = topology;
  // Without a mixer (a process without the host's services) there is nothing to recover.
  std::shared_ptr<AudioLifecycleSource> lifecycle = topology;
  if (mixer) lifecycle = withMixerRecovery_(topology, mixer);
  // The capture's sound server going away and back reaches the input runtime too.
  if (std::shared_ptr<AudioLifecycleSource> server = captureServerLifecycleSlot().get()) {
    // The initializer list copies the current `lifecycle` before the assignment replaces it, so
    // the merge keeps the earlier layers. With neither mixer nor server, the bundle's lifecycle is
    // the topology object itself.
    lifecycle = std::make_shared<MergedAudioLifecycleSource>(
        std::vector<std::shared_ptr<AudioLifecycleSource>>{lifecycle, std::move(server)});
  }
  bundle->lifecycle = lifecycle;
  return bundle;
}

}  // namespace zorva::audio
