// Spans app/state/audio_targets.cpp.
// The application's reads of the engine layer's targets, as tables over small targets.
#include "app/state/audio_targets.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorva::api::audio {
namespace targets_test {

namespace t = targets;
using zorva::audio::AudioEndpoint;
using zorva::audio::AudioProfile;
using zorva::audio::AudioRoute;
using zorva::audio::AudioRouteKind;
using zorva::audio::AudioTargetFields;

// Plain record of a target's fields. The defaults let a table row give just key and label, as in
// {"input:id:a", "A"}. Braced rows fill the constructor by position, so a new parameter belongs at
// the end or existing rows change meaning.
struct Target {
  Target(std::string k, std::string l, AudioRole r = AudioRole::input, bool isDefault = false, bool isActive = false,
         bool canSelect = true, std::vector<std::string> deviceNames = {})
      : key(std::move(k)),
        label(std::move(l)),
        role(r),
        systemDefault(isDefault),
        active(isActive),
        selectable(canSelect),
        names(std::move(deviceNames)) {}
  std::string key;
  std::string label;
  AudioRole role;
  bool systemDefault;
  bool active;
  bool selectable;
  std::vector<std::string> names;
};

// The key fills both the first and the fourth field here, whereas route() puts the fixed text
// "default" in the fourth. Stability defaults to durable, so a case about another stability has to
// name it.
AudioTargetRef endpoint(Target f, EndpointIdStability stability = EndpointIdStability::durable,
                        std::set<AudioProfile> profiles = {}) {
  AudioTargetFields fields{f.key, f.label, f.role, f.key, {}, f.selectable, f.systemDefault, f.active, f.names};
  return std::make_shared<AudioEndpoint>(fields, stability, std::move(profiles), false);
}

AudioTargetRef route(Target f, AudioRouteKind kind) {
  AudioTargetFields fields{f.key, f.label, f.role, "default", {}, f.selectable, f.systemDefault, f.active, f.names};
  return std::make_shared<AudioRoute>(fields, kind);
}

// Text is trimmed, and text with nothing left becomes nil rather than "". A number is turned into
// its text first, so 42 gives "42". A target's key follows the same idea: a null target, an empty
// key and a key of spaces give no key.
TEST(AudioTargets, TextKeysAndStability) {
  EXPECT_EQ(t::text(Value()), Value());
  EXPECT_EQ(t::text(Value(" \t ")), Value());
  EXPECT_EQ(t::text(Value("  Mic ")), Value("Mic"));
  EXPECT_EQ(t::text(Value(42)), Value("42"));
  EXPECT_EQ(t::target_key(nullptr), std::nullopt);
  EXPECT_EQ(t::target_key(endpoint({"   ", "Mic"})), std::nullopt);
  EXPECT_EQ(t::target_key(endpoint({"", "Mic"})), std::nullopt);

  struct Case {
    const char* name;
    AudioTargetRef target;
    bool persistable;
    bool durable;
  };
  // The two answers differ for a session endpoint, which may be persisted although its id is not
  // durable. A null target gives the same pair, true and false, so neither function may
  // dereference its argument unchecked.
  const std::vector<Case> cases = {
      {"route", route({"route:input:default", "System Default"}, AudioRouteKind::systemDefault), true, true},
      {"durable", endpoint({"input:id:a", "A"}, EndpointIdStability::durable), true, true},
      {"session", endpoint({"input:id:b", "B"}, EndpointIdStability::session), true, false},
      {"ephemeral", endpoint({"input:id:c", "C"}, EndpointIdStability::ephemeral), false, false},
      {"none", nullptr, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t::is_persistable(c.target), c.persistable) << c.name;
    EXPECT_EQ(t::is_durable_native_id(c.target), c.durable) << c.name;
  }
}

// A target counts as Bluetooth through either its route kind or a Bluetooth profile on the
// endpoint.
TEST(AudioTargets, BluetoothByRouteKindOrByProfile) {
  const AudioTargetRef btRoute =
      route({"route:bt", "Buds", AudioRole::input, false, false, true, {"Buds Pro"}}, AudioRouteKind::bluetooth);
  const AudioTargetRef plain = endpoint({"input:id:a", "Desk Mic"});
  const AudioTargetRef headset =
      endpoint({"input:id:h", "Headset"}, EndpointIdStability::session, {AudioProfile::bluetoothSco});
  EXPECT_TRUE(t::is_bluetooth(btRoute));
  EXPECT_FALSE(t::is_bluetooth(plain));
  EXPECT_TRUE(t::is_bluetooth(headset));
  EXPECT_EQ(t::bluetooth_device_names(btRoute), (std::vector<std::string>{"Buds Pro"}));
  // The headset lists no device names, so its label stands in for them. The Bluetooth route
  // without names, two checks below, gets no such fallback and gives nullopt.
  EXPECT_EQ(t::bluetooth_device_names(headset), (std::vector<std::string>{"Headset"}));
  EXPECT_EQ(t::bluetooth_device_names(plain), std::nullopt);
  EXPECT_EQ(t::bluetooth_device_names(route({"route:bt2", "X"}, AudioRouteKind::bluetooth)), std::nullopt);
  // Names are trimmed and blank ones dropped, so {" ", " Left "} gives just "Left".
  EXPECT_EQ(t::device_names(endpoint({"input:id:n", "N", AudioRole::input, false, false, true, {" ", " Left "}})),
            (std::vector<std::string>{"Left"}));
}

}  // namespace targets_test
}  // namespace zorva::api::audio
