// Device-set and default-device changes: raw notices from the host and the device catalog's
// diffed, numbered events, with the catalog's interface. Records are plain values. Loop thread
// only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/contracts/audio_device.h"
#include "core/async_future.h"
#include "core/async_stream.h"

namespace zorva::audio {

enum class AudioTopologySignal { devicesChanged, defaultChanged, routeChanged };
// Declaration order matters: added 0, removed 1, defaultChanged 2, routeChanged 3.
enum class AudioTopologyKind { added, removed, defaultChanged, routeChanged };
enum class AudioRouteChangeCause { connected, external };

ZORVA_AUDIO_DECLARE_ENUM_TEXT(AudioTopologySignal)
ZORVA_AUDIO_DECLARE_ENUM_TEXT(AudioTopologyKind)
ZORVA_AUDIO_DECLARE_ENUM_TEXT(AudioRouteChangeCause)

// A raw notice from the host; the host channel never sets routeChangeCause.
struct AudioTopologyNotice {
  AudioRole role = AudioRole::input;
  AudioTopologySignal signal = AudioTopologySignal::devicesChanged;
  std::optional<AudioRouteChangeCause> routeChangeCause;
};

// A diffed change published by the device catalog; sequence counts from 1.
struct AudioTopologyEvent {
  AudioRole role = AudioRole::input;
  AudioTopologyKind kind = AudioTopologyKind::added;
  // Distinct keys in the catalog's order: list order for added and removed; the route key, the
  // old default, then the new default for defaultChanged.
  std::vector<std::string> keys;
  std::int64_t sequence = 0;
  std::optional<AudioRouteChangeCause> routeChangeCause;
};

class AudioTopologyAdapter {
 public:
  virtual ~AudioTopologyAdapter() = default;
  virtual async::Stream<AudioTopologyNotice> notices() const = 0;
  virtual async::Future<void> dispose() = 0;
};

class AudioDeviceCatalog {
 public:
  virtual ~AudioDeviceCatalog() = default;
  // `includeAll` false leaves out non-standard endpoints.
  virtual async::Future<std::vector<AudioTargetRef>> listDevices(AudioRole role, bool includeAll) = 0;
  virtual async::Stream<AudioTopologyEvent> topologyEvents() const = 0;
  virtual async::Future<void> dispose() = 0;
};

}  // namespace zorva::audio
