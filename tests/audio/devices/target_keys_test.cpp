// Spans target_keys.cpp, bluetooth_devices.cpp and standard_audio_device.cpp.
// Device target keys: batch derivation, label normalisation, stability read back from keys,
// the standard-name rule and Bluetooth names from platform labels.
#include "audio/devices/target_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "audio/devices/bluetooth_devices.h"
#include "audio/devices/standard_audio_device.h"

namespace zorva::audio {
namespace target_keys_test {

using S = EndpointIdStability;

// Without a native id the key can come only from the label, so these sources end up as session or
// ephemeral.
AudioTargetIdentitySource named(AudioRole role, std::string label) { return {role, std::move(label), {}, false}; }

// Passing false for stable keeps the id but marks it as one that must not be used for the key.
AudioTargetIdentitySource identified(AudioRole role, std::string label, std::string nativeId, bool stable = true) {
  return {role, std::move(label), std::move(nativeId), stable};
}

// Gives a batch in the order of the labels, which matters because duplicates are numbered in that
// order.
std::vector<AudioTargetIdentitySource> inputs(std::vector<std::string> labels) {
  std::vector<AudioTargetIdentitySource> out;
  for (auto& label : labels) out.push_back(named(AudioRole::input, std::move(label)));
  return out;
}

TEST(DeriveAudioTargetIdentities, Batches) {
  const AudioRole in = AudioRole::input;
  const AudioRole out = AudioRole::output;
  // Expected identities stand in the order of the sources, one for each.
  struct Case {
    const char* name;
    std::vector<AudioTargetIdentitySource> sources;
    std::vector<AudioTargetIdentity> expected;
  };
  // A usable native id wins and gives a durable key. The rest go by normalised label: a label that
  // occurs once is session, a repeated one is numbered and ephemeral, and a blank one is always
  // numbered under "unnamed". In the colliding row, "Mic" twice gives mic#1 and mic#2, while the
  // label "Mic#2" occurs once and keeps its own text, so two sources share input:name:mic#2 with
  // different stabilities. With "Mic #2" the blank keeps them apart.
  const std::vector<Case> cases = {
      {"native id trimmed and lower-cased",
       {identified(in, "Built-in", " BuiltInMicrophoneDevice ")},
       {{"input:id:builtinmicrophonedevice", S::durable}}},
      {"duplicate labels numbered in list order",
       {named(out, "USB Audio"), named(out, "USB Audio")},
       {{"output:name:usb audio#1", S::ephemeral}, {"output:name:usb audio#2", S::ephemeral}}},
      {"inner white space collapsed", {named(out, "Desk  Speakers")}, {{"output:name:desk speakers", S::session}}},
      {"labels equal after normalising are duplicates",
       {named(out, "Desk Speakers"), named(out, " desk  speakers"), named(out, "DESK\tSPEAKERS\n")},
       {{"output:name:desk speakers#1", S::ephemeral},
        {"output:name:desk speakers#2", S::ephemeral},
        {"output:name:desk speakers#3", S::ephemeral}}},
      {"a numbered label beside a duplicate",
       inputs({"Mic", "Mic", "Mic #2"}),
       {{"input:name:mic#1", S::ephemeral}, {"input:name:mic#2", S::ephemeral}, {"input:name:mic #2", S::session}}},
      {"keys may collide within a batch",
       inputs({"Mic", "Mic", "Mic#2"}),
       {{"input:name:mic#1", S::ephemeral}, {"input:name:mic#2", S::ephemeral}, {"input:name:mic#2", S::session}}},
      {"one unnamed source is still numbered", inputs({"  "}), {{"input:unnamed#1", S::ephemeral}}},
      {"unnamed sources numbered among themselves",
       inputs({"", "Mic", "\t", "Mic"}),
       {{"input:unnamed#1", S::ephemeral},
        {"input:name:mic#1", S::ephemeral},
        {"input:unnamed#2", S::ephemeral},
        {"input:name:mic#2", S::ephemeral}}},
      {"native ids differing in case and blanks collide",
       {identified(in, "A", "Dev-1"), identified(in, "B", "  dev-1\t")},
       {{"input:id:dev-1", S::durable}, {"input:id:dev-1", S::durable}}},
      {"an untrusted native id is ignored",
       {identified(out, "Speakers", "abc", false)},
       {{"output:name:speakers", S::session}}},
      {"a blank native id is ignored", {identified(in, "Mic", " \u00a0", true)}, {{"input:name:mic", S::session}}},
      {"identified devices do not make a label a duplicate",
       {identified(in, "Mic", "x"), named(in, "Mic")},
       {{"input:id:x", S::durable}, {"input:name:mic", S::session}}},
      {"a unique label holding # is session", inputs({"Mic #2"}), {{"input:name:mic #2", S::session}}},
      {"Unicode white space and case mapping",
       inputs({"\u2003\u00c9COUTEURS\u3000USB\u00a0\u00a0Pro\u2028"}),
       {{"input:name:\u00e9couteurs usb pro", S::session}}},
      {"full lower-casing may lengthen a label",
       inputs({"\u0130STANBUL"}),
       {{"input:name:i\u0307stanbul", S::session}}},
      {"empty batch", {}, {}},
  };
  // The comparison covers key, stability and order, and an empty batch must give an empty result.
  for (const auto& c : cases) {
    EXPECT_EQ(deriveAudioTargetIdentities(c.sources), c.expected) << c.name;
  }
}

TEST(AudioTargetKeys, NormaliseLabelAndDurableKey) {
  EXPECT_EQ(normalizeAudioTargetLabel("  Desk \t\n Speakers  "), "desk speakers");
  // White space alone normalises to nothing. That is what makes a label count as unnamed and a
  // native id count as blank.
  EXPECT_EQ(normalizeAudioTargetLabel("\u00a0\u2009"), "");
  // Lower-casing depends on the place in the word: a capital sigma at the end becomes the final
  // form, which mapping one character at a time would miss.
  EXPECT_EQ(normalizeAudioTargetLabel("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");  // final sigma
  // Native ids go through trimming and lower-casing as labels do, so the same id in another case
  // yields the same key.
  EXPECT_EQ(durableAudioTargetKey(" ABC ", AudioRole::output), "output:id:abc");
  EXPECT_EQ(durableAudioTargetKey("\u00c4", AudioRole::input), "input:id:\u00e4");
}

// The key text is all there is to go by, and whatever is not recognised counts as ephemeral, the
// weakest promise. The second segment is compared whole, so "input:id" is durable but
// "input:identity:x" is not. A "#" matters only in name keys: "with#hash" after "id:" stays
// durable.
TEST(AudioTargetKeys, StabilityReadBackFromKey) {
  const std::vector<std::pair<std::string, S>> cases = {
      {"input:id:builtinmic", S::durable},
      {"output:id:with#hash", S::durable},
      {"input:id", S::durable},
      {"output:name:desk speakers", S::session},
      {"output:name:usb audio#2", S::ephemeral},
      {"input:name:mic #2", S::ephemeral},  // derived as session, read back as ephemeral
      {"input:unnamed#1", S::ephemeral},
      {"route:default", S::ephemeral},
      {"route:input:default", S::ephemeral},
      {"nocolon", S::ephemeral},
      {"", S::ephemeral},
      {"input:", S::ephemeral},
      {"input:identity:x", S::ephemeral},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(endpointIdStabilityOfKey(key), expected) << key;
}

// The round trip holds for these labels because none contains "#". A unique label that does
// contain one is derived as session but reads back as ephemeral.
TEST(AudioTargetKeys, DerivedDurableAndSessionKeysReadBackTheirStability) {
  // Covers every kind of key: a durable id with an empty label, one session label, a pair equal
  // after lower-casing, and an unnamed source. The first empty label has an id, so it takes no
  // number from the unnamed one.
  const auto identities = deriveAudioTargetIdentities({identified(AudioRole::input, "", "ID"),
                                                       named(AudioRole::input, "Solo"), named(AudioRole::input, "Twin"),
                                                       named(AudioRole::input, "twin"), named(AudioRole::input, "")});
  for (const auto& identity : identities) {
    EXPECT_EQ(endpointIdStabilityOfKey(identity.key), identity.idStability) << identity.key;
  }
}

// Random batches over a small alphabet that makes equal labels, case and white-space variants,
// "#", empty labels and native ids likely.
TEST(DeriveAudioTargetIdentities, AlignedWithBatchAndUniqueLabelsKeepTheirSessionKey) {
  const std::vector<std::string> pieces = {"Mic", "mic",    "MIC",    " ",    "\t", "\u00a0",
                                           "#2",  "\u00c9", "\u0130", "Desk", ""};
  // "A" and " a " normalise to the same id and so produce equal durable keys, while the last two
  // are blank and must be ignored.
  const std::vector<std::string> ids = {"A", " a ", "b", "", "  "};
  // A fixed seed makes a failing round repeat. The distribution's results are left to the standard
  // library, so another library may produce other batches.
  std::mt19937 rng(20261216);
  // Returns 0 to n - 1. Zero must not be passed, since n - 1 would wrap round to the largest
  // value.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 500; ++round) {
    std::vector<AudioTargetIdentitySource> batch;
    // Between 0 and 7 sources, so empty batches occur too.
    const std::size_t size = pick(8);
    for (std::size_t i = 0; i < size; ++i) {
      AudioTargetIdentitySource source;
      source.role = pick(2) == 0 ? AudioRole::input : AudioRole::output;
      // The loop count is drawn once, giving 0 to 3 pieces; labels may thus be empty or made of
      // blanks only.
      for (std::size_t p = pick(4); p > 0; --p) source.label += pieces[pick(pieces.size())];
      if (pick(3) == 0) source.nativeId = ids[pick(ids.size())];
      // Drawn independently of the id, so a stable flag without an id and an id without the flag
      // both turn up. Neither may produce a durable key.
      source.hasStableNativeId = pick(2) == 0;
      batch.push_back(std::move(source));
    }
    const auto identities = deriveAudioTargetIdentities(batch);
    // Must stop the test on a mismatch, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(identities.size(), batch.size());

    // Model: count each normalised label among the sources without a usable native id.
    auto usableId = [](const AudioTargetIdentitySource& s) {
      // The presence check has to come before the dereference. The id is normalised first, so one
      // made only of blanks is not usable.
      return s.hasStableNativeId && s.nativeId && !normalizeAudioTargetLabel(*s.nativeId).empty();
    };
    // Counted by label alone, without the role: an input "Mic" and an output "mic" make two, and
    // both are then expected to be ephemeral.
    std::map<std::string, int> counts;
    for (const auto& s : batch) {
      if (!usableId(s)) ++counts[normalizeAudioTargetLabel(s.label)];
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const auto& s = batch[i];
      const auto& id = identities[i];
      const std::string role = s.role == AudioRole::input ? "input:" : "output:";
      // Searching from position 0 only makes this a prefix test. It holds for durable, named and
      // unnamed keys alike.
      EXPECT_EQ(id.key.rfind(role, 0), 0u) << id.key;
      if (usableId(s)) {
        // Two sources with the same usable id are both expected to get this same identity; durable
        // keys are never numbered.
        EXPECT_EQ(id, (AudioTargetIdentity{durableAudioTargetKey(*s.nativeId, s.role), S::durable}));
        continue;
      }
      const std::string label = normalizeAudioTargetLabel(s.label);
      if (!label.empty() && counts[label] == 1) {
        EXPECT_EQ(id, (AudioTargetIdentity{role + "name:" + label, S::session})) << "round " << round;
        // The same device alone in a batch gets the same key.
        EXPECT_EQ(deriveAudioTargetIdentities({s}).front(), id);
      } else {
        // Reached by repeated and by empty labels. Only the stability is checked here; the exact
        // numbers are pinned by the table in Batches.
        EXPECT_EQ(id.idStability, S::ephemeral) << id.key;
      }
    }
  }
}

// A name is judged after a reduction that drops some characters and lower-cases the rest, and one
// with nothing left is not standard. That is why "---" and the purely Cyrillic name fail, while
// the Cyrillic name followed by "2" passes: the digit survives.
TEST(StandardAudioDevice, Names) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Built-in Microphone", true},
      {"USB Audio CODEC", true},
      {"Jabra Speak 510", true},
      {"BlackHole 2ch", false},
      {"Aggregate Device", false},
      {"ZoomAudioDevice", false},
      {"Multi-Output Device", false},
      {"CABLE Input (VB-Audio Virtual Cable)", false},
      {"Voicemeeter Out B1", false},
      {"OBS-Audio", false},
      {"Microsoft Teams Audio", false},
      {"Background Music", false},
      {"Monitor of Loopback", false},
      {"eqMac", false},
      {"CADefaultDeviceAggregate-1", false},
      {"Sound\u00adflower (2ch)", false},  // soft hyphen dropped by the reduction
      {"\u212Aitchen", true},              // Kelvin sign lower-cases to k
      {"---", false},
      {"", false},
      {"\u041c\u0438\u043a\u0440\u043e\u0444\u043e\u043d", false},  // only Cyrillic letters
      {"\u041c\u0438\u043a 2", true},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(isStandardAudioDeviceName(name), expected) << name;
}

// An endpoint must pass two tests: its own non-standard flag must be off and its label must pass
// the name rule. "Desk Speakers" fails by the flag alone, "BlackHole 16ch" by the name alone.
// Routes skip both.
TEST(StandardAudioDevice, Targets) {
  auto endpoint = [](std::string label, bool nonStandard) {
    AudioTargetFields f;
    f.key = "input:name:x";
    f.label = std::move(label);
    return std::make_shared<const AudioEndpoint>(f, S::session, std::set<AudioProfile>{}, nonStandard);
  };
  EXPECT_TRUE(isStandardAudioDevice(*AudioRoute::outputSystemDefault(false)));
  EXPECT_TRUE(isStandardAudioDevice(*AudioRoute::inputSystemDefault()));
  EXPECT_TRUE(isStandardAudioDevice(*endpoint("Desk Speakers", false)));
  EXPECT_FALSE(isStandardAudioDevice(*endpoint("Desk Speakers", true)));
  EXPECT_FALSE(isStandardAudioDevice(*endpoint("BlackHole 16ch", false)));
  // A route is standard whatever its label says.
  AudioTargetFields routeFields;
  routeFields.key = "route:default";
  routeFields.label = "Virtual Route";
  EXPECT_TRUE(isStandardAudioDevice(AudioRoute(routeFields, AudioRouteKind::bluetooth)));
}

// The text is trimmed, reduced to what stands between the first "(" and the last ")", trimmed
// again, and relieved of one suffix. "Headphones ( Trail Buds Stereo )" becomes "Trail Buds
// Stereo" and then "Trail Buds". Brackets that are empty or in the wrong order leave the text as
// it was.
TEST(BluetoothDeviceName, FromLabel) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Headset (Trail Buds Hands-Free AG Audio)", "Trail Buds"},
      {"Trail Buds Stereo", "Trail Buds"},
      {"  Trail Buds  ", "Trail Buds"},
      {"Trail Buds Hands-Free", "Trail Buds"},
      {"Trail Buds HANDSFREE", "Trail Buds"},
      {"Headphones ( Trail Buds Stereo )", "Trail Buds"},
      {"Trail Buds Hands-Free Stereo", "Trail Buds Hands-Free"},  // only the first suffix that ends it
      {"A (B (C) D) E", "B (C) D"},                               // first "(" to last ")"
      {"(Hands-Free)", "Hands-Free"},                             // the suffix needs its leading blank
      {")(", ")("},
      {"Stereo", "Stereo"},     // a suffix longer than the text never matches
      {" Stereo ", "Stereo"},   // trimmed before matching
      {"( Stereo)", "Stereo"},  // the inner text is trimmed first
      {"()", "()"},
      {"", ""},
      {"Trail\u00a0Buds Stereo\u00a0", "Trail\u00a0Buds"},
      {"Trail Buds\u2003Stereo", "Trail Buds\u2003Stereo"},  // the suffix begins with a blank
      {"Kopfh\u00f6rer STEREO", "Kopfh\u00f6rer"},
      {"Stereo Buds Handsfree", "Stereo Buds"},
      {"Buds \u212Aandsfree", "Buds \u212Aandsfree"},  // Kelvin sign is not an h
      {"Bu\u0130ds Stereo", "Bu\u0130ds"},
  };
  // The name keeps its own case and inner blanks; only the suffix match ignores case. The cut must
  // be measured on the original text: in the row with the dotted capital I, full lower-casing
  // makes the UTF-8 text one byte longer, and an offset taken from it would be wrong.
  for (const auto& [label, expected] : cases) EXPECT_EQ(bluetoothDeviceNameFromLabel(label), expected) << label;
}

}  // namespace target_keys_test
}  // namespace zorva::audio
