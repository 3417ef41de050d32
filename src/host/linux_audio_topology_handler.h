// LinuxAudioTopologyHandler: the host end of the method channel
// "zorva.audio_topology". It answers the application's device questions,
// holds a process activity while the application reports session audio, and
// forwards the device and sleep/wake events of its sources as method calls.
// Loop thread only.
//
// Invariants:
// (1) At most one process activity runs per handler, and playbackActivity_ is
//     set exactly while it runs.
// (2) The callbacks installed in the sources and on the channel refer to the
//     handler weakly: the sources never keep it alive, and nothing reaches it
//     once it is destroyed.
// (3) The sources run from construction to destruction; the channel serves
//     calls from the end of construction to the start of destruction.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/audio_topology_sources.h"
#include "platform/channel/method_channel.h"

namespace zorva::host {

class LinuxAudioTopologyHandler {
 public:
  static constexpr const char* kChannelName = "zorva.audio_topology";
  static constexpr const char* kActivityReason = "Zorva session audio";

  // Opens the channel, installs the source callbacks, starts the device
  // source and then the sleep/wake source, and installs the method-call
  // handler. `messenger` must outlive the handler.
  LinuxAudioTopologyHandler(platform::channel::Messenger& messenger, std::shared_ptr<LinuxAudioTopologySource> source,
                            std::shared_ptr<LinuxAudioLifecycleSource> lifecycleSource,
                            std::shared_ptr<LinuxProcessActivitySource> processActivity);
  // Teardown: removes the method-call handler, stops both sources, ends a
  // running process activity.
  ~LinuxAudioTopologyHandler();
  LinuxAudioTopologyHandler(const LinuxAudioTopologyHandler&) = delete;
  LinuxAudioTopologyHandler& operator=(const LinuxAudioTopologyHandler&) = delete;

  // Answers one call exactly once; device answers come when the source has
  // read the system.
  void handle(const platform::channel::MethodCall& call, platform::channel::Responder responder);
  void setPlaybackActive(bool active);
  bool isPlaybackActivityRunning() const { return playbackActivity_.has_value(); }

 private:
  std::shared_ptr<LinuxAudioTopologySource> source_;
  std::shared_ptr<LinuxAudioLifecycleSource> lifecycleSource_;
  std::shared_ptr<LinuxProcessActivitySource> processActivity_;
  std::function<void(const std::string& role, const std::string& signal)> notifyApp_;
  std::function<void(const std::string& state)> notifyLifecycleApp_;
  std::optional<platform::channel::MethodChannel> channel_;
  std::optional<LinuxProcessActivitySource::ActivityToken> playbackActivity_;
  // The target of every weak reference to this handler.
  std::shared_ptr<LinuxAudioTopologyHandler*> self_;
};

}  // namespace zorva::host
