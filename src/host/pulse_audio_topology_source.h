// PulseAudioTopologySource: the device source on a PulseAudio (or PipeWire)
// server, through libpulse's threaded main loop. Loop thread only, except
// for what runs on libpulse's own thread inside the implementation.
//
// It connects without autospawn (PULSE_SERVER, when set, names the server)
// and watches sinks, sources and the server's defaults. A burst of server
// events is coalesced by reading the whole topology again and comparing it
// with the last reading, so that one change reports once:
// (1) a sink or source appearing or disappearing → onDevicesChanged (once for
//     a sink together with its monitor source);
// (2) the default sink's name changing → onDefaultOutputChanged;
// (3) the default input changing → onDefaultInputChanged, where a monitor
//     source as default reads as no input device;
// (4) anything else (volume, state, properties) reports nothing.
// Changes are delivered on the loop thread, in the order above.
//
// Queries read the server afresh, nothing is cached, and are answered
// exactly once, on the loop thread: with the server's answer, or with
// none / an empty list when there is no server, when it fails, when the
// source stops, or when the time limit runs out first.
//
// Without a reachable server it logs once, answers none and empty lists,
// and keeps running.
#pragma once

#include <chrono>
#include <memory>

#include "host/audio_topology_sources.h"
#include "host/loop_port.h"

namespace zorva::host {

class PulseAudioTopologySource final : public LinuxAudioTopologySource {
 public:
  static constexpr std::chrono::milliseconds kDefaultQueryLimit{1500};

  // `loop` must outlive the source.
  explicit PulseAudioTopologySource(LoopPort& loop, std::chrono::milliseconds queryLimit = kDefaultQueryLimit);
  ~PulseAudioTopologySource() override;  // stops first
  PulseAudioTopologySource(const PulseAudioTopologySource&) = delete;
  PulseAudioTopologySource& operator=(const PulseAudioTopologySource&) = delete;

  void start() override;
  void stop() override;
  void defaultInputDeviceUid(std::function<void(std::optional<std::string>)> done) override;
  void outputDevices(std::function<void(std::vector<LinuxOutputDevice>)> done) override;

  // True once the server has accepted the connection and the first reading
  // of the topology is taken: changes from then on are reported.
  bool isWatching() const;

  struct LoopSide;
  struct Connection;

 private:
  LoopPort& loop_;
  std::chrono::milliseconds queryLimit_;
  std::shared_ptr<LoopSide> side_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace zorva::host
