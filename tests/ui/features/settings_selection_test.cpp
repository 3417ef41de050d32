// Device choices: a choice of the same role while one is applied, failures putting the previous
// choice back with their reason, the answered output key, the shared-device hold-back and its
// confirmation, the pickers and the show-all toggles, and the system output picker.
#include "ui/features/settings_selection.h"

#include <gtest/gtest.h>

#include "settings_fixture.h"
#include "ui/features/settings_speech_actions.h"

namespace zorva::ui::features::settings::testing {
namespace settings_selection_test {

using audio::AudioRole;
using zorva::testing::endpoint_target;

// Runs the device-choice actions against fake audio and output objects and reads the result from
// the shared settings cells. A test seeds the cells, sets the answer a fake will give or leaves
// its future pending, calls an action, then compares the cells, the calls the fakes recorded and
// the stored preferences. Actions write the chosen key and a selecting flag before the change
// ends, so some tests look between the call and the completion. Order matters: an answer must be
// in place before an action that is run to its end, and seeded cells before the choice that reads
// them.
const Value kBudsMic = edn(R"({:selection-id "input:buds" :label "Buds" :persistable? true :bluetooth? true
                               :bluetooth-device-names ["Buds"]})");
// Carries the same Bluetooth device name as kBudsMic under a different selection id. Pairing the
// two is what makes a choice count as the same device in the tests below.
const Value kBudsOut = edn(R"({:selection-id "output:buds" :label "Buds" :persistable? true :bluetooth? true
                               :bluetooth-device-names ["Buds"]})");
// A Bluetooth output whose device name differs from the microphone's, for the cases with two
// devices.
const Value kPodsOut = edn(R"({:selection-id "output:pods" :label "Pods" :persistable? true :bluetooth? true
                               :bluetooth-device-names ["Pods"]})");
// Has no Bluetooth fields of its own. Confirming an other-device choice looks for this default
// route among the outputs, so leaving it out of the options is a case by itself.
const Value kDefaultOut = edn(R"({:selection-id "route:default" :label "System Default" :persistable? true
                                  :default-route? true})");
const Value kMicA = edn(R"({:selection-id "input:a" :label "Mic A" :persistable? true})");
// Not persistable, unlike Mic A. That false must reach the audio call as the third element of the
// recorded change.
const Value kMicB = edn(R"({:selection-id "input:b" :label "Mic B" :persistable? false})");

class SelectionTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    // The stored preference keys checked below contain the account id u1, so the sign-in has to
    // precede any choice. It follows the base SetUp, which prepares the fixture first.
    sign_in("u1");
  }
};

// The selecting flag works as a lock. The second call must return before it touches a cell, asks
// for a confirmation, rebuilds or reaches the audio runtime, while the first change still ends
// normally.
TEST_F(SelectionTest, ASecondMicrophoneChoiceWhileOneIsAppliedChangesNoCell) {
  cells().speech_selected_microphone = "input:a";
  // No answer is set, so the change stays pending and the state in the middle of it can be read:
  // the new key already shows although nothing has been confirmed.
  async::Future<Value> first = select_speech_microphone(rebuild(), kMicB);
  EXPECT_TRUE(cells().speech_microphone_selecting);
  EXPECT_EQ(cells().speech_selected_microphone, Value("input:b"));
  cells().speech_output_options = Value::vector({kBudsOut});
  // With the Buds output selected, the Buds microphone chosen next would normally raise the
  // shared-device prompt. Without this setup the missing prompt below would prove nothing.
  cells().speech_selected_output = "output:buds";
  // Counted after the first choice has started, so the rebuilds that choice caused are not blamed
  // on the second.
  const int rebuilds = rebuilds_;

  async::Future<Value> second = select_speech_microphone(rebuild(), kBudsMic);
  // The ignored choice ends at once with nil instead of waiting for the first one.
  EXPECT_TRUE(second.is_ready());
  EXPECT_EQ(second.get(), Value());
  EXPECT_EQ(rebuilds_, rebuilds);
  EXPECT_EQ(cells().speech_selected_microphone, Value("input:b"));
  EXPECT_EQ(cells().speech_shared_device_confirmation, Value()) << "not even a prompt";
  EXPECT_EQ(audio_->microphone_changes, (std::vector<Value>{edn(R"(["input:b" "Mic B" false])")}));

  // Completing the first change must release the flag, or no later microphone choice could get
  // through.
  audio_->microphone_pending.front().complete(edn(R"({:success true :restarted? false :target-key "input:b"})"));
  EXPECT_EQ(run(first).get("target-key"_kw), Value("input:b"));
  EXPECT_FALSE(cells().speech_microphone_selecting);
}

TEST_F(SelectionTest, AFailedMicrophoneChangePutsThePreviousChoiceBackWithItsReason) {
  // An active, verified binding to Mic A stands for what the runtime really uses while the choice
  // of Mic B fails. The failure record has to carry this binding, not one for the attempted
  // device.
  auto binding = audio::AudioBinding::forTarget(3, "input-3", audio::AudioBindingStatus::active,
                                                endpoint_target(AudioRole::input, "input:a", "Mic A"),
                                                audio::AudioVerification::verified);
  audio_->input_snapshot.binding = binding;
  struct Row {
    Value answer;
    const char* reason;
  };
  // The reason comes from the error's message when the answer has one. A bare failure without an
  // error falls back to the general sentence.
  for (const Row& row :
       {Row{edn(R"({:success false :error {:code :microphone-change-failed :message "Device busy"}})"), "Device busy"},
        Row{edn("{:success false}"), "Microphone could not be changed."}}) {
    SCOPED_TRACE(row.reason);
    // Seeded again for each row, because this is the key the failure has to restore.
    cells().speech_selected_microphone = "input:a";
    audio_->microphone_answer = row.answer;
    // A refused change is an ordinary result: the caller gets the runtime's answer unchanged, and
    // the future does not end in an error.
    EXPECT_EQ(run<Value>(select_speech_microphone(rebuild(), kMicB)), row.answer);
    EXPECT_EQ(cells().speech_selected_microphone, Value("input:a"));
    const Value failure = cells().speech_microphone_failure;
    // The record names the attempted key, input:b, while the selection is back on input:a. The two
    // must not be mixed up when the failure is shown.
    EXPECT_EQ(failure.get("key"_kw), Value("input:b"));
    EXPECT_EQ(failure.get("reason"_kw), Value(row.reason));
    EXPECT_EQ(value_binding(failure.get("binding"_kw)), binding) << "the runtime's binding at that moment";
    EXPECT_FALSE(cells().speech_microphone_selecting);
  }
}

// An exception takes a different path from an answered failure: the previous key is not restored
// and no failure is recorded, but the flag still has to fall and the error still reaches the
// caller.
TEST_F(SelectionTest, AMicrophoneChangeThatThrowsClearsItsFlagAndKeepsTheChosenKey) {
  cells().speech_selected_microphone = "input:a";
  async::Future<Value> f = select_speech_microphone(rebuild(), kMicB);
  audio_->microphone_pending.front().complete_error(std::make_exception_ptr(Error("restart broke")));
  loop_.run_until_idle();
  ASSERT_TRUE(f.has_error());
  EXPECT_FALSE(cells().speech_microphone_selecting);
  EXPECT_EQ(cells().speech_selected_microphone, Value("input:b"));
  EXPECT_EQ(cells().speech_microphone_failure, Value());
}

TEST_F(SelectionTest, AStepCommittedAfterTheTabClosedStillClearsTheSelectingFlag) {
  output_->targets = {};
  output_->hold_selections = true;
  // The fake holds the selection, which leaves a gap between starting the change and finishing it
  // in which the tab can disappear.
  async::Future<void> f = select_speech_output(rebuild(), kDefaultOut);
  // Set after the call, so the choice starts with the tab shown and finishes without it.
  tab_shown_ = false;
  const int rebuilds = rebuilds_;
  output_->select_pending.front().complete(std::string("route:default"));
  loop_.run_until_idle();
  ASSERT_TRUE(f.is_ready());
  // The cells outlive the tab. If the flag stayed up, output choices would still be blocked when
  // the tab is opened again.
  EXPECT_FALSE(cells().speech_output_selecting);
  EXPECT_EQ(cells().speech_selected_output, Value("route:default"));
  EXPECT_EQ(rebuilds_, rebuilds) << "no rebuild of a tab that is gone";
}

TEST_F(SelectionTest, AnOutputAnsweredWithAnotherKeyKeepsThatKeyAndAFailureRecordsItsReason) {
  // The output side may settle on a different key from the one asked for. Pods asks for
  // output:pods, the answer is output:other, and both the cell and the store must take the answer.
  output_->select_answer = std::optional<std::string>("output:other");
  run<void>(select_speech_output(rebuild(), kPodsOut));
  EXPECT_EQ(cells().speech_selected_output, Value("output:other"));
  EXPECT_EQ(store_->get_string("zorva.account.u1.device.speech.output"), "output:other");

  // An empty optional is how the output side reports that the selection failed.
  output_->select_answer = std::optional<std::string>(std::nullopt);
  run<void>(select_speech_output(rebuild(), kDefaultOut));
  // The value restored is the one answered in the first step, output:other, and not output:pods,
  // which was asked for but never became the selection.
  EXPECT_EQ(cells().speech_selected_output, Value("output:other")) << "the previous selection comes back";
  EXPECT_EQ(cells().speech_output_failure.get("key"_kw), Value("route:default"));
  EXPECT_EQ(cells().speech_output_failure.get("reason"_kw), Value("Output device could not be changed."));
  EXPECT_FALSE(cells().speech_output_selecting);
}

// The rows choose the same Buds microphone against different outputs. A held choice writes a
// confirmation record and makes no audio call; a choice that is not held goes straight to the
// runtime.
TEST_F(SelectionTest, OnTheDesktopOnlyTheSameBluetoothDeviceHoldsAChoiceBack) {
  cells().speech_output_options = Value::vector({kDefaultOut, kBudsOut, kPodsOut});
  struct Row {
    const char* name;
    Value selected_output;
    bool held;
    Value record_output;
  };
  const std::vector<Row> rows = {
      {"same device", "output:buds", true, kBudsOut},
      {"another Bluetooth device", "output:pods", false, Value()},
      {"no output selected: the default route as it resolves", Value(), false, Value()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared per row, so that a record left by the first row cannot be taken for a prompt in the
    // next.
    cells().speech_shared_device_confirmation = Value();
    cells().speech_selected_output = row.selected_output;
    audio_->microphone_answer = edn("{:success true}");
    // The recorded changes pile up over the rows, so each row is measured from its own start: the
    // held one adds 0, the others add 1.
    const std::size_t changes = audio_->microphone_changes.size();
    run<Value>(select_speech_microphone(rebuild(), kBudsMic));
    EXPECT_EQ(audio_->microphone_changes.size(), changes + (row.held ? 0 : 1));
    if (row.held) {
      // The record keeps the whole option and its role, because confirming later has nothing else
      // to apply the choice from.
      EXPECT_EQ(cells().speech_shared_device_confirmation, Value::map({{"pairing"_kw, "same-device"_kw},
                                                                       {"option"_kw, kBudsMic},
                                                                       {"role"_kw, "input"_kw},
                                                                       {"output"_kw, row.record_output}}));
    } else {
      EXPECT_EQ(cells().speech_shared_device_confirmation, Value());
    }
  }

  // The default route resolving to the Buds endpoint counts as the same device.
  const Value buds_default = Value(kBudsOut).assoc("default-endpoint?"_kw, true);
  // The default-endpoint flag marks Buds as the device the default route leads to. With no output
  // selected that option is used for the comparison, so the choice is held, unlike in the third
  // row, where no option carries the flag.
  cells().speech_output_options = Value::vector({kDefaultOut, buds_default});
  cells().speech_selected_output = Value();
  run<Value>(select_speech_microphone(rebuild(), kBudsMic));
  EXPECT_EQ(cells().speech_shared_device_confirmation.get("output"_kw), Value())
      << "no selected output: the record names no device";
  // Since the record has no output, the sentence speaks of "your Bluetooth device" in place of a
  // name.
  EXPECT_EQ(shared_device_message(cells().speech_shared_device_confirmation),
            "Listening on your Bluetooth device's microphone switches it to call audio, so music and ambience will "
            "sound worse while Zorva is listening. For full quality, use a different microphone. Would you like to "
            "continue?");

  // The same Buds and Pods pair went through unasked in the desktop row above; the mobile flag
  // alone turns it into a pairing that needs an answer.
  EXPECT_EQ(shared_device_pairing("input"_kw, kBudsMic, kPodsOut,
                                  Value::map({{"mobile?"_kw, true}, {"output-options"_kw, Value::vector()}})),
            "other-device"_kw)
      << "two devices are asked about only on phones";
  // On the mobile web the default route gives no device to compare with, so the result says the
  // devices may be the same instead of claiming that they are.
  EXPECT_EQ(shared_device_pairing("input"_kw, kBudsMic, kDefaultOut, edn("{:mobile? true :mobile-web? true}")),
            "possible-same-device"_kw);
}

TEST_F(SelectionTest, ConfirmingAndCancellingTheHeldChoice) {
  cells().speech_output_options = Value::vector({kBudsOut});
  cells().speech_selected_output = "output:buds";
  // Both sides are Buds, so this choice is parked in the confirmation cell and the runtime is not
  // called.
  run<Value>(select_speech_microphone(rebuild(), kBudsMic));
  ASSERT_FALSE(cells().speech_shared_device_confirmation.is_nil());
  // A result of 0 from rfind with start 0 means that the message begins with this text. Here the
  // record knows its output, so the device is named.
  EXPECT_EQ(shared_device_message(cells().speech_shared_device_confirmation).rfind("Listening on Buds's microphone", 0),
            0u);

  cancel_shared_device(rebuild());
  EXPECT_EQ(cells().speech_shared_device_confirmation, Value());
  EXPECT_TRUE(audio_->microphone_changes.empty());
  // Cancelling discards the record, so a late confirm has no choice to apply and ends with nil.
  EXPECT_EQ(run<Value>(confirm_shared_device(rebuild())), Value()) << "nothing to confirm";

  // Cancelling leaves no lasting consent or refusal: the same choice is held again and can then be
  // confirmed.
  run<Value>(select_speech_microphone(rebuild(), kBudsMic));
  audio_->microphone_answer = edn(R"({:success true :target-key "input:buds"})");
  EXPECT_EQ(run<Value>(confirm_shared_device(rebuild())).get("target-key"_kw), Value("input:buds"));
  // Exactly one change is recorded, from the confirm. Neither held choice nor the cancel added
  // one.
  EXPECT_EQ(audio_->microphone_changes, (std::vector<Value>{edn(R"(["input:buds" "Buds" true])")}));
  EXPECT_EQ(cells().speech_shared_device_confirmation, Value());
}

// Covers a two-step confirm in which the microphone depends on the output switch. If the output
// cannot move to the default route, the microphone must stay as it was, or two Bluetooth devices
// would be in use together.
TEST_F(SelectionTest, ConfirmingAnOtherDeviceChoiceMovesTheOutputToItsDefaultFirst) {
  // Built by hand, because on the desktop a choice with two different devices is applied without
  // being held.
  const Value record =
      Value::map({{"role"_kw, "input"_kw}, {"option"_kw, kBudsMic}, {"pairing"_kw, "other-device"_kw}});
  EXPECT_EQ(
      shared_device_message(record),
      "Cannot use two Bluetooth devices at the same time. Would you like to switch output to the system default?");
  // The role names the side that was chosen, and the question offers to move the opposite side: an
  // output choice offers to switch the input.
  EXPECT_NE(shared_device_message(Value(record).assoc("role"_kw, "output"_kw)).find("switch input"), std::string::npos);

  // No default route among the outputs: nothing is applied.
  cells().speech_output_options = Value::vector({kPodsOut});
  // The record is put back before each attempt, since confirming takes it out of the cell.
  cells().speech_shared_device_confirmation = record;
  EXPECT_EQ(run<Value>(confirm_shared_device(rebuild())), Value());
  EXPECT_TRUE(audio_->microphone_changes.empty());
  EXPECT_TRUE(output_->select_calls.empty());

  // The switch fails: the held microphone stays unapplied and the output shows its failure.
  cells().speech_output_options = Value::vector({kDefaultOut, kPodsOut});
  cells().speech_shared_device_confirmation = record;
  output_->select_answer = std::optional<std::string>(std::nullopt);
  // The failed switch ends the confirm with nil, so the caller sees no microphone result at all.
  EXPECT_EQ(run<Value>(confirm_shared_device(rebuild())), Value());
  EXPECT_TRUE(audio_->microphone_changes.empty());
  EXPECT_EQ(cells().speech_output_failure.get("key"_kw), Value("route:default"));

  // The switch succeeds: then the microphone.
  cells().speech_shared_device_confirmation = record;
  output_->select_answer = std::optional<std::string>("route:default");
  audio_->microphone_answer = edn("{:success true}");
  run<Value>(confirm_shared_device(rebuild()));
  // Looks at the last call, because the failed attempt came before it.
  EXPECT_EQ(output_->select_calls.back(), "route:default");
  // One change after three confirms shows that the two earlier attempts applied nothing.
  EXPECT_EQ(audio_->microphone_changes.size(), 1u);
}

TEST_F(SelectionTest, PickersRelistOnOpeningAndTheToggleSavesAndRelists) {
  toggle_speech_dropdown(rebuild(), "microphone"_kw);
  loop_.run_until_idle();
  EXPECT_EQ(cells().speech_open_dropdown, "microphone"_kw);
  // Opening a picker lists the devices twice, once for each setting of the show-all filter.
  EXPECT_EQ(audio_->input_list_calls.size(), 2u);
  toggle_speech_dropdown(rebuild(), "output"_kw);
  loop_.run_until_idle();
  EXPECT_EQ(cells().speech_open_dropdown, "output"_kw) << "opening one picker closes the other";
  EXPECT_EQ(audio_->output_list_calls.size(), 2u);
  // Toggling the picker that is already open closes it. The language picker is then opened with no
  // device list to refresh.
  toggle_speech_dropdown(rebuild(), "output"_kw);
  toggle_speech_dropdown(rebuild(), "language"_kw);
  loop_.run_until_idle();
  EXPECT_EQ(cells().speech_open_dropdown, "language"_kw);
  // Two listings for the microphone and two for the output were made before, so a sum still at 4
  // proves that neither toggle added one.
  EXPECT_EQ(audio_->input_list_calls.size() + audio_->output_list_calls.size(), 4u)
      << "closing and the language relist nothing";

  run<void>(toggle_show_all_input_devices(rebuild(), "u1"));
  EXPECT_TRUE(cells().show_all_input_devices);
  EXPECT_EQ(store_->get_bool("zorva.account.u1.device.speech.show-all-microphone-devices"), true);
  // Show-all is now true, so the current filter is listed first and false comes last.
  EXPECT_EQ(audio_->input_list_calls.back(), false) << "the second listing is the other filter";
  run<void>(toggle_show_all_output_devices(rebuild(), "u1"));
  EXPECT_EQ(store_->get_bool("zorva.account.u1.device.speech.show-all-output-devices"), true);
}

TEST_F(SelectionTest, TheSystemOutputPickerSelectsTheDefaultRouteOrRelists) {
  audio_->has_picker = true;
  cells().speech_output_options = Value::vector({kDefaultOut, kPodsOut});
  cells().speech_selected_output = "output:pods";

  // The picker is shown but reports no choice, so Pods must stay selected.
  run<void>(show_system_output_picker(rebuild()));
  EXPECT_TRUE(output_->select_calls.empty()) << "the picker answered no choice";

  audio_->picker_answer = true;
  // Raised by hand to imitate a running change. The count of shows then stays at 1, the one from
  // the call before.
  cells().speech_output_selecting = true;
  run<void>(show_system_output_picker(rebuild()));
  EXPECT_EQ(audio_->picker_shows, 1) << "not while an output choice is applied";
  cells().speech_output_selecting = false;

  output_->select_answer = std::optional<std::string>("route:default");
  // A choice made in the system picker cannot be read back as a device, so the app moves from Pods
  // to the default route, which follows the system.
  run<void>(show_system_output_picker(rebuild()));
  EXPECT_EQ(output_->select_calls, (std::vector<std::string>{"route:default"}));
  EXPECT_EQ(cells().speech_selected_output, Value("route:default"));

  // The route is already selected, so selecting it again would change nothing. The two listings
  // counted below come from this single relist.
  run<void>(show_system_output_picker(rebuild()));
  EXPECT_EQ(output_->select_calls.size(), 1u) << "already the selection: relisted instead";
  EXPECT_EQ(audio_->output_list_calls.size(), 2u);
  // The notice depends on the list as well as on the platform: the default arguments give none,
  // and neither does an empty list on iOS.
  EXPECT_EQ(output_notice(Value::vector({kDefaultOut})), Value());
  EXPECT_EQ(output_notice(Value::vector({kDefaultOut}), true, "ios"_kw),
            Value("This browser plays through the phone's current output."));
  EXPECT_EQ(output_notice(Value::vector(), true, "ios"_kw), Value());
}

TEST_F(SelectionTest, LanguageModeAndSensitivityActions) {
  cells().speech_open_dropdown = "language"_kw;
  struct Row {
    const char* label;
    Value code;
  };
  // German sends de. A label without a known code sends nil, yet the cell still shows the label as
  // it was picked.
  for (const Row& row : {Row{"Auto-detect", ""}, Row{"German", "de"}, Row{"Klingon", Value()}}) {
    // Started without being run to its end, so that the cells can be checked while the change is
    // still pending.
    async::Future<Value> f = select_speech_language(rebuild(), row.label);
    EXPECT_EQ(cells().speech_selected_language, Value(row.label)) << "shown before the change ends";
    EXPECT_EQ(cells().speech_open_dropdown, Value());
    EXPECT_EQ(audio_->language_changes.back(), row.code);
    audio_->language_pending.back().complete(edn("{:success true}"));
    loop_.run_until_idle();
  }

  // Both outcomes have to lower the flag. They differ in the future alone, which passes the error
  // on to the caller.
  for (bool fails : {false, true}) {
    async::Future<Value> f = change_local_asr(rebuild(), true);
    EXPECT_TRUE(cells().speech_local_asr_changing);
    // Draining the loop with the change still pending shows that the flag waits for the result and
    // not merely for the next turn.
    loop_.run_until_idle();
    EXPECT_TRUE(cells().speech_local_asr_changing) << "until the change ends";
    if (fails) {
      audio_->local_asr_pending.back().complete_error(std::make_exception_ptr(Error("restart failed")));
    } else {
      audio_->local_asr_pending.back().complete(edn("{:success true}"));
    }
    loop_.run_until_idle();
    EXPECT_FALSE(cells().speech_local_asr_changing);
    EXPECT_EQ(f.has_error(), fails);
  }

  set_microphone_sensitivity_ui(rebuild(), 10);
  set_microphone_sensitivity_ui(rebuild(), -80);
  set_microphone_sensitivity_ui(rebuild(), Value());
  // Gains are kept within -50 to 0 dB: 10 becomes 0 and -80 becomes -50. Nil stands for no setting
  // and gives the default of -5.
  EXPECT_EQ(microphone_->gains, (std::vector<double>{0.0, -50.0, -5.0}));
}

}  // namespace settings_selection_test
}  // namespace zorva::ui::features::settings::testing
