// The three sources the audio-topology handler is built on, each behind a
// small interface so that the handler sees only callbacks and queries. Loop thread only: a source
// that learns of a change on another thread posts it to the loop first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/devices/linux_output_device.h"

namespace zorva::host {

// One output device as the host reports it; the application reads the same type back.
using audio::LinuxOutputDevice;

// Device list and default devices.
// start and stop are idempotent; callbacks are read when they fire.
class LinuxAudioTopologySource {
 public:
  virtual ~LinuxAudioTopologySource() = default;

  std::function<void()> onDevicesChanged;
  std::function<void()> onDefaultInputChanged;
  std::function<void()> onDefaultOutputChanged;

  virtual void start() = 0;
  virtual void stop() = 0;
  // Each query reads the system afresh (nothing is cached) and calls `done`
  // exactly once, on the loop thread and never inside this call; when the
  // system cannot be read, with none / an empty list.
  virtual void defaultInputDeviceUid(std::function<void(std::optional<std::string>)> done) = 0;
  virtual void outputDevices(std::function<void(std::vector<LinuxOutputDevice>)> done) = 0;
};

// System sleep and wake.
class LinuxAudioLifecycleSource {
 public:
  virtual ~LinuxAudioLifecycleSource() = default;

  std::function<void()> onWillSleep;
  std::function<void()> onDidWake;

  virtual void start() = 0;
  virtual void stop() = 0;
};

// Keeps the system from idling into sleep while an activity runs.
class LinuxProcessActivitySource {
 public:
  using ActivityToken = std::uint64_t;

  virtual ~LinuxProcessActivitySource() = default;
  virtual ActivityToken beginActivity(const std::string& reason) = 0;
  // Ending an unknown or already ended token does nothing.
  virtual void endActivity(ActivityToken token) = 0;
};

}  // namespace zorva::host
