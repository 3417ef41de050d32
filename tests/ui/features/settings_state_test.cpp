// The settings cells: the per-user resets, the display-name draft following the stored name, the
// language label, the view state's derived entries, the first listing once per user, and the
// permission gate's relist.
#include "ui/features/settings_state.h"

#include <gtest/gtest.h>

#include "settings_fixture.h"
#include "ui/toolkit/render_node.h"

namespace zorva::ui::features::settings::testing {
namespace settings_state_test {

using audio::AudioRole;
using zorva::testing::endpoint_target;

// Builds the three-key map that sync_settings_local_state reads. A nil user stands for nobody
// signed in, and a nil language still gives the default label, so tests can leave out what they
// don't care about.
Value sync_args(const Value& user, const Value& name, const Value& language) {
  return Value::map(
      {{"current-user-id"_kw, user}, {"current-user-display-name"_kw, name}, {"speech-language"_kw, language}});
}

using StateTest = SettingsTest;

// Searches depth first and tests the node itself before its children, so the outermost match wins.
// The result points into the tree it was given: keep that element in a local for as long as the
// node is read.
const Element* find_kind(const Element& e, const Value& kind) {
  if (e.is_empty()) return nullptr;
  if (e.kind_name() == kind) return &e;
  for (const Element& child : e.children())
    if (const Element* found = find_kind(child, kind)) return found;
  return nullptr;
}

TEST_F(StateTest, AnotherUserResetsTheSpeechAndAccountGroupsAndTheSameUserNothing) {
  // Makes u1 the known user first. Without this call the next sync would itself be a change of
  // user and would wipe the values set below.
  sync_settings_local_state(sync_args("u1", "Ann", "en"));
  Cells& c = cells();
  // Each value set from here on differs from what a reset leaves, so a cell the reset forgets
  // shows up. The last two, the category and the confirmation count, are the ones that must
  // survive it.
  c.speech_selected_microphone = "input:a";
  c.speech_output_options = edn(R"([{:selection-id "o"}])");
  c.show_all_output_devices = true;
  c.speech_microphones_initialized = true;
  c.speech_output_failure = edn("{:key \"o\"}");
  c.account_display_name_editing = true;
  c.account_display_name_draft = "Anne";
  c.account_display_name_error = "bad";
  c.selected_category = "account"_kw;
  c.sign_out_confirm_seq = 3;

  // Same user and same stored name: nothing is cleared, and the draft stays "Anne" instead of
  // going back to "Ann", because the editing flag is still on.
  sync_settings_local_state(sync_args("u1", "Ann", "en"));
  EXPECT_EQ(c.speech_selected_microphone, Value("input:a")) << "the same user keeps everything";
  EXPECT_EQ(c.account_display_name_draft, Value("Anne")) << "an edit keeps its draft";

  // A new user beats the rule that an open edit keeps its draft: the editing flag is cleared and
  // the draft becomes the new user's stored name in the same call.
  sync_settings_local_state(sync_args("u2", "Bob", "en"));
  EXPECT_EQ(c.speech_selected_microphone, Value());
  EXPECT_EQ(c.speech_output_options, Value::vector());
  EXPECT_FALSE(c.show_all_output_devices);
  EXPECT_FALSE(c.speech_microphones_initialized);
  EXPECT_EQ(c.speech_output_failure, Value());
  EXPECT_FALSE(c.account_display_name_editing);
  EXPECT_EQ(c.account_display_name_draft, Value("Bob"));
  EXPECT_EQ(c.account_display_name_error, Value());
  EXPECT_EQ(c.selected_category, "account"_kw) << "categories and confirmations are not per user";
  EXPECT_EQ(c.sign_out_confirm_seq, 3);

  sync_settings_local_state(sync_args(Value(), Value(), Value()));
  EXPECT_EQ(c.account_display_name_draft, Value("")) << "signed out counts as a user of its own";
}

TEST_F(StateTest, TheDraftFollowsTheStoredNameOnlyWhileNeitherEditingNorSaving) {
  struct Row {
    const char* name;
    bool editing;
    bool saving;
    const char* draft_after;
  };
  // The user stays u1 while the stored name goes from "Old" to "New", so only the draft rule is at
  // work and not the reset for a new user. "typed" equals neither name, which tells a kept draft
  // from a replaced one.
  for (const Row& row :
       {Row{"idle", false, false, "New"}, Row{"editing", true, false, "typed"}, Row{"saving", false, true, "typed"}}) {
    SCOPED_TRACE(row.name);
    // Starts each row from fresh cells. Flags left by the row before would otherwise decide what
    // the first sync does to the draft.
    cells() = Cells{};
    sync_settings_local_state(sync_args("u1", "Old", Value()));
    cells().account_display_name_draft = "typed";
    cells().account_display_name_editing = row.editing;
    cells().account_display_name_saving = row.saving;
    sync_settings_local_state(sync_args("u1", "New", Value()));
    EXPECT_EQ(cells().account_display_name_draft, Value(row.draft_after));
  }
}

TEST_F(StateTest, TheLanguageLabelFollowsKnownCodesOnly) {
  struct Row {
    Value code;
    const char* label;
  };
  // The rows share one set of cells and depend on their order. An unknown code keeps the label of
  // the row before it: "xx" still shows French after "fr", and the number 7 still shows Vietnamese
  // after "vi". A nil code is not unknown; it gives English.
  const std::vector<Row> rows = {{Value(), "English"}, {"fr", "French"},     {"xx", "French"},
                                 {"", "Auto-detect"},  {"vi", "Vietnamese"}, {Value(7), "Vietnamese"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(edn::print(row.code));
    sync_settings_local_state(sync_args("u1", "Ann", row.code));
    EXPECT_EQ(cells().speech_selected_language, Value(row.label));
  }
  EXPECT_EQ(speech_language_codes().count(), 39u);
  EXPECT_EQ(speech_language_options().count(), 39u);
  // Goes from label to code and back. If two labels shared a code, the way back could return only
  // one of them and the other would fail here.
  for (const Value& label : speech_language_options().items())
    EXPECT_EQ(speech_language_labels().get(speech_language_codes().get(label)), label) << "the two tables are inverse";
}

TEST_F(StateTest, ViewStateDerivesTheMicrophoneAndOutputEntries) {
  const Value missing = edn(R"({:selection-id "input:gone" :title "Old Mic" :missing? true :persistable? true})");
  // A missing device that is neither preferred nor selected. No row expects it in the list, while
  // `missing` is expected just where its key is the preferred one in force.
  const Value other_missing = edn(R"({:selection-id "input:old" :title "Older" :missing? true})");
  const Value mic = edn(R"({:selection-id "input:a" :title "Mic A"})");
  struct Row {
    const char* name;
    Value preferred;
    bool selecting;
    Value selected_microphone;
    Value microphone_ids;
    Value microphone_label;
    Value pending_microphone;
  };
  // Row one: the preferred key "input:gone" gives the label "Old Mic" and keeps that missing
  // device listed, although the selection cell says "input:a". Row three has the same two keys,
  // but a selection is under way, so "input:a" supplies the label and the pending key, and the
  // missing device drops out of the list.
  const std::vector<Row> rows = {
      {"the preferred key is the stored one", "input:gone", false, "input:a", edn(R"(["input:a" "input:gone"])"),
       "Old Mic", Value()},
      {"without a preferred key the selection", Value(), false, "input:a", edn(R"(["input:a"])"), "Mic A", Value()},
      {"while selecting the selection wins", "input:gone", true, "input:a", edn(R"(["input:a"])"), "Mic A", "input:a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The preferred key lives in the microphone object and not in the cells, so it is set for each
    // row, with nil to clear what the row before left.
    microphone_->set_preferred_target_key(row.preferred, Value());
    cells().speech_microphone_options = Value::vector({mic, missing, other_missing});
    cells().speech_microphone_selecting = row.selecting;
    cells().speech_selected_microphone = row.selected_microphone;
    const Value v = view_state();
    std::vector<Value> ids;
    // Collects the ids in list order, so the comparison also checks that the present device comes
    // before the missing one.
    for (const Value& o : v.get("microphone-options"_kw).items()) ids.push_back(o.get("selection-id"_kw));
    EXPECT_EQ(Value::vector(ids), row.microphone_ids);
    EXPECT_EQ(v.get("selected-microphone-label"_kw), row.microphone_label);
    EXPECT_EQ(v.get("microphone-pending-key"_kw), row.pending_microphone);
    // Pins the size of the view state: a key added or dropped there needs a matching change here.
    EXPECT_EQ(v.count(), 33u);
  }

  struct OutputRow {
    Value options;
    Value selected;
    bool selecting;
    Value label;
    Value pending;
  };
  const Value speakers = edn(R"([{:selection-id "output:s" :title "Speakers"}])");
  // The label falls back to "System Default" when there are options but none matches the
  // selection, and is nil when there are no options at all. The pending key is the raw selection
  // while selecting, so "output:gone" is reported although no option has it.
  for (const OutputRow& row : {OutputRow{speakers, "output:s", false, "Speakers", Value()},
                               OutputRow{speakers, Value(), false, "System Default", Value()},
                               OutputRow{speakers, "output:gone", true, "System Default", "output:gone"},
                               OutputRow{Value::vector(), Value(), false, Value(), Value()}}) {
    cells().speech_output_options = row.options;
    cells().speech_selected_output = row.selected;
    cells().speech_output_selecting = row.selecting;
    const Value v = view_state();
    EXPECT_EQ(v.get("selected-output-label"_kw), row.label);
    EXPECT_EQ(v.get("output-pending-key"_kw), row.pending);
  }

  // A category outside the known set reads as nil, the same as no open section; the cell itself
  // may hold the unknown value.
  for (const Value& category : {Value("account"_kw), Value("admin"_kw), Value("nonsense"_kw), Value()}) {
    cells().selected_category = category;
    EXPECT_EQ(view_state().get("selected-category"_kw), category == "nonsense"_kw ? Value() : category);
  }
}

TEST_F(StateTest, TheFirstListingRunsOncePerUserWithTheStoredShowAllFlags) {
  sign_in("u1");
  // Only the output flag is stored, under this user's own key, so the two lists start from
  // different filters: false for inputs, true for outputs.
  store_->set_bool("zorva.account.u1.device.speech.show-all-output-devices", true);
  audio_->inputs = {endpoint_target(AudioRole::input, "input:a", "Mic A")};
  audio_->outputs = {endpoint_target(AudioRole::output, "output:s", "Speakers")};
  audio_->output_snapshot.selectedTargetKey = "output:s";
  sync_settings_local_state(sync_args("u1", "Ann", "en"));

  run<void>(ensure_speech_microphones_initialized(rebuild(), "u1"));
  // The second call for the same user must list nothing; otherwise the call records below would
  // hold four entries each.
  run<void>(ensure_speech_microphones_initialized(rebuild(), "u1"));

  EXPECT_FALSE(cells().show_all_input_devices);
  EXPECT_TRUE(cells().show_all_output_devices);
  // Each recorded flag is the filter of one listing. The filter in force comes first and the
  // opposite one follows, hence false then true here and true then false for the outputs.
  EXPECT_EQ(audio_->input_list_calls, (std::vector<bool>{false, true})) << "one microphone listing, both filters";
  EXPECT_EQ(audio_->output_list_calls, (std::vector<bool>{true, false}));
  EXPECT_EQ(cells().speech_selected_microphone, Value("input:a"));
  EXPECT_EQ(cells().speech_selected_output, Value("output:s"));
}

TEST_F(StateTest, LiftingThePermissionGateRelistsTheMicrophonesOnce) {
  sign_in("u1");
  audio_->permission_gate_message = "gate";
  audio::InputRuntimeSnapshot off;
  audio::InputRuntimeSnapshot active;
  active.readiness = audio::ListeningReadiness::active;

  // With a gate message, both an inactive runtime and an absent snapshot leave the gate closed,
  // and the function returns true.
  EXPECT_TRUE(sync_microphone_permission(rebuild(), "gate", off));
  EXPECT_TRUE(sync_microphone_permission(rebuild(), "gate", std::nullopt));
  // A relisting would be queued work, so the loop is drained before the call record is read;
  // otherwise an empty record would prove nothing.
  loop_.run_until_idle();
  EXPECT_TRUE(audio_->input_list_calls.empty()) << "setting the gate lists nothing";

  // An active runtime lifts the gate even though the message is still there. The next call finds
  // it already open, so only this step from closed to open starts a listing: two calls in all, one
  // per filter.
  EXPECT_FALSE(sync_microphone_permission(rebuild(), "gate", active));
  EXPECT_FALSE(sync_microphone_permission(rebuild(), Value(), off));
  loop_.run_until_idle();
  EXPECT_EQ(audio_->input_list_calls.size(), 2u) << "one relisting, both filters";
  EXPECT_FALSE(cells().speech_microphone_loading) << "a relist shows no loading state";
}

TEST_F(StateTest, SettingsCopyAndTheWebTest) {
  struct Row {
    Value text;
    Value options;
    const char* shown;
    Value style;
    Value soft_wrap;
  };
  // Nil and false both show no text. The size is 14 unless :font-size gives another, :height turns
  // into :line-height, and soft wrap is set to false for one line but left unset for two.
  const std::vector<Row> rows = {
      {Value(), Value(), "", edn("{:size 14.0}"), Value()},
      {false, edn("{:max-lines 1 :font-size 16 :font-weight 700}"), "", edn("{:size 16.0 :weight 700}"), false},
      {"Account", edn("{:max-lines 2 :height 1.3}"), "Account", edn("{:size 14.0 :line-height 1.3}"), Value()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    const Element label = settings_copy(row.text, row.options);
    const Element* text = find_kind(label, "text"_kw);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->prop("text"_kw), Value(row.shown));
    EXPECT_EQ(text->prop("soft-wrap"_kw), row.soft_wrap) << "only one line stops wrapping";
    const Value style = text->prop("style"_kw);
    // Compares only the style entries the row names, so others may be present; the default colour
    // is checked separately.
    for (const auto& [k, v] : row.style.entries()) EXPECT_EQ(style.get(k), v) << edn::print(k);
    EXPECT_EQ(style.get("color"_kw), Value(std::int64_t{0xFFFFFFFF})) << "white by default";
  }
  EXPECT_FALSE(is_mobile_web());
  // Both conditions must hold: a mobile platform outside the web is not mobile web, and neither is
  // a desktop platform on the web.
  EXPECT_TRUE(is_mobile_web(true, "android"_kw));
  EXPECT_FALSE(is_mobile_web(true, "macos"_kw));
  EXPECT_FALSE(is_mobile_web(false, "ios"_kw));
  EXPECT_EQ(help_feedback_links().count(), 6u);
  EXPECT_EQ(help_feedback_links().nth(3).get("url"_kw), help_feedback_links().nth(2).get("url"_kw))
      << "art and music go to the contact page";
}

}  // namespace settings_state_test
}  // namespace zorva::ui::features::settings::testing
