// Spans preferences.cpp, preferences_appearance.cpp and preferences_volumes.cpp.
// Settings written through the real preferences file are read back, with their types, by a second
// process on the same file; and what that process writes is restored here.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <string>

#include "app/action/transactions_appearance.h"
#include "app/action/transactions_devices.h"
#include "app/action/transactions_volumes.h"
#include "app/state/preferences.h"
#include "app/state/preferences_appearance.h"
#include "app/state/preferences_volumes.h"
#include "settings_fixture.h"
#include "support/preferences_probe.h"

namespace zorva::app::state::testing {
namespace settings_file_test {

namespace tx = transactions;
using zorva::testing::run_preferences_probe;

// Puts a file-backed preferences store in place of the in-memory one and checks it against a
// second process using the same file. One test writes here and reads there, the other writes there
// and restores here. Both rely on the inherited helper that runs the loop until idle, so a write
// has finished before the next step starts. Keys and value types are compared as the other process
// sees them.
class SettingsFile : public SettingsTest {
 protected:
  void SetUp() override {
    // The base set-up must come first: it remembers the previous store and installs the in-memory
    // one, which would otherwise replace the file store. The inherited tear-down then puts the
    // remembered store back.
    SettingsTest::SetUp();
    preferences::store_slot().install(std::make_shared<platform::SettingsPreferences>(path()));
  }
  // Names a file in a subdirectory that the temporary directory does not create itself.
  std::string path() const { return dir_.filePath("zorva/preferences.ini").toStdString(); }

  // Removed with its contents when the fixture is destroyed, which is after tear-down has taken
  // the file store out of the slot.
  QTemporaryDir dir_;
};

TEST_F(SettingsFile, ASecondProcessReadsTheSettingsWithTheirTypes) {
  // Needed before the writes that take no user id but end up under a u/1 key, such as the
  // microphone device and the volumes.
  sign_in("u/1");
  run<Value>(tx::persist_speech_language("de"));
  // The integer -12 is stored as a double and comes back as -12.0; the volumes 0 and 60 and the
  // inset 9 behave alike.
  run<double>(tx::persist_microphone_sensitivity(-12));
  run<Value>(tx::persist_asr_provider("backend"_kw));
  run<Value>(tx::persist_microphone_device("input:usb", "USB Mic", true));
  run<void>(preferences::save_show_all_audio_devices("u/1", true, true));
  run<void>(tx::persist_volume_state("music"_kw, 0, 60, true));
  run<void>(preferences::save_frame_metric("ui/frame-inset"_kw, 9));
  run<void>(preferences::save_frame_fill("slate"_kw));
  run<void>(preferences::save_frame_slate(true));
  run<void>(preferences::save_frame_outer_line(false));
  run<void>(preferences::save_frame_border_color("gold"_kw));
  // The style "current" is saved as "simple", as the expected map shows.
  run<Value>(tx::persist_visual_style("current"));
  // The override is stored as EDN text under the user and location; its nil border is left out.
  run<void>(preferences::save_host_frame_override("u/1", "FeyWild", edn("{:gap 3.0 :fill :slate :border nil}")));

  const Value read = edn(run_preferences_probe({path(), "read"}));
  const Value expected = edn(R"({"zorva.device.speech.language" "de"
      "zorva.device.speech.sensitivity-db" -12.0
      "zorva.device.asr.provider" "backend"
      "zorva.account.u/1.device.speech.microphone" "input:usb"
      "zorva.account.u/1.device.speech.microphone-label" "USB Mic"
      "zorva.account.u/1.device.speech.show-all-microphone-devices" true
      "zorva.volume.u/1.music.live" 0.0
      "zorva.volume.u/1.music.ghost" 60.0
      "zorva.volume.u/1.music.muted" true
      "zorva.device.frame.inset" 9.0
      "zorva.device.frame.fill" "slate"
      "zorva.device.frame.slate" true
      "zorva.device.frame.outer-line" false
      "zorva.device.frame.border-color" "gold"
      "zorva.device.visual-style" "simple"
      "zorva.account.u/1.frame.location.FeyWild" "{:gap 3.0, :fill :slate}"})");
  // The loop below walks the expected keys, so an unexpected extra key would be caught by this
  // count alone.
  ASSERT_EQ(read.count(), expected.count()) << edn::print(read);
  for (const MapEntry& e : expected.entries()) {
    // Printed forms, so that 60 and 60.0 or "true" and true differ.
    EXPECT_EQ(edn::print(read.get(e.key)), edn::print(e.val)) << edn::print(e.key);
  }
}

TEST_F(SettingsFile, WhatASecondProcessWroteIsRestoredHere) {
  // Mixes well-formed values with awkward ones: a number given as text for the music ghost volume,
  // and "Slate" and "SIMPLE" in unusual case, which are expected to restore as lower-case
  // keywords.
  run_preferences_probe({path(), "write", R"({"zorva.device.speech.language" "fr"
      "zorva.device.speech.sensitivity-db" -20.5
      "zorva.asr.u/1.provider" "backend"
      "zorva.volume.u/1.ambience.live" 12.5
      "zorva.volume.u/1.ambience.muted" true
      "zorva.volume.u/1.music.ghost" "80"
      "zorva.device.frame.gap" 4.0
      "zorva.device.frame.fill" "Slate"
      "zorva.device.frame.slate" true
      "zorva.device.visual-style" "SIMPLE"})"});
  // A start-up after the other process wrote: the file is opened anew.
  preferences::store_slot().install(std::make_shared<platform::SettingsPreferences>(path()));

  // Nobody is signed in and no device keys were written, so both device targets are nil while the
  // language and sensitivity are restored.
  EXPECT_EQ(
      run<Value>(tx::restore_device_speech_settings()),
      edn(R"({:output-target-key nil :microphone-target-key nil :speech-language "fr" :microphone-sensitivity-db -20.5})"));
  // The provider was written under the key for u/1 and not under the device key, so this call has
  // to find it there.
  EXPECT_EQ(run<Value>(tx::restore_asr_provider("u/1")), "backend"_kw);
  const Value volumes = run<Value>(tx::restore_volume_settings("u/1"));
  EXPECT_EQ(volumes.get("ambience-volume"_kw), Value(12.5));
  EXPECT_EQ(volumes.get("ambience-muted?"_kw), Value(true));
  EXPECT_EQ(edn::print(volumes.get("music-ghost-volume"_kw)), "75.0")
      << "a text where a number belongs reads as missing";
  EXPECT_EQ(run<Value>(tx::restore_visual_style()), "simple"_kw);
  const Value frames = run<Value>(tx::restore_frame_metrics());
  EXPECT_EQ(frames.get("ui/frame-gap"_kw), Value(4.0));
  EXPECT_EQ(frames.get("ui/frame-fill"_kw), "slate"_kw);

  // The provider moved to the device key, which the other process now sees.
  EXPECT_EQ(edn(run_preferences_probe({path(), "read"})).get("zorva.device.asr.provider"), Value("backend"));
}

}  // namespace settings_file_test
}  // namespace zorva::app::state::testing
