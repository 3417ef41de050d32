// The microphone and output lists: what each listing commits (placeholder, hidden devices, the
// selection, the kept list, the errors), nothing while signed out, and relisting coalesced per
// role under topology events.
#include "ui/features/settings_devices.h"

#include <gtest/gtest.h>

#include "settings_fixture.h"

namespace zorva::ui::features::settings::testing {
namespace settings_devices_test {

using audio::AudioRole;
using audio::AudioRouteKind;
using zorva::testing::endpoint_target;
using zorva::testing::route_target;

// Keeps the order of the options, so a comparison also shows where a placeholder was added.
std::vector<Value> ids_of(const Value& options) {
  std::vector<Value> ids;
  for (const Value& o : options.items()) ids.push_back(o.get("selection-id"_kw));
  return ids;
}

// Signs in before each test because a listing commits nothing while signed out. The id "u1" also
// comes back in the recorded output migrations.
class DevicesTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    sign_in("u1");
  }
  // Runs the loop until the listing has finished, so a test can read the committed cells straight
  // afterwards. Tests that hold listings call refresh_speech_microphones themselves, since run
  // would report the waiting future as a failure.
  void list_microphones() { run<void>(refresh_speech_microphones(rebuild())); }
  void list_outputs() { run<void>(refresh_speech_outputs(rebuild())); }
};

TEST_F(DevicesTest, AStoredMicrophoneThatIsNotConnectedGetsAPlaceholderAndStaysSelected) {
  // Only "input:a" is connected, while the stored key below is "input:gone", so the listing has to
  // add a second option for the stored one.
  audio_->inputs = {endpoint_target(AudioRole::input, "input:a", "Mic A")};
  struct Row {
    const char* name;
    Value remembered_label;
    Value title;
  };
  for (const Row& row :
       {Row{"remembered label", "Old Mic", "Old Mic"}, Row{"no label", Value(), "Unavailable device"}}) {
    SCOPED_TRACE(row.name);
    microphone_->set_preferred_target_key("input:gone", row.remembered_label);
    list_microphones();
    const Value options = cells().speech_microphone_options;
    // Fatal, because nth(1) below needs the second option to exist.
    ASSERT_EQ(options.count(), 2u);
    EXPECT_EQ(options.nth(1), Value::map({{"selection-id"_kw, "input:gone"},
                                          {"title"_kw, row.title},
                                          {"subtitle"_kw, "Selected, not connected"},
                                          {"missing?"_kw, true},
                                          {"persistable?"_kw, true}}));
    EXPECT_EQ(cells().speech_selected_microphone, Value("input:gone"));
    // The label comes from the placeholder's title, so a device without a remembered label reads
    // "Unavailable device" here too.
    EXPECT_EQ(view_state().get("selected-microphone-label"_kw), row.title);
  }
  // One entry for each of the two listings, each with a count of 1: the connected microphone is
  // counted and the placeholder is not.
  EXPECT_EQ(audio_->microphone_migrations, (std::vector<std::size_t>{1, 1})) << "the unfiltered list is migrated";
}

TEST_F(DevicesTest, AnEmptyMicrophoneListingKeepsAnEarlierListOrShowsItsError) {
  struct Row {
    const char* name;
    Value listing_error;
    const char* shown;
  };
  for (const Row& row : {Row{"listing error", "Zorva cannot use the microphone: access was refused.",
                             "Zorva cannot use the microphone: access was refused."},
                         Row{"nothing listed", Value(), "No microphone devices found."}}) {
    SCOPED_TRACE(row.name);
    // Starts each row without options. A list left by an earlier row would be kept and would hide
    // the error this row expects.
    cells() = Cells{};
    audio_->inputs = {};
    audio_->input_error = row.listing_error;
    microphone_->set_preferred_target_key("input:gone", Value());
    list_microphones();
    EXPECT_EQ(cells().speech_microphone_options, Value::vector()) << "no placeholder without options";
    EXPECT_EQ(cells().speech_selected_microphone, Value());
    EXPECT_EQ(cells().speech_microphone_error, Value(row.shown));
    EXPECT_FALSE(cells().speech_microphone_loading);
  }

  // The second half needs a good listing first. With no stored key, the single microphone becomes
  // the selection, and the failed listing after it must leave both the options and that selection
  // alone.
  audio_->input_error = Value();
  audio_->inputs = {endpoint_target(AudioRole::input, "input:a", "Mic A")};
  microphone_->set_preferred_target_key(Value(), Value());
  list_microphones();
  const Value good = cells().speech_microphone_options;
  audio_->inputs = {};
  audio_->input_error = "gone";
  list_microphones();
  EXPECT_EQ(cells().speech_microphone_options, good) << "the last good list survives";
  EXPECT_EQ(cells().speech_selected_microphone, Value("input:a"));
  // The listing's error "gone" is not shown while a kept list is on screen.
  EXPECT_EQ(cells().speech_microphone_error, Value());
}

// The flag depends on what the filter leaves out, not on what is shown. With both targets it is
// true for either setting, while the shown count goes from 1 to 2 when show_all is on.
TEST_F(DevicesTest, TheHiddenDevicesFlagComparesTheFilteredAndUnfilteredLists) {
  const auto standard = endpoint_target(AudioRole::output, "output:s", "Speakers");
  const auto virtual_sink = endpoint_target(AudioRole::output, "output:v", "Loopback", {}, false, false, true);
  struct Row {
    bool show_all;
    std::vector<audio::AudioTargetRef> targets;
    bool hidden;
    std::size_t shown;
  };
  for (const Row& row : {Row{false, {standard, virtual_sink}, true, 1}, Row{true, {standard, virtual_sink}, true, 2},
                         Row{false, {standard}, false, 1}, Row{true, {standard}, false, 1}}) {
    SCOPED_TRACE(row.show_all);
    cells().show_all_output_devices = row.show_all;
    audio_->outputs = row.targets;
    list_outputs();
    EXPECT_EQ(cells().speech_output_has_additional_devices, row.hidden);
    EXPECT_EQ(cells().speech_output_options.count(), row.shown);
  }
  // The filtered list is the first argument and the full list the second: a keyed target found
  // only in the second counts as additional.
  EXPECT_TRUE(has_additional_targets({}, {standard}));
  EXPECT_FALSE(has_additional_targets({standard}, {standard, endpoint_target(AudioRole::output, " ", "No key")}))
      << "a target without a key never counts";
}

// The runtime's key wins if it is in the shown list, otherwise the active route is taken. The cell
// decides only while a selection is under way or when the runtime has no key.
TEST_F(DevicesTest, TheOutputSelectionFollowsTheRuntimeWithinTheShownList) {
  const auto route =
      route_target(AudioRole::output, "route:default", "System Default", AudioRouteKind::systemDefault, true, true);
  const auto speakers = endpoint_target(AudioRole::output, "output:s", "Speakers");
  const auto hidden = endpoint_target(AudioRole::output, "output:v", "Virtual", {}, false, false, true);
  // The virtual target is in the listing but filtered out of the shown options, so a runtime key
  // of "output:v" cannot be selected and "route:default" takes its place.
  audio_->outputs = {route, speakers, hidden};
  struct Row {
    const char* name;
    std::optional<std::string> runtime_key;
    bool selecting;
    Value cell;
    Value next;
  };
  const std::vector<Row> rows = {
      {"the runtime's key when listed", "output:s", false, Value(), "output:s"},
      {"a hidden key falls to the active route", "output:v", false, Value(), "route:default"},
      {"while selecting, the cell", "output:s", true, "route:default", "route:default"},
      {"no runtime key, the cell", std::nullopt, false, "output:s", "output:s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    audio_->output_snapshot.selectedTargetKey = row.runtime_key;
    cells().speech_output_selecting = row.selecting;
    cells().speech_selected_output = row.cell;
    list_outputs();
    EXPECT_EQ(cells().speech_selected_output, row.next);
  }
  cells().speech_output_selecting = false;

  // The cell still holds "output:s" from the last row, and that output is listed. The selection is
  // cleared all the same, because the runtime does report a key and neither that key nor an active
  // route is shown.
  audio_->outputs = {speakers};
  audio_->output_snapshot.selectedTargetKey = "output:v";
  list_outputs();
  EXPECT_EQ(cells().speech_selected_output, Value()) << "route:default is not listed either";
  EXPECT_EQ(audio_->output_migrations.back(), (std::pair<Value, std::size_t>{"u1", 1}));
}

// Outputs differ from microphones here: an earlier good list is not kept when the next listing is
// empty or fails.
TEST_F(DevicesTest, OutputFailuresAndEmptyListsClearTheListWithTheirTexts) {
  audio_->outputs = {endpoint_target(AudioRole::output, "output:s", "Speakers")};
  list_outputs();
  audio_->outputs = {};
  list_outputs();
  EXPECT_EQ(cells().speech_output_options, Value::vector());
  EXPECT_EQ(cells().speech_selected_output, Value());
  EXPECT_EQ(cells().speech_output_error, Value("No output devices found."));

  // Puts a good list back, so that the failing listing has something to clear.
  audio_->outputs = {endpoint_target(AudioRole::output, "output:s", "Speakers")};
  list_outputs();
  audio_->fail_output_listing = true;
  // Set by hand so that the false expected below can only come from the failure path resetting it.
  cells().speech_output_has_additional_devices = true;
  list_outputs();
  EXPECT_EQ(cells().speech_output_options, Value::vector());
  EXPECT_EQ(cells().speech_output_error, Value("Output devices could not be listed."));
  EXPECT_FALSE(cells().speech_output_has_additional_devices);
  EXPECT_FALSE(cells().speech_output_loading);
}

TEST_F(DevicesTest, AListingThatEndsSignedOutCommitsNothingAndLeavesItsLoadingFlag) {
  audio_->inputs = {endpoint_target(AudioRole::input, "input:a", "Mic A")};
  // Held listings wait in input_pending until the test completes them, which leaves room to sign
  // out in the middle of a pass.
  audio_->hold_input_listings = true;
  async::Future<void> f = refresh_speech_microphones(rebuild());
  // The loop has not run yet, so the loading flag is set before the refresh first waits.
  EXPECT_TRUE(cells().speech_microphone_loading);
  sign_out();
  // Completing one listing can queue the next, so the loop goes on until none is pending. The
  // entry is copied and erased before it is completed, which keeps it usable if the vector grows
  // meanwhile.
  while (!audio_->input_pending.empty()) {
    auto c = audio_->input_pending.front();
    audio_->input_pending.erase(audio_->input_pending.begin());
    c.complete(audio_->input_listing(true));
    loop_.run_until_idle();
  }
  ASSERT_TRUE(f.is_ready());
  EXPECT_EQ(cells().speech_microphone_options, Value::vector());
  // The flag stays true because the commit that would clear it is skipped along with the options.
  EXPECT_TRUE(cells().speech_microphone_loading);

  audio_->outputs = {endpoint_target(AudioRole::output, "output:s", "Speakers")};
  const int before = rebuilds_;
  // This refresh begins signed out, unlike the one above, which was signed out halfway. It must
  // not even call the rebuild callback.
  run<void>(refresh_speech_outputs(rebuild(), edn("{:relist? true}")));
  EXPECT_EQ(rebuilds_, before) << "a relist while signed out shows nothing at all";
  EXPECT_EQ(cells().speech_output_options, Value::vector());
  EXPECT_TRUE(audio_->output_migrations.empty()) << "a relist migrates nothing";
}

// The first event starts a pass, and later ones only mark the role as dirty. However many arrive
// during the pass, the mark leads to one more pass, so four events cost two passes.
TEST_F(DevicesTest, TopologyEventsDuringAPassCostExactlyOneMorePass) {
  audio_->inputs = {endpoint_target(AudioRole::input, "input:a", "Mic A")};
  audio_->hold_input_listings = true;
  std::vector<async::Future<void>> relists;
  // Keeps the future of each relist, so the test can check that the events that only left a mark
  // complete as well.
  async::Subscription sub =
      follow_device_topology([&](const Value& role) { relists.push_back(relist_role(rebuild(), role)); });

  audio_->publish_topology(AudioRole::input);
  loop_.run_until_idle();
  ASSERT_EQ(audio_->input_pending.size(), 1u) << "the first pass is listing";
  // Three events of another kind arrive while the first listing is held, and no second listing may
  // start for them.
  for (int i = 0; i < 3; ++i) audio_->publish_topology(AudioRole::input, audio::AudioTopologyKind::defaultChanged);
  loop_.run_until_idle();
  EXPECT_EQ(cells().relisting.get("input"_kw), "dirty"_kw);

  int listings = 0;
  while (!audio_->input_pending.empty()) {
    auto c = audio_->input_pending.front();
    audio_->input_pending.erase(audio_->input_pending.begin());
    c.complete(audio_->input_listing(true));
    ++listings;
    loop_.run_until_idle();
  }
  EXPECT_EQ(listings, 4) << "two passes of two listings each";
  EXPECT_EQ(relists.size(), 4u);
  for (const auto& f : relists) EXPECT_TRUE(f.is_ready());
  EXPECT_FALSE(cells().relisting.contains("input"_kw));
  EXPECT_EQ(cells().speech_selected_microphone, Value("input:a"));
  EXPECT_FALSE(cells().speech_microphone_loading);

  audio_->publish_topology(AudioRole::output);
  loop_.run_until_idle();
  // Only input listings are held, so the output pass runs to its end at once and makes its two
  // listing calls.
  EXPECT_EQ(audio_->output_list_calls.size(), 2u) << "an output event relists the outputs";
  sub.cancel();
  audio_->publish_topology(AudioRole::output);
  loop_.run_until_idle();
  EXPECT_EQ(audio_->output_list_calls.size(), 2u) << "nothing after the subscription is cancelled";
}

// An error must remove the role's mark. If it stayed, later events would take a pass to be still
// running and would never list again.
TEST_F(DevicesTest, AFailingPassClearsItsMarkSoTheNextEventStartsAgain) {
  audio_->hold_input_listings = true;
  async::Future<void> first = relist_role(rebuild(), "input"_kw);
  // Arrives while the first pass is waiting, so it only leaves a mark: one listing is pending, not
  // two.
  async::Future<void> second = relist_role(rebuild(), "input"_kw);
  ASSERT_EQ(audio_->input_pending.size(), 1u);
  audio_->input_pending.front().complete_error(std::make_exception_ptr(Error("listing broke")));
  audio_->input_pending.clear();
  loop_.run_until_idle();
  ASSERT_TRUE(first.is_ready());
  EXPECT_TRUE(first.has_error());
  EXPECT_TRUE(second.is_ready() && !second.has_error()) << "a marking request completes at once";
  // The failure drops the second request's mark too, so no further pass follows by itself.
  EXPECT_FALSE(cells().relisting.contains("input"_kw));

  async::Future<void> third = relist_role(rebuild(), "input"_kw);
  EXPECT_EQ(cells().relisting.get("input"_kw), "running"_kw);
  EXPECT_EQ(audio_->input_pending.size(), 1u);
  // A pass asks for its second listing only after the first has completed and the loop has run.
  // The pending list is therefore cleared before the loop runs, as clearing it afterwards would
  // lose the second listing.
  audio_->input_pending.front().complete(audio_->input_listing(false));
  audio_->input_pending.clear();
  loop_.run_until_idle();
  audio_->input_pending.front().complete(audio_->input_listing(true));
  audio_->input_pending.clear();
  loop_.run_until_idle();
  EXPECT_TRUE(third.is_ready());
}

// A nil id or an id already in the list returns the options unchanged. Only "b" adds an entry, at
// the end, and its empty label falls back to the same title as a missing one.
TEST_F(DevicesTest, WithMissingOptionAddsAPlaceholderOnlyForAnUnlistedId) {
  const Value options = edn(R"([{:selection-id "a"}])");
  EXPECT_EQ(with_missing_option(options, Value(), "x"), options);
  EXPECT_EQ(with_missing_option(options, "a", "x"), options);
  EXPECT_EQ(ids_of(with_missing_option(options, "b", "")), (std::vector<Value>{"a", "b"}));
  EXPECT_EQ(with_missing_option(options, "b", "").nth(1).get("title"_kw), Value("Unavailable device"));
}

}  // namespace settings_devices_test
}  // namespace zorva::ui::features::settings::testing
