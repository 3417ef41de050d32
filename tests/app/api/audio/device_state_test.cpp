// Device options from audio targets: titles and subtitles of routes and endpoints, the bracket
// splits of labels, keys and flags, and the Bluetooth pairings.
#include "app/api/audio/device_state.h"

#include <gtest/gtest.h>

#include "core/edn.h"
#include "support/fake_settings_audio.h"
#include "support/value_printing.h"

namespace zorva::api::audio::device_state {
namespace device_state_test {

using zorva::audio::AudioRole;
using zorva::audio::AudioRouteKind;
using zorva::audio::EndpointIdStability;
using zorva::testing::endpoint_target;
using zorva::testing::route_target;

// Reads one field of the option at a position. Options keep the order of the targets they were
// built from, so tests can address them by index.
Value field(const Value& options, std::size_t i, const char* key) {
  return options.nth(static_cast<std::int64_t>(i)).get(Value::keyword(key));
}

TEST(DeviceOptions, DefaultRouteNamesTheDefaultEndpointAndUnselectableRoutesAreLeftOut) {
  // Four targets give two options: the unselectable route and the endpoint whose key is only
  // spaces are dropped. The default route's subtitle is taken from the endpoint flagged as
  // default, which comes later in the list.
  const Value options = options_for_role(
      AudioRole::input,
      {route_target(AudioRole::input, "route:input:default", "System Default", AudioRouteKind::systemDefault, true),
       [] {
         // The helper's route serves only as a source of key and label. A second route is built
         // from those fields so that selectable can be turned off.
         auto r = route_target(AudioRole::input, "route:input:bt", "Buds", AudioRouteKind::bluetooth, false);
         zorva::audio::AudioTargetFields f;
         f.key = r->key();
         f.label = r->label();
         f.selectable = false;
         // The cast gives the lambda's result the pointer type of the list's other elements.
         return std::static_pointer_cast<const zorva::audio::AudioTarget>(
             std::make_shared<zorva::audio::AudioRoute>(f, AudioRouteKind::bluetooth));
       }(),
       endpoint_target(AudioRole::input, "input:builtin", "Built-in Microphone", {}, false, true),
       endpoint_target(AudioRole::input, "   ", "No key")});
  ASSERT_EQ(options.count(), 2u);
  EXPECT_EQ(options.nth(0), edn::read(R"({:selection-id "route:input:default" :title "System Default"
      :subtitle "Current system default: Built-in Microphone" :label "System Default" :playing-route? false
      :default-route? true :default-endpoint? false :bluetooth? false :bluetooth-device-names nil :persistable? true})"));
  EXPECT_EQ(field(options, 1, "title"), Value("Built-in Microphone"));
  // A label without brackets and an endpoint without device names leave nothing for a subtitle, so
  // it is nil rather than empty text.
  EXPECT_EQ(field(options, 1, "subtitle"), Value());
  EXPECT_EQ(field(options, 1, "default-endpoint?"), Value(true));
}

TEST(DeviceOptions, DefaultRouteSubtitleFollowsThePlayingRouteOrTheSystem) {
  auto system_default =
      route_target(AudioRole::output, "route:default", "System Default", AudioRouteKind::systemDefault, true);
  struct Row {
    const char* name;
    std::vector<zorva::audio::AudioTargetRef> extra;
    const char* subtitle;
  };
  // An active route is named in the default route's subtitle. Its device name is added only if it
  // differs from the route's label, so Buds with the device Buds is not repeated. Without an
  // active route the fixed text is used.
  const std::vector<Row> rows = {
      {"playing route named as its device",
       {route_target(AudioRole::output, "route:bt", "Buds", AudioRouteKind::bluetooth, false, true, {"Buds"})},
       "Playing on Buds"},
      {"playing route with another device name",
       {route_target(AudioRole::output, "route:bt", "Headset", AudioRouteKind::bluetooth, false, true,
                     {"Studio Headphones"})},
       "Playing on Headset: Studio Headphones"},
      {"nothing playing", {}, "Follows the system default output"},
      {"an inactive route plays nothing",
       {route_target(AudioRole::output, "route:bt", "Buds", AudioRouteKind::bluetooth, false)},
       "Follows the system default output"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The default route goes first so that its option is at index 0 whatever the row adds.
    std::vector<zorva::audio::AudioTargetRef> targets{system_default};
    targets.insert(targets.end(), row.extra.begin(), row.extra.end());
    const Value options = options_for_role(AudioRole::output, targets);
    EXPECT_EQ(field(options, 0, "subtitle"), Value(row.subtitle));
  }
  // Listed on its own, an inactive route that is not the default gets a fixed subtitle.
  const Value other = options_for_role(
      AudioRole::output, {route_target(AudioRole::output, "route:bt", "Buds", AudioRouteKind::bluetooth, false)});
  EXPECT_EQ(field(other, 0, "subtitle"), Value("Available system route"));
  EXPECT_EQ(field(other, 0, "bluetooth?"), Value(true)) << "a Bluetooth route counts without an endpoint flag";
  EXPECT_EQ(field(other, 0, "bluetooth-device-names"), Value()) << "a route without device names names none";
}

TEST(DeviceOptions, EndpointTitlesSplitTheirLabels) {
  struct Row {
    const char* label;
    std::vector<std::string> names;
    Value title;
    Value subtitle;
  };
  // Without device names, the text in the first brackets becomes the title and the text before
  // them the subtitle. A colon alone does not discard the details: id:4f2a is dropped, while Left:
  // USB and x:1 stay. An unclosed bracket leaves the label whole. Device names switch the
  // splitting off: the full label is the title, and the names are trimmed, stripped of blanks and
  // joined with commas.
  const std::vector<Row> rows = {
      {"Microphone (USB Audio Device)", {}, "USB Audio Device", "Microphone"},
      {"Desk Mic (id:4f2a)", {}, "Desk Mic", Value()},
      {"Desk Mic (Left: USB)", {}, "Left: USB", "Desk Mic"},
      {"Headset (x:1) (y)", {}, "x:1", "Headset"},
      {"Mic (open", {}, "Mic (open", Value()},
      {"Speakers (Realtek)", {" Realtek HD ", "", "Line 2"}, "Speakers (Realtek)", "Realtek HD, Line 2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Value options =
        options_for_role(AudioRole::output, {endpoint_target(AudioRole::output, "output:x", row.label, row.names)});
    EXPECT_EQ(field(options, 0, "title"), row.title);
    EXPECT_EQ(field(options, 0, "subtitle"), row.subtitle);
  }
  // Brackets are matched as pairs, so the inner (b) does not end the details early. Text after the
  // closing bracket is lost.
  EXPECT_EQ(display_parts("Mic (a (b) c) tail"), edn::read(R"({:label "Mic" :details "a (b) c"})"));
  // Without a closing bracket the map has no :details key at all, rather than one holding nil.
  EXPECT_EQ(display_parts("Mic (open"), edn::read(R"({:label "Mic (open"})"));
  EXPECT_EQ(display_name("Built-in Microphone"), "Built-in Microphone");
}

TEST(DeviceOptions, PersistableAndBluetoothNamesFollowTheEndpoint) {
  struct Row {
    EndpointIdStability stability;
    bool persistable;
  };
  // An id that lasts for the session is enough to be persistable; only an ephemeral one is not.
  for (const Row& row : {Row{EndpointIdStability::durable, true}, Row{EndpointIdStability::session, true},
                         Row{EndpointIdStability::ephemeral, false}}) {
    const Value o = options_for_role(
        AudioRole::input, {endpoint_target(AudioRole::input, "input:a", "A", {}, false, false, false, row.stability)});
    EXPECT_EQ(field(o, 0, "persistable?"), Value(row.persistable));
  }
  // The first endpoint has no device names and falls back to its label. The second has one, and
  // its label Pods is then left out of the list.
  const Value bt =
      options_for_role(AudioRole::input, {endpoint_target(AudioRole::input, "input:bt", "Buds", {}, true),
                                          endpoint_target(AudioRole::input, "input:bt2", "Pods", {"Pods Pro"}, true)});
  EXPECT_EQ(field(bt, 0, "bluetooth-device-names"), edn::read(R"(["Buds"])")) << "the label stands in for device names";
  EXPECT_EQ(field(bt, 1, "bluetooth-device-names"), edn::read(R"(["Pods Pro"])"));
}

TEST(DevicePairing, BluetoothPairingsAndEffectiveOptions) {
  // One shared name is enough for the same device: the lists here differ, but both contain Buds.
  const Value buds = edn::read(R"({:selection-id "a" :bluetooth? true :bluetooth-device-names ["Buds" "X"]})");
  const Value same = edn::read(R"({:selection-id "b" :bluetooth? true :bluetooth-device-names ["Buds"]})");
  const Value other = edn::read(R"({:selection-id "c" :bluetooth? true :bluetooth-device-names ["Pods"]})");
  const Value wired = edn::read(R"({:selection-id "d" :bluetooth? false})");
  EXPECT_EQ(bluetooth_pairing(buds, same), "same-device"_kw);
  EXPECT_EQ(bluetooth_pairing(buds, other), "other-device"_kw);
  // A wired partner gives nil, which is distinct from the answer for two different Bluetooth
  // devices.
  EXPECT_EQ(bluetooth_pairing(buds, wired), Value());

  const Value route = edn::read(R"({:selection-id "route:default" :default-route? true})");
  const Value endpoint = edn::read(R"({:selection-id "e" :default-endpoint? true})");
  const Value playing = edn::read(R"({:selection-id "p" :playing-route? true})");
  // The default route stands for whatever it currently leads to. A default endpoint comes first,
  // even behind a playing route in the list, then the playing route, and lastly the default route
  // itself.
  EXPECT_EQ(effective_option(route, Value::vector({route, playing, endpoint})), endpoint);
  EXPECT_EQ(effective_option(route, Value::vector({route, playing})), playing);
  EXPECT_EQ(effective_option(route, Value::vector({route})), route);
  // An option that is not the default route stands for itself, even when a default endpoint is
  // listed.
  EXPECT_EQ(effective_option(wired, Value::vector({route, endpoint})), wired);
  // The default is found by its flag, not by being first.
  EXPECT_EQ(default_option(Value::vector({wired, route})), route);
  // The default route does not say which device is behind it, so the pairing is only possible. A
  // concrete endpoint without Bluetooth gives none.
  EXPECT_EQ(system_default_output_pairing(buds, route), "possible-same-device"_kw);
  EXPECT_EQ(system_default_output_pairing(buds, endpoint), Value());
}

}  // namespace device_state_test
}  // namespace zorva::api::audio::device_state
