// Audio targets: what the user can pick for a role — a concrete device (AudioEndpoint) or a
// platform route such as the system default (AudioRoute) — and the device providers that list
// them. Records are pure and immutable; the providers run on the loop thread.
//
// Invariants:
// (1) Every field of a target is set by its constructor and never changes; an update builds a
//     new target. Targets are shared as AudioTargetRef (a pointer to const).
// (2) AudioTarget itself is never built: a target is an AudioEndpoint or an AudioRoute.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "audio/contracts/audio_enum.h"
#include "core/async_future.h"

namespace zorva::audio {

// Declaration order matters: input is 0, output is 1; an index above 0 means output.
enum class AudioRole { input, output };
enum class AudioDeviceAvailability { available, unavailable };
// How long an endpoint's key stays valid.
enum class EndpointIdStability { durable, session, ephemeral };
enum class AudioProfile { bluetoothSco, bluetoothA2dp, bluetoothLe, hearingAid };
enum class AudioRouteKind { systemDefault, bluetooth };

ZORVA_AUDIO_DECLARE_ENUM_TEXT(AudioRole)
ZORVA_AUDIO_DECLARE_ENUM_TEXT(AudioDeviceAvailability)
ZORVA_AUDIO_DECLARE_ENUM_TEXT(EndpointIdStability)
ZORVA_AUDIO_DECLARE_ENUM_TEXT(AudioProfile)
ZORVA_AUDIO_DECLARE_ENUM_TEXT(AudioRouteKind)

// The member name alone, "input" or "output": the first segment of target keys and of selection
// operation ids.
inline std::string_view audioRoleName(AudioRole role) { return role == AudioRole::input ? "input" : "output"; }

// The fields every target has, for the constructors below. Intentionally copyable.
struct AudioTargetFields {
  std::string key;    // the target key, the identity used above the device layer
  std::string label;  // shown to the user
  AudioRole role = AudioRole::input;
  std::optional<std::string> nativeId;  // the platform's id; "default" for the default routes
  AudioDeviceAvailability availability = AudioDeviceAvailability::available;
  bool selectable = true;
  bool isSystemDefault = false;          // the platform's current default for the role
  bool isActive = false;                 // the device in use for the role now
  std::vector<std::string> deviceNames;  // other names of the device; empty for routes
};

class AudioTarget {
 public:
  virtual ~AudioTarget() = default;
  AudioTarget(const AudioTarget&) = delete;
  AudioTarget& operator=(const AudioTarget&) = delete;

  const std::string& key() const { return fields_.key; }
  const std::string& label() const { return fields_.label; }
  AudioRole role() const { return fields_.role; }
  const std::optional<std::string>& nativeId() const { return fields_.nativeId; }
  AudioDeviceAvailability availability() const { return fields_.availability; }
  bool selectable() const { return fields_.selectable; }
  bool isSystemDefault() const { return fields_.isSystemDefault; }
  bool isActive() const { return fields_.isActive; }
  const std::vector<std::string>& deviceNames() const { return fields_.deviceNames; }

  // True exactly when `role` is this target's role and the target is selectable.
  bool canSelect(AudioRole role) const { return role == fields_.role && fields_.selectable; }

 protected:
  explicit AudioTarget(AudioTargetFields fields) : fields_(std::move(fields)) {}

 private:
  const AudioTargetFields fields_;
};

using AudioTargetRef = std::shared_ptr<const AudioTarget>;

class AudioEndpoint final : public AudioTarget {
 public:
  AudioEndpoint(AudioTargetFields fields, EndpointIdStability idStability, std::set<AudioProfile> profiles,
                bool isNonStandard)
      : AudioTarget(std::move(fields)),
        idStability_(idStability),
        profiles_(std::move(profiles)),
        isNonStandard_(isNonStandard) {}

  EndpointIdStability idStability() const { return idStability_; }
  const std::set<AudioProfile>& profiles() const { return profiles_; }
  // A virtual, aggregate or routing device (or one with a non-standard name).
  bool isNonStandard() const { return isNonStandard_; }
  // Any of the four profiles counts: every one of them is a Bluetooth link.
  bool isBluetooth() const { return !profiles_.empty(); }

 private:
  const EndpointIdStability idStability_;
  const std::set<AudioProfile> profiles_;
  const bool isNonStandard_;
};

class AudioRoute final : public AudioTarget {
 public:
  AudioRoute(AudioTargetFields fields, AudioRouteKind routeKind)
      : AudioTarget(std::move(fields)), routeKind_(routeKind) {}

  AudioRouteKind routeKind() const { return routeKind_; }

  // The system-default routes: key "route:input:default" / "route:default", label "System
  // Default", native id "default", available, selectable, the system default, kind systemDefault.
  // The output route's isActive is set by its provider.
  static std::shared_ptr<const AudioRoute> inputSystemDefault();
  static std::shared_ptr<const AudioRoute> outputSystemDefault(bool isActive);

 private:
  const AudioRouteKind routeKind_;
};

// The endpoint `target` is, or nullptr for a route (or none).
inline std::shared_ptr<const AudioEndpoint> asEndpoint(const AudioTargetRef& target) {
  return std::dynamic_pointer_cast<const AudioEndpoint>(target);
}
inline std::shared_ptr<const AudioRoute> asRoute(const AudioTargetRef& target) {
  return std::dynamic_pointer_cast<const AudioRoute>(target);
}

// Lists the targets of one role. Loop thread only.
class InputDeviceProvider {
 public:
  virtual ~InputDeviceProvider() = default;
  // `allowPermissionPrompt`: the platform may ask the user; `includeNonStandard`: virtual and
  // routing devices stay in the list.
  virtual async::Future<std::vector<AudioTargetRef>> discover(bool allowPermissionPrompt, bool includeNonStandard) = 0;
  virtual async::Future<void> dispose() = 0;
};

class OutputDeviceProvider {
 public:
  virtual ~OutputDeviceProvider() = default;
  virtual async::Future<std::vector<AudioTargetRef>> discover(bool allowPermissionPrompt, bool includeNonStandard) = 0;
  virtual async::Future<void> dispose() = 0;
};

}  // namespace zorva::audio
