// Spans preferences_legacy_devices.cpp and transactions_devices.cpp.
// Older forms of the preferred microphone and output: the decision table over a device list,
// and the write-back with the in-memory preference.
#include "app/state/preferences_legacy_devices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/action/transactions_devices.h"
#include "settings_fixture.h"

namespace zorva::app::state::testing {
namespace preferences_legacy_devices_test {

namespace tx = transactions;
using api::audio::AudioRole;
using api::audio::AudioTargetRef;
using api::audio::EndpointIdStability;
using preferences::AudioTargets;

// These keys belong to account u1, so the tests must sign in as u1 or pass that id. The
// microphone's label has a key of its own, which the migration must leave alone.
const std::string kMicKey = "zorva.account.u1.device.speech.microphone";
const std::string kLabelKey = "zorva.account.u1.device.speech.microphone-label";
const std::string kOutputKey = "zorva.account.u1.device.speech.output";

// The stability argument matters most here, since it decides which older forms may match an
// endpoint. The role defaults to input, so output tests have to pass theirs.
AudioTargetRef endpoint(std::string key, std::string native_id, std::string label, EndpointIdStability stability,
                        AudioRole role = AudioRole::input) {
  return zorva::testing::audio_endpoint(std::move(key), std::move(native_id), std::move(label), stability, role);
}

// Built once and returned by reference, so the table rows can keep its address. The last endpoint
// repeats the native id and label of input:usb with an empty key, and a match must give input:usb,
// not the empty key.
const AudioTargets& inputs() {
  static const AudioTargets t = {
      api::audio::default_input_route(),
      endpoint("input:usb", "usb-mic-1", "USB Mic", EndpointIdStability::durable),
      endpoint("input:bt", "bt:22", "Headset", EndpointIdStability::session),
      endpoint("input:tmp", "tmp-3", "Temp", EndpointIdStability::ephemeral),
      endpoint("", "usb-mic-1", "USB Mic", EndpointIdStability::durable),
  };
  return t;
}

// Older microphone values are "default", "id:" with a native id, or "label:" with a label,
// compared without regard to case or outer blanks. A native id matches durable endpoints only. A
// label also matches a session-stable one, but not an ephemeral one.
TEST(LegacyDeviceValues, StoredMicrophoneValuesAgainstADeviceList) {
  // A list with real endpoints of which none is durable. Only against such a list can a stored
  // native id be called unmatchable.
  const AudioTargets unstable = {endpoint("input:bt", "bt:22", "Headset", EndpointIdStability::session),
                                 endpoint("input:tmp", "tmp-3", "Temp", EndpointIdStability::ephemeral)};
  const AudioTargets routes_only = {api::audio::default_input_route()};
  struct Row {
    const char* name;
    Value stored;
    // A null pointer stands for the empty list.
    const AudioTargets* targets;
    Value key;
    bool unmatchable;
  };
  // "  ID:USB-MIC-1 " is trimmed and lowered to "id:usb-mic-1", whose native id belongs to the
  // durable input:usb. "id:usb-mic-1" is unmatchable against the unstable list, but not against an
  // empty list or one with routes only. A label that matches nothing is not unmatchable in either
  // list.
  const std::vector<Row> rows = {
      {"native id in capitals with blanks", "  ID:USB-MIC-1 ", &inputs(), "input:usb", false},
      {"default", "default", &inputs(), "route:input:default", false},
      {"label in other case, session id", "label:HEADSET", &inputs(), "input:bt", false},
      {"native id of a session-stable device", "id:bt:22", &inputs(), Value(), false},
      {"label of an ephemeral device", "label:temp", &inputs(), Value(), false},
      {"label that matches nothing", "label:nothing", &inputs(), Value(), false},
      {"label that matches nothing, unstable list", "label:nothing", &unstable, Value(), false},
      {"already a target key", "input:usb", &inputs(), Value(), false},
      {"native id, no durable endpoint", "id:usb-mic-1", &unstable, Value(), true},
      {"native id, empty list", "id:usb-mic-1", nullptr, Value(), false},
      {"native id, routes only", "id:usb-mic-1", &routes_only, Value(), false},
      {"missing", Value(), &inputs(), Value(), false},
      {"blank", "   ", &unstable, Value(), false},
  };
  // Declared outside the loop so that the reference taken in each pass has a list to bind to.
  const AudioTargets none;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const AudioTargets& targets = row.targets ? *row.targets : none;
    EXPECT_EQ(preferences::legacy_input_target_key(row.stored, targets), row.key);
    EXPECT_EQ(preferences::is_unmatchable_legacy_input(row.stored, targets), row.unmatchable);
  }
}

// Older output values carry no prefix: the whole text is the native id. Text starting with
// "output:" or "route:", in any case, is already a target key and so not legacy.
TEST(LegacyDeviceValues, StoredOutputValuesAgainstADeviceList) {
  const AudioTargets outputs = {
      endpoint("output:hdmi", "hdmi-1", "HDMI", EndpointIdStability::durable, AudioRole::output),
      endpoint("output:hdmi-copy", "hdmi-1", "HDMI", EndpointIdStability::durable, AudioRole::output),
      endpoint("output:bt", "bt:7", "Phones", EndpointIdStability::session, AudioRole::output)};
  // Only the session-stable endpoint is left, which makes "bt:7" unmatchable. Beside the durable
  // HDMI endpoints the same value merely finds no key.
  const AudioTargets unstable = {outputs[2]};
  struct Row {
    Value stored;
    const AudioTargets* targets;
    bool legacy;
    Value key;
    bool unmatchable;
  };
  // " HDMI-1 " is trimmed and lowered to "hdmi-1", which two durable endpoints share, and the
  // earlier one in the list wins.
  const std::vector<Row> rows = {
      {"Output:HDMI", &outputs, false, Value(), false},
      {"ROUTE:output:default", &unstable, false, Value(), false},
      {Value(), &outputs, false, Value(), false},
      {" HDMI-1 ", &outputs, true, "output:hdmi", false},  // the first of two that qualify
      {"bt:7", &outputs, true, Value(), false},
      {"bt:7", &unstable, true, Value(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(edn::print(row.stored));
    EXPECT_EQ(preferences::is_legacy_output_value(row.stored), row.legacy);
    EXPECT_EQ(preferences::legacy_output_target_key(row.stored, *row.targets), row.key);
    EXPECT_EQ(preferences::is_unmatchable_legacy_output(row.stored, *row.targets), row.unmatchable);
  }
}

TEST(LegacyDeviceValues, FieldsReadAsAbsentWhenMissingOrUnknown) {
  // One field is missing and the other is blank. Both must read as nil, so that neither can match
  // a stored value.
  const AudioTargetRef bare =
      zorva::testing::audio_endpoint("input:y", std::nullopt, " ", EndpointIdStability::durable);
  EXPECT_EQ(preferences::legacy_target_field(*bare, "native-id"_kw), Value());
  EXPECT_EQ(preferences::legacy_target_field(*bare, "label"_kw), Value());
  // Fields go through the same trimming and lowering as stored values. The accented capital has to
  // be lowered too, which a conversion limited to ASCII would not do.
  const AudioTargetRef t = endpoint("input:x", " Ünïcödé ", " Mic ", EndpointIdStability::durable);
  EXPECT_EQ(preferences::legacy_target_field(*t, "native-id"_kw), Value("ünïcödé"));
  EXPECT_EQ(preferences::legacy_target_field(*t, "label"_kw), Value("mic"));
  // The key is a real part of the target but not a field for matching, so asking for it gives nil.
  EXPECT_EQ(preferences::legacy_target_field(*t, "key"_kw), Value());
  EXPECT_EQ(preferences::normalized_legacy_value(" \t "), Value());
  EXPECT_EQ(preferences::normalized_legacy_value("ID:Äb"), Value("id:äb"));
}

using LegacyDeviceMigration = SettingsTest;

// Migration has to change two places together: the stored preference and the one the microphone
// holds in memory.
TEST_F(LegacyDeviceMigration, AMicrophoneStoredByNativeIdBecomesTheTargetKeyWithoutALabel) {
  sign_in("u1");
  store_->set_string(kMicKey, "  ID:USB-MIC-1 ");
  store_->set_string(kLabelKey, "Old label");
  // The value in memory differs from the stored one by a single blank and must still be recognised
  // and replaced.
  microphone_->set_preferred_target_key(" ID:USB-MIC-1 ", "Old label");

  EXPECT_EQ(run<Value>(tx::migrate_microphone_device(inputs())), edn(R"({:target-key "input:usb"})"));
  EXPECT_EQ(store_->get_string(kMicKey), "input:usb");
  EXPECT_EQ(store_->get_string(kLabelKey), "Old label") << "the label key is never touched";
  EXPECT_EQ(microphone_->preferred.key, Value("input:usb"));
  // The label in memory is dropped along with the old key, while the stored label stays.
  EXPECT_EQ(microphone_->preferred.label, Value());
}

// The two results mean different things: plain nil says nothing was changed, and a map with a nil
// :target-key says the stored value was removed.
TEST_F(LegacyDeviceMigration, AnUnmatchableNativeIdIsRemovedAndAWaitingOneIsLeftAlone) {
  sign_in("u1");
  const AudioTargets unstable = {endpoint("input:bt", "bt:22", "Headset", EndpointIdStability::session)};
  store_->set_string(kMicKey, "id:usb-mic-1");
  microphone_->set_preferred_target_key("id:usb-mic-1", Value());

  // With no devices listed, the wanted one may still appear, so the store and the memory both keep
  // the old value.
  EXPECT_EQ(run<Value>(tx::migrate_microphone_device({})), Value()) << "an empty list tells nothing";
  EXPECT_EQ(store_->get_string(kMicKey), "id:usb-mic-1");
  EXPECT_EQ(microphone_->preferred.key, Value("id:usb-mic-1"));

  // Now there is an endpoint but none with a durable id, so the native id is given up.
  EXPECT_EQ(run<Value>(tx::migrate_microphone_device(unstable)), edn("{:target-key nil}"));
  EXPECT_FALSE(store_->contains(kMicKey));
  EXPECT_EQ(microphone_->preferred.key, Value()) << "the in-memory preference is cleared";
}

// No sign-in is needed here, because the output migration gets the user id as an argument.
TEST_F(LegacyDeviceMigration, AnOutputStoredByNativeIdIsRewrittenMadePreferredAndApplied) {
  store_->set_string(kOutputKey, "HDMI-1");
  const AudioTargets outputs = {
      endpoint("output:hdmi", "hdmi-1", "HDMI", EndpointIdStability::durable, AudioRole::output)};

  EXPECT_EQ(run<Value>(tx::migrate_output_device("u1", outputs)), edn(R"({:target-key "output:hdmi"})"));
  EXPECT_EQ(store_->get_string(kOutputKey), "output:hdmi");
  // The new key is also handed to the output once, so the device is switched as well as stored.
  EXPECT_EQ(output_->applied, std::vector<std::optional<std::string>>{"output:hdmi"});

  // A route is already in the current form, so the migration returns nil. The list of applied keys
  // still holds the one entry from before.
  store_->set_string(kOutputKey, "route:output:default");
  EXPECT_EQ(run<Value>(tx::migrate_output_device("u1", outputs)), Value());
  EXPECT_EQ(output_->applied.size(), 1u) << "nothing to migrate, nothing applied";
}

TEST_F(LegacyDeviceMigration, WithoutASignedInUserNothingIsReadOrWritten) {
  store_->set_string(kMicKey, "id:usb-mic-1");
  // With the store out of its slot too, both migrations must still complete with nil and touch
  // neither device.
  preferences::store_slot().install(nullptr);
  EXPECT_EQ(run<Value>(tx::migrate_microphone_device(inputs())), Value());
  EXPECT_EQ(run<Value>(tx::migrate_output_device(Value(), inputs())), Value());
  EXPECT_TRUE(microphone_->preferred_calls.empty());
  EXPECT_TRUE(output_->applied.empty());
}

}  // namespace preferences_legacy_devices_test
}  // namespace zorva::app::state::testing
