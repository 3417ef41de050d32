// The settings' default reach into the listening actions: each setting change goes to the
// installed actions, and the permission state is read with the readiness the settings hold.
#include "ui/features/settings_audio.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/action/recording.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/preferences.h"
#include "app/state/queries.h"
#include "core/async.h"
#include "core/edn.h"
#include "platform/preferences.h"
#include "support/fake_audio.h"
#include "support/value_printing.h"

namespace zorva::ui::features::settings {
namespace settings_audio_test {

using zorva::audio::ListeningReadiness;

// Gives each test a new application connection and an empty in-memory preference store, because
// the language and provider choices are read back through the queries after a change. The fakes
// are members, so what they record does not carry over to the next test.
class SettingsAudioDefault : public ::testing::Test {
 protected:
  void SetUp() override {
    app::state::connection::init(app::state::db::default_conn_config());
    app::state::preferences::store_slot().install(std::make_shared<platform::MemoryPreferences>());
  }
  void TearDown() override { app::state::preferences::store_slot().install(nullptr); }

  // Drives the manual loop until nothing more can run, then takes the result. The readiness check
  // is non-fatal, so a future that is still waiting is reported and get() is called on it all the
  // same.
  template <class T>
  T settle(const async::Future<T>& f) {
    loop.run_until_idle();
    EXPECT_TRUE(f.is_ready());
    return f.get();
  }

  async::ManualLoop loop;
  zorva::testing::FakeListeningActions actions;
  zorva::testing::FakeMicrophone microphone;
};

TEST_F(SettingsAudioDefault, SettingChangesGoToTheListeningActions) {
  EXPECT_EQ(settle(audio().change_microphone("input:id:usb", "USB Microphone", true)),
            edn::read("{:restarted? false :target-key \"input:id:usb\" :success true}"));
  EXPECT_EQ(settle(audio().change_speech_language("de")),
            edn::read("{:restarted? false :language \"de\" :success true}"));
  // Turning the local attempt off becomes a provider choice: false gives :backend, both in this
  // result and in the provider query at the end of the test.
  EXPECT_EQ(settle(audio().change_attempt_local_asr(false)),
            edn::read("{:restarted? false :requested-provider :backend :success true}"));
  // The record is compared whole, so it fixes the order of the three calls as well as their
  // arguments, and an extra call would fail it.
  EXPECT_EQ(actions->changes,
            (std::vector<Value>{edn::read("[\"microphone\" \"input:id:usb\" \"USB Microphone\" true]"),
                                edn::read("[\"language\" \"de\"]"), edn::read("[\"local-asr\" false]")}));
  EXPECT_EQ(microphone->preferred.key, Value("input:id:usb"));
  EXPECT_EQ(app::state::queries::get_speech_language(), Value("de"));
  EXPECT_EQ(app::state::queries::get_asr_provider(), "backend"_kw);
}

TEST_F(SettingsAudioDefault, ThePermissionIsRequiredOnlyWithTheGateTextWhileNotActive) {
  const Value gate(app::action::recording::kMicrophonePermissionMessage);
  struct Row {
    Value error;
    std::optional<ListeningReadiness> readiness;
    bool required;
  };
  // Both conditions must hold: the error equals the gate text and the readiness is not active.
  // With the gate text a missing readiness still gives true, while off with another error gives
  // false.
  const Row rows[] = {
      {gate, std::nullopt, true},
      {gate, ListeningReadiness::off, true},
      {gate, ListeningReadiness::failed, true},
      {gate, ListeningReadiness::awaitingFirstPcm, true},
      {gate, ListeningReadiness::active, false},
      {Value("Another error."), ListeningReadiness::off, false},
      {Value(), std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(edn::print(row.error) + (row.readiness ? " " + zorva::audio::toString(*row.readiness) : " none"));
    EXPECT_EQ(audio().is_microphone_permission_required(row.error, row.readiness), row.required);
  }
}

}  // namespace settings_audio_test
}  // namespace zorva::ui::features::settings
