// Spans devices/audio_device_catalog_impl.cpp and devices/record_input_device_provider.cpp.
// The catalog's diff of two listings into numbered topology events, its baseline and failure
// rules, and the input provider's targets, over scripted providers on fake time.
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/contracts/audio_error.h"
#include "audio/devices/audio_device_catalog_impl.h"
#include "audio/devices/record_input_device_provider.h"
#include "audio/fake_recorder.h"
#include "core/async.h"
#include "core/log.h"

namespace zorva::audio {
namespace audio_device_catalog_test {

using async::Future;
using fakes::FakeRecorder;
using Targets = std::vector<AudioTargetRef>;
using K = AudioTopologyKind;
using Sig = AudioTopologySignal;

// Answers each discovery with the next scripted list (the last one repeats), or fails.
template <class Base>
struct ScriptedProvider final : Base {
  // Must hold at least one list before a successful discovery, because discover() reads the front
  // without a check. The catalog takes one list per discovery, be it a listing or a rediscovery.
  std::deque<Targets> lists;
  // When set, each discovery fails with it and no list is used up, so the script continues where
  // it stopped once this is cleared.
  std::exception_ptr failure;
  // Counts failed discoveries too. Zero therefore proves that the provider was not asked at all.
  int discoveries = 0;
  bool disposed = false;
  // Not owned, and null when a test does not care about the order. Sharing one vector among the
  // fakes shows the order in which they are disposed.
  std::vector<std::string>* order = nullptr;
  const char* name = "";
  Future<Targets> discover(bool, bool includeNonStandard) override {
    ++discoveries;
    // The catalog must ask for non-standard devices even when its caller does not want them,
    // because it filters them out itself afterwards.
    EXPECT_TRUE(includeNonStandard);
    if (failure) return Future<Targets>::failed(failure);
    Targets next = lists.front();
    // The last list stays, so further discoveries see an unchanged set of devices.
    if (lists.size() > 1) lists.pop_front();
    return Future<Targets>::ready(next);
  }
  Future<void> dispose() override {
    disposed = true;
    if (order) order->push_back(name);
    return Future<void>::ready();
  }
};

struct FakeTopology final : AudioTopologyAdapter {
  async::StreamController<AudioTopologyNotice> notices_;
  std::vector<std::string>* order = nullptr;
  async::Stream<AudioTopologyNotice> notices() const override { return notices_.stream(); }
  Future<void> dispose() override {
    if (order) order->push_back("topology");
    return Future<void>::ready();
  }
  // Hands the notice to the stream without running the loop, so several can be sent before the
  // catalog reacts to the first.
  void send(AudioRole role, Sig signal, std::optional<AudioRouteChangeCause> cause = std::nullopt) {
    notices_.add(AudioTopologyNotice{role, signal, cause});
  }
};

// Leaves the native id unset. The catalog tests compare targets by key, default flag and activity,
// so the label matters little here.
AudioTargetRef device(std::string key, bool isDefault = false, bool isActive = false, std::string label = "Mic",
                      AudioRole role = AudioRole::input) {
  AudioTargetFields f;
  f.key = std::move(key);
  f.label = std::move(label);
  f.role = role;
  f.isSystemDefault = isDefault;
  f.isActive = isActive;
  return std::make_shared<const AudioEndpoint>(std::move(f), EndpointIdStability::durable, std::set<AudioProfile>{},
                                               false);
}

// Gives texts such as "2 added [input:id:d input:id:c]". The 18 characters cut off are
// "AudioTopologyKind.", so renaming that type changes the number. The cause keeps its type name
// and is left out when there is none.
std::string show(const AudioTopologyEvent& e) {
  std::string out = std::to_string(e.sequence) + " " + toString(e.kind).substr(18) + " [";
  for (std::size_t i = 0; i < e.keys.size(); ++i) out += (i ? " " : "") + e.keys[i];
  out += "]";
  if (e.routeChangeCause) out += " " + toString(*e.routeChangeCause);
  return out;
}

class AudioDeviceCatalogTest : public ::testing::Test {
 protected:
  // Subscribes before any listing, so no event can be missed. RediscoveryDiffs calls this again by
  // hand for each catalog it creates.
  void SetUp() override {
    subscription = catalog->topologyEvents().listen([this](const AudioTopologyEvent& e) { events.push_back(show(e)); });
  }
  // The first listing of a role also sets the baseline that later notices are compared with, so
  // most tests call this before they send a notice.
  Targets list(AudioRole role, bool includeAll = true) {
    auto listed = catalog->listDevices(role, includeAll);
    loop.run_until_idle();
    return listed.get();
  }
  // Returns when the rediscovery set off by the notice has finished, so the events can be compared
  // at once.
  void notice(AudioRole role, Sig signal, std::optional<AudioRouteChangeCause> cause = std::nullopt) {
    topology->send(role, signal, cause);
    loop.run_until_idle();
  }

  async::ManualLoop loop;
  std::shared_ptr<ScriptedProvider<InputDeviceProvider>> inputs =
      std::make_shared<ScriptedProvider<InputDeviceProvider>>();
  std::shared_ptr<ScriptedProvider<OutputDeviceProvider>> outputs =
      std::make_shared<ScriptedProvider<OutputDeviceProvider>>();
  std::shared_ptr<FakeTopology> topology = std::make_shared<FakeTopology>();
  // Built from the three members above, which must therefore be declared before it.
  std::shared_ptr<AudioDeviceCatalogImpl> catalog = AudioDeviceCatalogImpl::create(inputs, outputs, topology);
  async::Subscription subscription;
  std::vector<std::string> events;
};

TEST_F(AudioDeviceCatalogTest, RediscoveryDiffs) {
  AudioTargetRef route = AudioRoute::inputSystemDefault();
  struct Case {
    const char* name;
    Targets before;
    Targets after;
    Sig signal;
    std::vector<std::string> expected;
    std::optional<AudioRouteChangeCause> cause = std::nullopt;
  };
  // Removals come before the other events, and keys follow list order. When the default USB
  // microphone goes, its key is first reported as removed, then defaultChanged names the system
  // route, the old default and the new one. Where one side has no default its key is left out, so
  // a default that appears gives just the route and the new key. In the last case the later "a"
  // replaces the first, so "a" was the default and lost it, and nothing counts as added or
  // removed.
  const std::vector<Case> cases = {
      {"the default USB microphone unplugged",
       {route, device("input:id:builtin"), device("input:id:usb", true)},
       {route, device("input:id:builtin", true)},
       Sig::devicesChanged,
       {"1 removed [input:id:usb]", "2 defaultChanged [route:input:default input:id:usb input:id:builtin]"}},
      {"one removed and two added, in list order",
       {route, device("input:id:a"), device("input:id:b")},
       {route, device("input:id:d"), device("input:id:a"), device("input:id:c")},
       Sig::devicesChanged,
       {"1 removed [input:id:b]", "2 added [input:id:d input:id:c]"}},
      {"a default appears where there was none",
       {route, device("input:id:a")},
       {route, device("input:id:a", true)},
       Sig::defaultChanged,
       {"1 defaultChanged [route:input:default input:id:a]"}},
      {"the same default endpoint as before",
       {route, device("input:id:a", true)},
       {route, device("input:id:a", true)},
       Sig::defaultChanged,
       {}},
      {"neither list has a default: only a defaultChanged notice counts",
       {route, device("input:id:a")},
       {route, device("input:id:a")},
       Sig::defaultChanged,
       {"1 defaultChanged [route:input:default]"}},
      {"neither list has a default and the devices merely changed",
       {route, device("input:id:a")},
       {route, device("input:id:a")},
       Sig::devicesChanged,
       {}},
      {"a route change lists the keys in both lists whose activity changed",
       {route, device("input:id:a", false, true), device("input:id:b"), device("input:id:gone", false, true)},
       {route, device("input:id:a"), device("input:id:b", false, true)},
       Sig::routeChanged,
       {"1 removed [input:id:gone]", "2 routeChanged [input:id:a input:id:b] AudioRouteChangeCause.external"},
       AudioRouteChangeCause::external},
      {"a route change is published even with no key",
       {route, device("input:id:a")},
       {route, device("input:id:a")},
       Sig::routeChanged,
       {"1 routeChanged []"}},
      {"a later target with a repeated key replaces the earlier one in its place",
       {route, device("input:id:a"), device("input:id:b"), device("input:id:a", true)},
       {route, device("input:id:b"), device("input:id:a")},
       Sig::devicesChanged,
       {"1 defaultChanged [route:input:default input:id:a]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new catalog for each case makes the numbers start at 1 and leaves no baseline from the
    // case before. The provider and topology have to be replaced before create() receives them.
    inputs = std::make_shared<ScriptedProvider<InputDeviceProvider>>();
    topology = std::make_shared<FakeTopology>();
    catalog = AudioDeviceCatalogImpl::create(inputs, outputs, topology);
    events.clear();
    SetUp();
    // The first list answers the listing and becomes the baseline. The second answers the
    // rediscovery that the notice starts.
    inputs->lists = {c.before, c.after};
    list(AudioRole::input);
    notice(AudioRole::input, c.signal, c.cause);
    EXPECT_EQ(events, c.expected);
  }
}

TEST_F(AudioDeviceCatalogTest, NoticesBeforeTheFirstListingOfARolePublishNothing) {
  inputs->lists = {{device("input:id:a")}, {device("input:id:b")}};
  outputs->lists = {{device("output:id:s", false, false, "Speakers", AudioRole::output)}};
  notice(AudioRole::input, Sig::devicesChanged);
  EXPECT_EQ(inputs->discoveries, 0);
  // Gives outputs a baseline. The input notice that follows still finds none of its own, because
  // baselines are kept per role.
  list(AudioRole::output);
  notice(AudioRole::input, Sig::defaultChanged);
  EXPECT_TRUE(events.empty());
  // The notices were dropped before discovery, not merely discovered and then left unpublished.
  EXPECT_EQ(inputs->discoveries, 0);
}

TEST_F(AudioDeviceCatalogTest, OnlyTheFirstListingSetsTheBaselineAndNumbersRunAcrossRoles) {
  // Used in turn by the first listing, the second listing and the rediscovery. The baseline {a}
  // against {c} gives removed a and added c. Had the second listing moved the baseline to {a, b},
  // the removal would have named b as well.
  inputs->lists = {{device("input:id:a")}, {device("input:id:a"), device("input:id:b")}, {device("input:id:c")}};
  // An empty first listing is still a baseline, so the speakers that come later are reported as
  // added. Their number is 3 because both roles share one counter.
  outputs->lists = {{}, {device("output:id:s", false, false, "Speakers", AudioRole::output)}};
  list(AudioRole::input);
  list(AudioRole::input);  // a second listing: the baseline stays the first
  list(AudioRole::output);
  notice(AudioRole::input, Sig::devicesChanged);
  notice(AudioRole::output, Sig::devicesChanged);
  EXPECT_EQ(events,
            (std::vector<std::string>{"1 removed [input:id:a]", "2 added [input:id:c]", "3 added [output:id:s]"}));
}

TEST_F(AudioDeviceCatalogTest, ProviderFailureInARediscoveryKeepsTheBaselineAndTheChainGoesOn) {
  inputs->lists = {{device("input:id:a")}, {device("input:id:b")}};
  list(AudioRole::input);
  // Set after the listing, so the baseline {a} exists and the list with b is still waiting in the
  // script.
  inputs->failure = std::make_exception_ptr(std::runtime_error("server gone"));
  log::Capture logged;
  // Both notices are sent before the loop runs, so the second rediscovery is queued behind one
  // that fails. Two logged lines show that it ran all the same.
  topology->send(AudioRole::input, Sig::devicesChanged);
  topology->send(AudioRole::input, Sig::devicesChanged);
  loop.run_until_idle();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(logged.lines_starting("Audio topology rediscovery failed: ").size(), 2u);
  EXPECT_EQ(logged.lines_starting("Audio topology rediscovery failed: server gone").size(), 2u);
  inputs->failure = nullptr;
  notice(AudioRole::input, Sig::devicesChanged);
  EXPECT_EQ(events, (std::vector<std::string>{"1 removed [input:id:a]", "2 added [input:id:b]"}))
      << "compared with the baseline from before the failures";
}

TEST_F(AudioDeviceCatalogTest, ListingFiltersNonStandardDevicesUnlessAllAreAskedForAndFailuresReachTheCaller) {
  // No profile and no native id: what keeps it out of the shorter listing is the last constructor
  // argument below, the non-standard flag, not its label.
  AudioTargetFields loopback;
  loopback.key = "input:id:lb";
  loopback.label = "Loopback Audio";
  inputs->lists = {
      {AudioRoute::inputSystemDefault(), device("input:id:a"),
       std::make_shared<const AudioEndpoint>(loopback, EndpointIdStability::durable, std::set<AudioProfile>{}, true),
       device("output:id:stray", false, false, "Stray", AudioRole::output)}};
  auto keys = [](const Targets& ts) {
    std::vector<std::string> out;
    for (const auto& t : ts) out.push_back(t->key());
    return out;
  };
  // The script holds a single list that repeats, so this listing and the next see the same targets
  // and differ just by the filter.
  EXPECT_EQ(keys(list(AudioRole::input, false)), (std::vector<std::string>{"route:input:default", "input:id:a"}));
  EXPECT_EQ(keys(list(AudioRole::input, true)),
            (std::vector<std::string>{"route:input:default", "input:id:a", "input:id:lb"}))
      << "targets of another role are never listed";
  inputs->failure = std::make_exception_ptr(std::runtime_error("server gone"));
  // A listing has a caller who can handle the error, so its future fails. A rediscovery has none,
  // which is why its failure is logged instead.
  auto failed = catalog->listDevices(AudioRole::input, true);
  loop.run_until_idle();
  EXPECT_THROW(failed.get(), std::runtime_error);
}

TEST_F(AudioDeviceCatalogTest, DisposeIsOrderedStopsPublishingAndRefusesListing) {
  std::vector<std::string> order;
  topology->order = &order;
  inputs->order = &order;
  inputs->name = "inputs";
  outputs->order = &order;
  outputs->name = "outputs";
  inputs->lists = {{device("input:id:a")}, {device("input:id:b")}};
  list(AudioRole::input);
  topology->send(AudioRole::input, Sig::devicesChanged);  // its rediscovery is still queued
  // Both calls are made before the loop runs, so the second meets a disposal still under way.
  // Three entries in the order show that each part was disposed once, with the source of notices
  // ahead of the providers.
  auto first = catalog->dispose();
  auto second = catalog->dispose();
  loop.run_until_idle();
  EXPECT_TRUE(first.is_ready() && second.is_ready());
  EXPECT_EQ(order, (std::vector<std::string>{"topology", "inputs", "outputs"}));
  // The queued rediscovery would have reported a removed and b added. Disposal came first, so
  // nothing is published.
  EXPECT_TRUE(events.empty());
  // Refused by an exception from the call itself, not by a failed future.
  EXPECT_THROW(catalog->listDevices(AudioRole::input, true), StateError);
}

// The input provider over a scripted capture service.
class RecordInputDeviceProviderTest : public ::testing::Test {
 protected:
  // Builds a provider for each call and keeps it alive until the loop has settled, so the
  // discovery can finish.
  Targets discover(RecordInputDeviceProvider::Options options = {}) {
    auto provider = RecordInputDeviceProvider::create(recorder, std::move(options));
    auto found = provider->discover(true, true);
    loop.run_until_idle();
    return found.get();
  }
  async::ManualLoop loop;
  std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
};

TEST_F(RecordInputDeviceProviderTest, ListsTheSystemDefaultThenOneEndpointPerKey) {
  // The id " alsa_input.USB " is trimmed and lower-cased for its key but keeps its case as native
  // id. The second microphone then has the same key and is dropped, so the first one's label wins.
  // Five devices less one duplicate, plus the system default, make the five targets expected
  // below.
  recorder->devices = {{" alsa_input.USB ", "USB Microphone", false},
                       {"alsa_input.usb", "USB Microphone (again)", false},
                       {"", "   ", false},
                       {"bluez_input.headset", "Headset (Trail Buds Hands-Free AG Audio)", true},
                       {"lb", "Loopback Audio", false}};
  RecordInputDeviceProvider::Options options;
  // Matches the first device once its id is trimmed, and that endpoint alone is marked as the
  // default.
  options.defaultInputId = [] { return Future<std::optional<std::string>>::ready("alsa_input.USB"); };
  Targets ts = discover(options);
  ASSERT_EQ(ts.size(), 5u);
  // Compares pointers, so the provider must return the shared route object rather than build its
  // own.
  EXPECT_EQ(ts[0], AudioRoute::inputSystemDefault());

  struct Row {
    std::string key, label;
    std::optional<std::string> nativeId;
    EndpointIdStability stability;
    bool isDefault, bluetooth, nonStandard;
    std::vector<std::string> names;
  };
  // A device with no id and a blank label gets a numbered key and counts as ephemeral, since
  // nothing identifies it the next time. The headset's device name is taken out of its label:
  // "Headset (Trail Buds Hands-Free AG Audio)" gives "Trail Buds".
  const std::vector<Row> expected = {
      {"input:id:alsa_input.usb",
       "USB Microphone",
       "alsa_input.USB",
       EndpointIdStability::durable,
       true,
       false,
       false,
       {}},
      {"input:unnamed#1", "Unnamed endpoint", std::nullopt, EndpointIdStability::ephemeral, false, false, false, {}},
      {"input:id:bluez_input.headset",
       "Headset (Trail Buds Hands-Free AG Audio)",
       "bluez_input.headset",
       EndpointIdStability::durable,
       false,
       true,
       false,
       {"Trail Buds"}},
      {"input:id:lb", "Loopback Audio", "lb", EndpointIdStability::durable, false, false, true, {}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Row& r = expected[i];
    SCOPED_TRACE(r.key);
    // Shifted by one because the first target is the system default route, which has no row in the
    // table.
    auto e = asEndpoint(ts[i + 1]);
    // asEndpoint gives null for a target that is no endpoint, so this must stop the test before
    // the fields are read.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->key(), r.key);
    EXPECT_EQ(e->label(), r.label);
    EXPECT_EQ(e->nativeId(), r.nativeId);
    EXPECT_EQ(e->idStability(), r.stability);
    EXPECT_EQ(e->isSystemDefault(), r.isDefault);
    EXPECT_EQ(e->isBluetooth(), r.bluetooth);
    EXPECT_EQ(e->isNonStandard(), r.nonStandard);
    EXPECT_EQ(e->deviceNames(), r.names);
    EXPECT_EQ(e->role(), AudioRole::input);
    EXPECT_TRUE(e->selectable());
    EXPECT_FALSE(e->isActive());
  }
}

TEST_F(RecordInputDeviceProviderTest, WithoutPermissionNothingIsListedNotEvenTheSystemDefault) {
  recorder->devices = {{"alsa_input.usb", "USB Microphone", false}};
  recorder->permission = false;
  EXPECT_TRUE(discover().empty());
  // Permission is checked before the recorder is asked for its devices, so a refusal costs no
  // listing.
  EXPECT_EQ(recorder->listings, 0);
}

TEST_F(RecordInputDeviceProviderTest, WithoutAMicrophoneThereIsNoSystemDefaultToCaptureFrom) {
  // The listing holds no monitors of outputs, so an empty one means no microphone, whatever the
  // server calls its default.
  recorder->devices = {};
  RecordInputDeviceProvider::Options options;
  options.defaultInputId = [] { return Future<std::optional<std::string>>::ready("speakers.monitor"); };
  EXPECT_TRUE(discover(options).empty());
  // Here the recorder was asked, unlike in the case without permission: the result is empty
  // because the listing was.
  EXPECT_EQ(recorder->listings, 1);
}

TEST_F(RecordInputDeviceProviderTest, UnstableNativeIdsKeyByLabelAndBluetoothNamesComeFromTheMap) {
  // The ids differ but count as unstable, so the lower-cased label forms the key. Both "Mic"
  // entries are kept and numbered #1 and #2 rather than merged, and the unique "Studio Mic" gets
  // no number.
  recorder->devices = {{"a", "Mic", false}, {"b", "Mic", false}, {"c", "Studio Mic", false}};
  RecordInputDeviceProvider::Options options;
  options.hasStableNativeId = false;
  // The map is keyed by native id, which still serves to look up a name even when it is too
  // unstable to be the key. It makes "c" a Bluetooth device although the recorder did not mark it
  // as one.
  options.bluetoothNames = [] { return Future<std::map<std::string, std::string>>::ready({{"c", "Trail Buds"}}); };
  Targets ts = discover(options);
  ASSERT_EQ(ts.size(), 4u);
  EXPECT_EQ(ts[1]->key(), "input:name:mic#1");
  EXPECT_EQ(ts[2]->key(), "input:name:mic#2");
  EXPECT_EQ(ts[3]->key(), "input:name:studio mic");
  EXPECT_TRUE(asEndpoint(ts[3])->isBluetooth()) << "named in the Bluetooth map";
  EXPECT_EQ(ts[3]->deviceNames(), (std::vector<std::string>{"Trail Buds"}));
}

TEST_F(RecordInputDeviceProviderTest, DisposeReleasesTheRecorderOnceAndRefusesDiscovery) {
  auto provider = RecordInputDeviceProvider::create(recorder, {});
  // Disposed twice before the loop runs, yet the recorder may be released just once.
  provider->dispose();
  provider->dispose();
  loop.run_until_idle();
  EXPECT_EQ(recorder->disposes, 1);
  // Like the catalog, the provider throws from the call when it is used after disposal.
  EXPECT_THROW(provider->discover(true, true), StateError);
}

}  // namespace audio_device_catalog_test
}  // namespace zorva::audio
