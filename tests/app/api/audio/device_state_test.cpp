// Spans app/api/audio/targets.cpp and app/api/audio/device_state.cpp.
// The reads of the engine layer's targets and the settings' device options built from them, as
// tables over small target lists.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/api/audio/device_state.h"
#include "app/api/audio/targets.h"
#include "core/edn.h"

namespace zorva::api::audio {
namespace {

namespace t = targets;
namespace ds = device_state;
using zorva::audio::AudioEndpoint;
using zorva::audio::AudioProfile;
using zorva::audio::AudioRoute;
using zorva::audio::AudioRouteKind;
using zorva::audio::AudioTargetFields;

struct Target {
  std::string key;
  std::string label;
  AudioRole role = AudioRole::input;
  bool systemDefault = false;
  bool active = false;
  bool selectable = true;
  std::vector<std::string> names;
};

AudioTargetRef endpoint(Target f, EndpointIdStability stability = EndpointIdStability::durable,
                        std::set<AudioProfile> profiles = {}) {
  AudioTargetFields fields{f.key, f.label, f.role, f.key, {}, f.selectable, f.systemDefault, f.active, f.names};
  return std::make_shared<AudioEndpoint>(fields, stability, std::move(profiles), false);
}

AudioTargetRef route(Target f, AudioRouteKind kind) {
  AudioTargetFields fields{f.key, f.label, f.role, "default", {}, f.selectable, f.systemDefault, f.active, f.names};
  return std::make_shared<AudioRoute>(fields, kind);
}

std::string print(const Value& v) { return edn::print(v); }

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

TEST(AudioTargets, BluetoothByRouteKindOrByProfile) {
  const AudioTargetRef btRoute = route({"route:bt", "Buds", AudioRole::input, false, false, true, {"Buds Pro"}},
                                       AudioRouteKind::bluetooth);
  const AudioTargetRef plain = endpoint({"input:id:a", "Desk Mic"});
  const AudioTargetRef headset =
      endpoint({"input:id:h", "Headset"}, EndpointIdStability::session, {AudioProfile::bluetoothSco});
  EXPECT_TRUE(t::is_bluetooth(btRoute));
  EXPECT_FALSE(t::is_bluetooth(plain));
  EXPECT_TRUE(t::is_bluetooth(headset));
  EXPECT_EQ(t::bluetooth_device_names(btRoute), (std::vector<std::string>{"Buds Pro"}));
  EXPECT_EQ(t::bluetooth_device_names(headset), (std::vector<std::string>{"Headset"}));
  EXPECT_EQ(t::bluetooth_device_names(plain), std::nullopt);
  EXPECT_EQ(t::bluetooth_device_names(route({"route:bt2", "X"}, AudioRouteKind::bluetooth)), std::nullopt);
  EXPECT_EQ(t::device_names(endpoint({"input:id:n", "N", AudioRole::input, false, false, true, {" ", " Left "}})),
            (std::vector<std::string>{"Left"}));
}

TEST(DeviceOptions, TheThreeInputTargetsGiveTwoOptions) {
  const std::vector<AudioTargetRef> inputs = {
      route({"route:input:default", "System Default", AudioRole::input, true, false, true},
            AudioRouteKind::systemDefault),
      route({"route:input:bt", "Buds", AudioRole::input, false, false, false}, AudioRouteKind::bluetooth),
      endpoint({"input:id:builtin", "Built-in Microphone", AudioRole::input, true}),
      endpoint({"", "No key"}),
  };
  const Value options = ds::options_for_role("input"_kw, inputs);
  ASSERT_EQ(options.count(), 2u) << print(options);
  EXPECT_EQ(options.nth(0), Value::map({{"selection-id"_kw, "route:input:default"},
                                        {"title"_kw, "System Default"},
                                        {"subtitle"_kw, "Current system default: Built-in Microphone"},
                                        {"label"_kw, "System Default"},
                                        {"playing-route?"_kw, false},
                                        {"default-route?"_kw, true},
                                        {"default-endpoint?"_kw, false},
                                        {"bluetooth?"_kw, false},
                                        {"bluetooth-device-names"_kw, Value()},
                                        {"persistable?"_kw, true}}))
      << print(options.nth(0));
  EXPECT_EQ(options.nth(1).get("title"_kw), Value("Built-in Microphone"));
  EXPECT_EQ(options.nth(1).get("subtitle"_kw), Value());
  EXPECT_EQ(options.nth(1).get("default-endpoint?"_kw), Value(true));
}

TEST(DeviceOptions, TheDefaultRoutesSubtitle) {
  const AudioTargetRef def = route({"route:default", "System Default", AudioRole::output, true, false, true},
                                   AudioRouteKind::systemDefault);
  const AudioTargetRef buds = route({"route:bt", "Buds", AudioRole::output, false, true, true, {"Buds"}},
                                    AudioRouteKind::bluetooth);
  const AudioTargetRef headset = route({"route:hs", "Headset", AudioRole::output, false, true, true, {"Studio Headphones"}},
                                       AudioRouteKind::bluetooth);
  struct Case {
    std::vector<AudioTargetRef> targets;
    const char* subtitle;
  };
  for (const Case& c : std::vector<Case>{{{def, buds}, "Playing on Buds"},
                                         {{def, headset}, "Playing on Headset: Studio Headphones"},
                                         {{def}, "Follows the system default output"}}) {
    const Value options = ds::options_for_role("output"_kw, c.targets);
    EXPECT_EQ(options.nth(0).get("subtitle"_kw), Value(c.subtitle));
  }
  const Value withBuds = ds::options_for_role("output"_kw, {def, buds});
  EXPECT_EQ(withBuds.nth(1).get("subtitle"_kw), Value("Buds"));
  EXPECT_EQ(withBuds.nth(1).get("playing-route?"_kw), Value(true));
  EXPECT_EQ(ds::options_for_role("output"_kw, {route({"route:x", "X", AudioRole::output}, AudioRouteKind::bluetooth)})
                .nth(0)
                .get("subtitle"_kw),
            Value("Available system route"));
}

TEST(DeviceOptions, BracketSplits) {
  struct Case {
    const char* text;
    const char* withoutId;
    ds::DisplayParts parts;
  };
  const std::vector<Case> cases = {
      {"Desk Mic (id:4f2a)", "Desk Mic", {"Desk Mic", std::nullopt}},
      {"Desk Mic (Left: USB)", "Desk Mic (Left: USB)", {"Desk Mic", "Left: USB"}},
      {"Mic (a (b) c) tail", "Mic (a (b) c) tail", {"Mic", "a (b) c"}},
      {"Mic (open", "Mic (open", {"Mic (open", std::nullopt}},
      {"Headset (x:1) (y)", "Headset (x:1) (y)", {"Headset", "x:1"}},
      {"Microphone (USB Audio Device)", "Microphone (USB Audio Device)", {"Microphone", "USB Audio Device"}},
      {"Speaker (id:1) tail", "Speaker", {"Speaker", std::nullopt}},
      {" plain ", " plain ", {" plain ", std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ds::remove_trailing_native_id(c.text), c.withoutId) << c.text;
    EXPECT_EQ(ds::display_parts(c.text), c.parts) << c.text;
  }
  EXPECT_EQ(ds::display_name("Microphone (USB Audio Device)"), "USB Audio Device");
  EXPECT_EQ(ds::matching_close_index("a(b(c)d)e", 1), 7u);
  EXPECT_EQ(ds::matching_close_index("a(b", 1), std::nullopt);

  const Value option = ds::endpoint_option(endpoint({"input:id:usb", "Microphone (USB Audio Device)"}));
  EXPECT_EQ(option.get("title"_kw), Value("USB Audio Device"));
  EXPECT_EQ(option.get("subtitle"_kw), Value("Microphone"));
}

TEST(DeviceOptions, PairingsAndTheEffectiveOption) {
  const Value buds = ds::endpoint_option(
      endpoint({"output:id:buds", "Buds", AudioRole::output}, EndpointIdStability::session, {AudioProfile::bluetoothA2dp}));
  const Value budsMic = ds::endpoint_option(
      endpoint({"input:id:buds", "Buds"}, EndpointIdStability::session, {AudioProfile::bluetoothSco}));
  const Value phones = ds::endpoint_option(
      endpoint({"output:id:ph", "Phones", AudioRole::output}, EndpointIdStability::session, {AudioProfile::bluetoothA2dp}));
  const Value speakers = ds::endpoint_option(endpoint({"output:id:sp", "Speakers", AudioRole::output}));
  const Value def = ds::route_option("output"_kw, std::nullopt, nullptr,
                                     route({"route:default", "System Default", AudioRole::output, true},
                                           AudioRouteKind::systemDefault));
  EXPECT_EQ(ds::bluetooth_pairing(budsMic, buds), "same-device"_kw);
  EXPECT_EQ(ds::bluetooth_pairing(budsMic, phones), "other-device"_kw);
  EXPECT_EQ(ds::bluetooth_pairing(budsMic, speakers), Value());
  EXPECT_EQ(ds::system_default_output_pairing(budsMic, def), "possible-same-device"_kw);
  EXPECT_EQ(ds::system_default_output_pairing(budsMic, speakers), Value());

  EXPECT_EQ(ds::effective_option(def, Value::vector({def, speakers})), def);
  const Value defaultSpeakers = ds::endpoint_option(
      endpoint({"output:id:sp", "Speakers", AudioRole::output, true}));
  EXPECT_EQ(ds::effective_option(def, Value::vector({def, speakers, defaultSpeakers})), defaultSpeakers);
  EXPECT_EQ(ds::effective_option(speakers, Value::vector({def, defaultSpeakers})), speakers);
  EXPECT_EQ(ds::default_option(Value::vector({speakers, def})), def);
}

}  // namespace
}  // namespace zorva::api::audio
