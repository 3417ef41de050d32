// Spans transactions_devices.cpp, preferences.cpp and preferences_legacy_devices.cpp.
// Speech device settings and the recognition provider: defaults and clamps, the provider's move
// from the older per-user key, the account's microphone and output, and their restore.
#include "app/action/transactions_devices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../state/settings_fixture.h"
#include "app/state/preferences.h"
#include "app/state/preferences_legacy_devices.h"
#include "app/state/signals.h"
#include "core/error.h"

namespace zorva::app::state::testing {
namespace transactions_devices_test {

namespace tx = transactions;
using api::audio::AudioRole;
using api::audio::AudioTargetRef;
using api::audio::EndpointIdStability;

// Checks how speech device settings travel between the preferences store, the UI state and the
// fake microphone and output. Persisting writes the store and updates the live side; restoring
// reads the store and pushes its values out. Language, sensitivity and provider have one key per
// device, while the microphone, its label and the output sit under keys that carry the user id,
// like the three here. run drives an asynchronous operation to its end and returns its value or
// raises its error.
const std::string kMicKey = "zorva.account.u1.device.speech.microphone";
const std::string kLabelKey = "zorva.account.u1.device.speech.microphone-label";
const std::string kOutputKey = "zorva.account.u1.device.speech.output";

// The key and the native id are separate because the migration test has to find a stored native
// id, hdmi-1, again under the key output:hdmi.
AudioTargetRef output_target(std::string key, std::string native_id, EndpointIdStability stability) {
  return zorva::testing::audio_endpoint(std::move(key), std::move(native_id), "Speakers", stability, AudioRole::output);
}

using DeviceSettings = SettingsTest;

TEST_F(DeviceSettings, StartUpWithNothingStoredGivesTheDefaultsAndClearsThePreferredDevices) {
  // These three values must not survive. With nothing stored, a restore has to clear both devices
  // and replace the language, not leave them alone.
  microphone_->set_preferred_target_key("input:old", "Old");
  output_->setPreferredOutputTargetKey("output:old");
  set_ui("ui/speech-language"_kw, "fr");

  Value result = run<Value>(tx::restore_device_speech_settings());

  EXPECT_EQ(result, edn(R"({:output-target-key nil :microphone-target-key nil
                            :speech-language "en" :microphone-sensitivity-db -5.0})"));
  EXPECT_EQ(ui("ui/speech-language"), Value("en"));
  EXPECT_EQ(ui("ui/microphone-sensitivity-db"), Value(-5.0));
  EXPECT_EQ(microphone_->gains, std::vector<double>{-5.0});
  EXPECT_TRUE(microphone_->preferred.key.is_nil());
  EXPECT_EQ(output_->preferred, std::nullopt);
  EXPECT_TRUE(store_->keys().empty()) << "a restore writes nothing";
}

// The restore does not correct what it shows: -70.0 stays in the UI state and only the gain is
// clamped, to -50.0. The setter differs, as it clamps before it shows the value.
TEST_F(DeviceSettings, StartUpShowsStoredValuesAsLoadedAndGivesTheMicrophoneAClampedGain) {
  store_->set_string(preferences::kSpeechLanguageKey, "");
  store_->set_double(preferences::kSensitivityKey, -70.0);

  run<Value>(tx::restore_device_speech_settings());

  EXPECT_EQ(ui("ui/speech-language"), Value("")) << "a stored empty language stays empty";
  EXPECT_EQ(ui("ui/microphone-sensitivity-db"), Value(-70.0));
  EXPECT_EQ(microphone_->gains, std::vector<double>{-50.0});
}

TEST_F(DeviceSettings, SensitivityAndInputLevelAreClampedAndAbsentMeansTheDefault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    Value given;
    double sensitivity;
    double level;
  };
  // Sensitivity is held between -50.0 and 0.0 and the level between 0.0 and 1.0, so 10 gives 0.0
  // and 1.0, and 0.4 gives 0.0 and 0.4. Nil, false and NaN count as absent and give -5.0 and 0.0,
  // while a plain 0 is a real value. A string is neither and throws.
  const std::vector<Row> rows = {
      {10, 0.0, 1.0},  {-80, -50.0, 0.0}, {Value(), -5.0, 0.0}, {false, -5.0, 0.0}, {-12.5, -12.5, 0.0},
      {1.7, 0.0, 1.0}, {-0.2, -0.2, 0.0}, {0.4, 0.0, 0.4},      {nan, -5.0, 0.0},   {0, 0.0, 0.0},
  };
  Ref<Cell> level = signals::microphone_input_level();
  std::vector<Value> seen;
  // Neighbouring rows repeat a level, such as the 0.0 for -80, nil, false and -12.5, so the final
  // count also shows that an unchanged value still notifies. The callback refers to the local
  // seen, so the watch must go before seen does.
  level->add_watch("test"_kw, [&](const Value&, const Value&, const Value& v) { seen.push_back(v); });
  for (const Row& row : rows) {
    SCOPED_TRACE(edn::print(row.given));
    EXPECT_EQ(tx::set_microphone_sensitivity(row.given), row.sensitivity);
    EXPECT_EQ(ui("ui/microphone-sensitivity-db"), Value(row.sensitivity));
    EXPECT_EQ(microphone_->gains.back(), row.sensitivity);
    EXPECT_EQ(signals::set_microphone_input_level(row.given), row.level);
    EXPECT_EQ(level->value(), Value(row.level));
  }
  level->remove_watch("test"_kw);
  EXPECT_EQ(seen.size(), rows.size()) << "every write notifies the watches";
  EXPECT_THROW(tx::set_microphone_sensitivity("loud"), TypeError);
  EXPECT_THROW(signals::set_microphone_input_level("loud"), TypeError);
}

TEST_F(DeviceSettings, PersistedSensitivityLanguageAndProviderAreStoredInTheirForms) {
  // The clamp comes before the write, so the store receives -50.0 and not the -80 given.
  EXPECT_EQ(run<double>(tx::persist_microphone_sensitivity(-80)), -50.0);
  EXPECT_EQ(store_->get_double(preferences::kSensitivityKey), -50.0);

  EXPECT_EQ(run<Value>(tx::persist_speech_language("de")), Value("de"));
  EXPECT_EQ(store_->get_string(preferences::kSpeechLanguageKey), "de");
  EXPECT_EQ(ui("ui/speech-language"), Value("de"));

  EXPECT_EQ(run<Value>(tx::persist_asr_provider("local"_kw)), "auto"_kw);
  EXPECT_EQ(store_->get_string(preferences::kAsrProviderKey), "auto");
  EXPECT_EQ(ui("ui/asr-provider"), "auto"_kw);
  EXPECT_EQ(run<Value>(tx::persist_asr_provider("backend"_kw)), "backend"_kw);
  EXPECT_EQ(store_->get_string(preferences::kAsrProviderKey), "backend");
  EXPECT_EQ(ui("ui/asr-provider"), "backend"_kw);
  EXPECT_EQ(run<Value>(tx::persist_asr_provider("backend")), "auto"_kw) << "only the keyword means :backend";
}

TEST_F(DeviceSettings, TheProviderMovesFromTheOlderPerUserKeyOnlyWhileTheDeviceKeyIsMissing) {
  const std::string legacy = "zorva.asr.u1.provider";
  EXPECT_EQ(preferences::legacy_asr_provider_key("u1"), legacy);
  struct Row {
    const char* name;
    std::optional<std::string> device;
    std::optional<std::string> older;
    Value user;
    Value result;
    std::optional<std::string> device_after;
  };
  // The older value is copied as it stands and judged only when read. Backend keeps its capital in
  // the device key yet gives :auto, because only the exact lower-case backend means :backend. Even
  // an empty string is copied. With neither key stored, nothing is written.
  const std::vector<Row> rows = {
      {"older backend", std::nullopt, "backend", "u1", "backend"_kw, "backend"},
      {"older with a capital", std::nullopt, "Backend", "u1", "auto"_kw, "Backend"},
      {"older empty", std::nullopt, "", "u1", "auto"_kw, ""},
      {"both missing", std::nullopt, std::nullopt, "u1", "auto"_kw, std::nullopt},
      {"device wins", "auto", "backend", "u1", "auto"_kw, "auto"},
      {"device backend", "backend", std::nullopt, "u1", "backend"_kw, "backend"},
      {"no user", std::nullopt, "backend", Value(), "auto"_kw, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new store for each row keeps a device key copied in one row from winning in the next.
    store_ = std::make_shared<platform::MemoryPreferences>();
    preferences::store_slot().install(store_);
    if (row.device) store_->set_string(preferences::kAsrProviderKey, *row.device);
    // Without a user, the older value is planted under the key that an empty id would give, so the
    // row fails if a nil user is turned into that key and read.
    if (row.older) store_->set_string(row.user.is_nil() ? "zorva.asr..provider" : legacy, *row.older);

    EXPECT_EQ(run<Value>(tx::restore_asr_provider(row.user)), row.result);
    EXPECT_EQ(ui("ui/asr-provider"), row.result);
    EXPECT_EQ(store_->get_string(preferences::kAsrProviderKey), row.device_after);
    if (row.older && !row.user.is_nil()) {
      EXPECT_EQ(store_->get_string(legacy), row.older) << "the older key stays";
    }
  }
}

TEST_F(DeviceSettings, TheAccountMicrophoneAndItsLabelAreStoredForgottenAndFollowedUp) {
  sign_in("u1");
  run<Value>(tx::persist_microphone_device("input:usb", "USB Mic", true));
  EXPECT_EQ(store_->get_string(kMicKey), "input:usb");
  EXPECT_EQ(store_->get_string(kLabelKey), "USB Mic");
  EXPECT_EQ(microphone_->preferred.key, Value("input:usb"));

  // A label follow-up for another key, or with the label already known, changes nothing.
  run<void>(preferences::save_microphone_label("u1", "input:other", "Other"));
  const AudioTargetRef same =
      zorva::testing::audio_endpoint(" input:usb ", "usb-mic-1", "USB Mic", EndpointIdStability::durable);
  run<void>(tx::remember_microphone_label(same));
  EXPECT_EQ(store_->get_string(kLabelKey), "USB Mic");
  EXPECT_EQ(microphone_->preferred_calls.size(), 1u);

  // The padded key still matches the preferred input:usb, and the label is trimmed before it is
  // stored and passed to the microphone.
  const AudioTargetRef renamed =
      zorva::testing::audio_endpoint(" input:usb ", "usb-mic-1", "  USB Mic (rear) ", EndpointIdStability::durable);
  run<void>(tx::remember_microphone_label(renamed));
  EXPECT_EQ(store_->get_string(kLabelKey), "USB Mic (rear)");
  EXPECT_EQ(microphone_->preferred.label, Value("USB Mic (rear)"));

  const AudioTargetRef not_preferred =
      zorva::testing::audio_endpoint("input:other", "usb-mic-1", "Elsewhere", EndpointIdStability::durable);
  run<void>(tx::remember_microphone_label(not_preferred));
  EXPECT_EQ(store_->get_string(kLabelKey), "USB Mic (rear)");

  run<void>(preferences::save_microphone_device("u1", "input:usb", ""));
  EXPECT_EQ(store_->get_string(kMicKey), "input:usb");
  EXPECT_FALSE(store_->contains(kLabelKey)) << "an empty label removes the stored one";

  // Puts the label back, since the step above removed it and its absence below would otherwise
  // prove nothing.
  store_->set_string(kLabelKey, "USB Mic");
  EXPECT_EQ(run<Value>(tx::persist_microphone_device("input:usb", "USB Mic", false)), Value("input:usb"));
  EXPECT_FALSE(store_->contains(kMicKey));
  EXPECT_FALSE(store_->contains(kLabelKey));
  EXPECT_EQ(microphone_->preferred.key, Value("input:usb")) << "the in-memory choice stands until the next restore";
}

TEST_F(DeviceSettings, WithoutAUserTheAccountKeysAreNeitherReadNorWritten) {
  preferences::store_slot().install(nullptr);  // any use of the store would fail the operation
  // Nil and the empty string both count as no user, and both are tried below. Loading then gives
  // nil devices and false flags, and saving does nothing.
  EXPECT_EQ(run<Value>(preferences::load_account_speech_device_settings(Value())),
            edn(R"({:output-target-key nil :microphone-target-key nil :microphone-target-label nil
                    :show-all-microphone-devices? false :show-all-output-devices? false})"));
  run<void>(preferences::save_microphone_device("", "input:usb", "USB"));
  run<void>(preferences::save_output_device(Value(), "output:x"));
  run<void>(preferences::save_show_all_audio_devices("", true, true));
  run<void>(preferences::save_microphone_label(Value(), "input:usb", "USB"));
  EXPECT_EQ(run<Value>(preferences::migrate_output_device_preference(Value(), {})), Value());
  // This is the control for the calls above: these settings belong to the device and need no user,
  // so the call does reach for the store and fails.
  EXPECT_THROW(run<Value>(preferences::load_device_speech_settings()), Error);
}

TEST_F(DeviceSettings, ShowAllFlagsAreStoredPerListAndReadBack) {
  run<void>(preferences::save_show_all_audio_devices("u1", true, true));
  run<void>(preferences::save_show_all_audio_devices("u1", "yes", "yes"));
  Value settings = run<Value>(preferences::load_account_speech_device_settings("u1"));
  EXPECT_EQ(settings.get("show-all-microphone-devices?"_kw), Value(true));
  EXPECT_EQ(settings.get("show-all-output-devices?"_kw), Value(false))
      << "only true means true, and only for the microphone";
  EXPECT_EQ(store_->get_bool("zorva.account.u1.device.speech.show-all-output-devices"), false);
  // Only the keyword's name goes into the key; its namespace, ns here, is dropped.
  EXPECT_EQ(preferences::account_speech_device_key("u1", "ns/microphone"_kw), kMicKey);
}

TEST_F(DeviceSettings, AnOutputThatCannotBeSelectedRaisesAndStoresNothing) {
  sign_in("u1");
  store_->set_string(kOutputKey, "output:old");
  // This is the only output that can be selected. The selection of output:gone must fail before
  // the store is touched, or output:old would be lost.
  output_->targets = {output_target("output:hdmi", "hdmi-1", EndpointIdStability::durable)};

  async::Future<Value> missing = tx::persist_output_device("output:gone", true);
  loop_.run_until_idle();
  try {
    missing.get();
    FAIL() << "expected the output change to fail";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Output device could not be changed.");
    EXPECT_EQ(e.data(), edn(R"({:target-key "output:gone"})"));
  }
  EXPECT_EQ(store_->get_string(kOutputKey), "output:old");

  EXPECT_EQ(run<Value>(tx::persist_output_device("output:hdmi", true)), Value("output:hdmi"));
  EXPECT_EQ(store_->get_string(kOutputKey), "output:hdmi");
  // Passing false still selects the output but removes the key stored two lines above, so a later
  // restore finds no output for the account.
  EXPECT_EQ(run<Value>(tx::persist_output_device("output:hdmi", false)), Value("output:hdmi"));
  EXPECT_FALSE(store_->contains(kOutputKey));
}

TEST_F(DeviceSettings, AfterSignInTheAccountDevicesAreRestoredAndAnOlderOutputIsMigrated) {
  struct Row {
    const char* name;
    std::string stored_output;
    bool listing_fails;
    Value reported;
    std::optional<std::string> output_after;
    std::optional<std::string> applied;
  };
  // A current key comes back with its own spelling, although the listing has output:hdmi in lower
  // case. An older value is matched to the targets' native ids without regard to case or outer
  // spaces, so HDMI-1 finds hdmi-1 and is rewritten as output:hdmi. With no match, usb-9 is kept
  // and applied as it is. When the listing fails, the stored value is kept and reported but not
  // applied.
  const std::vector<Row> rows = {
      {"current key", "Output:HDMI", false, "Output:HDMI", "Output:HDMI", "Output:HDMI"},
      {"route key", "route:output:default", false, "route:output:default", "route:output:default",
       "route:output:default"},
      {"older form matched", " HDMI-1 ", false, "output:hdmi", "output:hdmi", "output:hdmi"},
      {"older form unmatched", "usb-9", false, "usb-9", "usb-9", "usb-9"},
      {"listing fails", "hdmi-1", true, "hdmi-1", "hdmi-1", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // This fake lives for one row, so its applied list starts empty each time. The store is shared
    // by the rows, which is why all three keys are written again.
    zorva::testing::FakeOutputDevice output;
    output->targets = {output_target("output:hdmi", "hdmi-1", EndpointIdStability::durable)};
    output->fail_listing = row.listing_fails;
    store_->set_string(kOutputKey, row.stored_output);
    store_->set_string(kMicKey, "input:usb");
    store_->set_string(kLabelKey, "USB Mic");

    Value result = run<Value>(tx::restore_account_speech_device_settings("u1"));

    EXPECT_EQ(result, Value::map({{"output-target-key"_kw, row.reported}, {"microphone-target-key"_kw, "input:usb"}}));
    EXPECT_EQ(store_->get_string(kOutputKey), row.output_after);
    EXPECT_EQ(microphone_->preferred.key, Value("input:usb"));
    EXPECT_EQ(microphone_->preferred.label, Value("USB Mic"));
    // A row without applied expects no call at all. A call that cleared the choice would differ,
    // as it would leave one empty entry in the list.
    if (row.applied)
      EXPECT_EQ(output->applied, std::vector<std::optional<std::string>>{row.applied});
    else
      EXPECT_TRUE(output->applied.empty());
  }
}

}  // namespace transactions_devices_test
}  // namespace zorva::app::state::testing
