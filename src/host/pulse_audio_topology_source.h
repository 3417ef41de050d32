// PulseAudioTopologySource: the device source on a PulseAudio (or PipeWire) server, over the
// shared PulseClient. Loop thread only, except what runs on libpulse's thread inside the
// implementation.
//
// It watches sinks, sources and the server's defaults. A burst of server events is coalesced by
// reading the whole topology again and comparing it with the last reading, so that one change
// reports once:
// (1) a sink or source appearing or disappearing → onDevicesChanged (once for a sink together
//     with its monitor source);
// (2) the default sink's name changing → onDefaultOutputChanged;
// (3) the default input changing → onDefaultInputChanged, where a monitor source as default
//     reads as no input device;
// (4) anything else (volume, state, properties) reports nothing.
// Changes are delivered on the loop thread, in the order above. When the server goes away and
// comes back, the first reading after the reconnect is compared with the last one before it, so
// what changed meanwhile is reported too.
//
// Queries read the server afresh, nothing is cached, and are answered exactly once, on the loop
// thread and never inside the call: with the server's answer, or with none / an empty list when
// there is no server, when it fails or goes away, when the source stops, or when the time limit
// runs out first (a kit timer).
//
// Without a reachable server the client logs once, queries answer none and empty lists, and the
// source keeps running until the server appears.
#pragma once

#include <chrono>
#include <memory>

#include "audio/pulse/pulse_client.h"
#include "host/audio_topology_sources.h"

namespace zorva::host {

class PulseAudioTopologySource final : public LinuxAudioTopologySource {
 public:
  static constexpr std::chrono::milliseconds kDefaultQueryLimit{1500};

  // Starts the client when the source starts; the client may be shared with other users.
  explicit PulseAudioTopologySource(std::shared_ptr<audio::pulse::PulseClient> client,
                                    std::chrono::milliseconds queryLimit = kDefaultQueryLimit);
  ~PulseAudioTopologySource() override;  // stops first
  PulseAudioTopologySource(const PulseAudioTopologySource&) = delete;
  PulseAudioTopologySource& operator=(const PulseAudioTopologySource&) = delete;

  void start() override;
  void stop() override;
  void defaultInputDeviceUid(std::function<void(std::optional<std::string>)> done) override;
  void outputDevices(std::function<void(std::vector<LinuxOutputDevice>)> done) override;

  // True once the server has accepted the connection and the first reading of the topology
  // since (re)connecting is taken: changes from then on are reported.
  bool isWatching() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zorva::host
