// Spans session_context_settings_tab*.cpp and settings_state.cpp.
// The Settings tab over the store, offscreen on a fake clock, with the audio layer replaced by
// recording fakes: the values it watches and when it rebuilds, the speech section host's topology
// and snapshot following, the accordion and its layout, and the props the body hands each section.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/action/transactions_ui.h"
#include "app/data/config.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/preferences.h"
#include "app/state/queries_session.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "core/fn.h"
#include "platform/preferences.h"
#include "support/fake_audio.h"
#include "support/fake_settings_audio.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/components/general_sliders.h"
#include "ui/features/session_context_settings_tab.h"
#include "ui/features/session_context_settings_tab_props.h"
#include "ui/features/session_context_settings_tab_speech.h"
#include "ui/features/settings_state.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/gestures.h"

namespace zorva::ui::features::session_context {
namespace settings_tab_test {

using namespace literals;
namespace conn = app::state::connection;
namespace tx = app::state::transactions;
using audio::AudioRole;

// Mounts the tab on an offscreen surface with the store, the preferences, the audio layer and the
// output snapshot stream all under the test's control. The tests then compare build counters and
// recorded audio calls before and after a change.
class SettingsTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn::init(app::state::db::default_conn_config());
    previous_store_ = app::state::preferences::store_slot().install(store_);
    settings::cells() = settings::Cells{};
    app::styles::visual_style::sync("fancy");
  }
  void TearDown() override {
    // Takes the tab down and runs what that queues while the test's store is still installed; the
    // shared cells, style and store are put back only afterwards.
    h.mount(sized_box(1, 1));
    settle();
    app::state::preferences::store_slot().install(previous_store_);
    settings::cells() = settings::Cells{};
    app::styles::visual_style::sync("fancy");
  }

  void show(Value props = Value::map()) {
    h.mount(sized_box(420, 900, settings_tab(props)));
    settle();
  }
  static void set_ui(const char* attr, const Value& v) { tx::set_ui_value(Value::keyword(attr), v); }
  // Reads the value the tab's body last worked with, not the live one in the store, so a change
  // shows here only after the rebuild it causes.
  static Value held(const char* name) { return settings_tab_last_values().get(Value::keyword(name)); }
  // Takes the tab down after choosing the category, so that the caller's next mount builds it with
  // that section already open. It does not show the tab itself.
  void select(const char* category) {
    settings::cells().selected_category = Value::keyword(category);
    h.mount(sized_box(1, 1));
    settle();
  }

  std::vector<std::string> texts() const {
    // Skips nodes whose text is not a string, and keeps tree order.
    std::vector<std::string> out;
    for (const RenderNode* n : h.find_all("text"_kw))
      if (const Value t = n->element().prop("text"_kw); t.is_string()) out.emplace_back(t.as_string());
    return out;
  }
  bool shows(const std::string& t) const {
    const auto all = texts();
    return std::find(all.begin(), all.end(), t) != all.end();
  }
  // Returns the first node whose text matches exactly. When the same text is drawn more than once,
  // the later ones are not reached.
  const RenderNode* text_node(const std::string& t) const {
    for (const RenderNode* n : h.find_all("text"_kw))
      if (n->element().prop("text"_kw) == Value(t)) return n;
    return nullptr;
  }
  void tap_text(const std::string& t) {
    const RenderNode* n = text_node(t);
    // A failed ASSERT ends only this helper; the test that called it continues.
    ASSERT_NE(n, nullptr) << "no text " << t;
    const QPointF p = ui::testing::UiHarness::rect(n).center();
    router.press(p);
    router.release(p);
    settle();
  }
  void publish_snapshot() {
    // Each call sends a default snapshot, so any two in a row have equal contents. The rebuild
    // tests rely on that to show that arrival counts, not difference.
    snapshots_.add(audio::OutputRuntimeSnapshot{});
    settle();
  }

  // Runs what is queued (stream deliveries, preference writes), then draws until nothing is due.
  void settle() {
    h.step(2);
    h.settle();
  }

  ui::testing::UiHarness h{{420, 900}};
  PointerRouter router{h.surface()};
  std::shared_ptr<platform::MemoryPreferences> store_ = std::make_shared<platform::MemoryPreferences>();
  zorva::testing::FakeSettingsAudio audio_;
  zorva::testing::FakeInputRuntime input_runtime_;
  // Declared before the scope that hands out its stream. Members are destroyed in reverse, so the
  // slot is given back before the stream controller goes.
  async::StreamController<audio::OutputRuntimeSnapshot> snapshots_;
  SlotScope<OutputSnapshotStream> snapshot_scope_{output_snapshots_slot(), [this] { return snapshots_.stream(); }};

 private:
  std::shared_ptr<platform::Preferences> previous_store_;
};

// --- watched values ------------------------------------------------------------------------------

TEST_F(SettingsTabTest, DefaultsWithoutAUserAndWithoutASession) {
  show();
  const Value expected = edn::read(
      "{:visual-style :fancy :frame-outer-radius 0.0 :frame-outer-inner-radius 0.0 :frame-inner-radius 0.0"
      " :frame-inset 7.0 :frame-gap 7.0 :frame-glass-opacity 18.0 :frame-outer-line? true :frame-border-color nil"
      " :frame-fill :glass :playback-transitioning? false :playback-loading-action nil :current-user-id nil"
      " :current-user-email \"\" :current-user-admin? false :current-user-display-name \"\" :location-style-override "
      "nil"
      " :speech-language \"en\" :microphone-sensitivity-db -5.0 :asr-provider :auto :listening-readiness nil"
      " :listening-error-message nil :stream-friendly-mode? false :prompt-mood-changes? false"
      " :prompt-location-changes? false :prompt-scene-changes? true :guest-audio-prompts-changes? true"
      " :show-transcript-analysis-details? true :mood-change-sensitivity 0.75 :location-change-sensitivity 0.75}");
  const Value values = settings_tab_last_values();
  ASSERT_EQ(settings_watched_names().size(), 30u);
  // Walks the watched names rather than the expected map, so that a newly watched value without an
  // expected default fails here. The count at the end rules out held values that are not watched.
  for (const Value& name : settings_watched_names()) {
    ASSERT_TRUE(expected.contains(name)) << edn::print(name);
    const Value want = expected.get(name);
    const Value got = values.get(name);
    // Doubles and ints compare equal by value; the kinds must agree too.
    EXPECT_TRUE(got == want && got.is_double() == want.is_double()) << edn::print(name) << " " << edn::print(got);
  }
  EXPECT_EQ(values.count(), 30u);
}

TEST_F(SettingsTabTest, TheOverrideWatchFollowsTheUserBeforeTheBodyRuns) {
  // Both users and their overrides exist before either is current, so the switch further down
  // changes only the user id and no override text.
  conn::app_transact(
      edn::read("[{:user/id \"u-a\" :user/location-style-override \"{:gap 3}\"}"
                " {:user/id \"u-b\" :user/location-style-override \"{:gap 9}\"}]"));
  set_ui("ui/current-user-id", "u-a");
  show();
  EXPECT_EQ(held("location-style-override"), Value("{:gap 3}"));
  // Gets the cell the tab itself is watching. Subscribing adds no watch, so the count of 1 is the
  // tab's own.
  const Ref<app::state::Cell> cell_a = app::state::queries::subscribe_to_user_location_style_override("u-a");
  EXPECT_EQ(cell_a->watch_count(), 1u);

  // The first frame after the change runs the body once, already with the new user's override.
  const std::uint64_t builds = settings_tab_body_builds();
  set_ui("ui/current-user-id", "u-b");
  // Draws one frame instead of settling. A first build with the old override followed by a
  // correcting second one would be hidden by settle() but is caught here.
  h.step();
  EXPECT_EQ(settings_tab_body_builds() - builds, 1u);
  EXPECT_EQ(held("current-user-id"), Value("u-b"));
  EXPECT_EQ(held("location-style-override"), Value("{:gap 9}"));
  settle();
  EXPECT_EQ(cell_a->watch_count(), 0u) << "the old user's override is no longer watched";

  // The new user's override is watched: a change of it rebuilds with the new text.
  conn::app_transact(edn::read("[{:user/id \"u-b\" :user/location-style-override \"{:gap 11}\"}]"));
  settle();
  EXPECT_EQ(held("location-style-override"), Value("{:gap 11}"));
  // Signed out: no override.
  set_ui("ui/current-user-id", Value());
  // With no user id the held override must fall to nil, not stay at the last user's {:gap 11}.
  settle();
  EXPECT_EQ(held("location-style-override"), Value());
}

TEST_F(SettingsTabTest, OneRebuildPerFrameOfChangesAndNoneForEqualValues) {
  show();
  // Kept for the check below: rebuilds must reuse the subscriptions opened when the tab was
  // mounted.
  const std::uint64_t subscriptions = settings_tab_subscriptions();
  std::uint64_t builds = settings_tab_body_builds();

  // The same gap again: nothing.
  set_ui("ui/frame-gap", 7.0);
  settle();
  EXPECT_EQ(settings_tab_body_builds(), builds);

  // Placed in a session whose eight values all differ, in one transaction: one rebuild seeing all.
  conn::app_transact(Value::vector(
      {edn::read("{:session/id \"s-1\" :session-context/stream-friendly-mode? true "
                 ":session-settings/prompt-mood-changes? true"
                 " :session-settings/prompt-location-changes? true :session-settings/prompt-scene-changes? false"
                 " :session-settings/guest-audio-prompts-changes? false "
                 ":session-settings/show-transcript-analysis-details? false"
                 " :session-settings/mood-change-sensitivity 0.6 :session-settings/location-change-sensitivity 0.8}"),
       Value::map({{"db/id"_kw, app::state::db::ui_ref()}, {"ui/current-session-id"_kw, "s-1"}})}));
  settle();
  // Each session value is the opposite of its default or another number, for example 0.75 becomes
  // 0.6 for mood changes. Eight changed values that each asked for a build of their own would make
  // this difference larger than 1.
  EXPECT_EQ(settings_tab_body_builds() - builds, 1u);
  EXPECT_EQ(held("stream-friendly-mode?"), Value(true));
  EXPECT_EQ(held("prompt-scene-changes?"), Value(false));
  EXPECT_EQ(held("show-transcript-analysis-details?"), Value(false));
  EXPECT_EQ(held("mood-change-sensitivity"), Value(0.6));
  EXPECT_EQ(held("location-change-sensitivity"), Value(0.8));

  // Two values in separate transactions before the next frame: still one rebuild.
  builds = settings_tab_body_builds();
  // Nothing runs the loop between the two writes, so both changes are waiting when the next frame
  // is drawn.
  set_ui("ui/frame-gap", 9.0);
  set_ui("ui/speech-language", "de");
  settle();
  EXPECT_EQ(settings_tab_body_builds() - builds, 1u);
  EXPECT_EQ(settings_tab_subscriptions(), subscriptions) << "rebuilds open no subscription";

  // The rebuild callback applies its step at once and rebuilds the body once.
  builds = settings_tab_body_builds();
  // Makes sure no section is open. A tap on the header of an open section closes it, which would
  // turn the next step around.
  settings::cells().selected_category = Value();
  tap_text("Help & Feedback");
  EXPECT_EQ(settings::cells().selected_category, "help-feedback"_kw);
  EXPECT_EQ(settings_tab_body_builds() - builds, 1u);
  EXPECT_TRUE(shows("Feedback"));
}

TEST_F(SettingsTabTest, TheStyleCellFollowsTheHeldStyleBeforeEachBuild) {
  set_ui("ui/visual-style", "simple"_kw);
  // Sets the style cell against the stored style on purpose: the store says simple and the cell
  // says fancy. Mounting has to bring the cell in line with the store.
  app::styles::visual_style::sync("fancy");
  show();
  EXPECT_EQ(app::styles::visual_style::current_style(), "simple"_kw);
  set_ui("ui/visual-style", "fancy"_kw);
  // The same disagreement the other way round, this time settled by a rebuild instead of a mount.
  // The sync comes after the store write, so the cell still differs when the frame is drawn.
  app::styles::visual_style::sync("simple");
  settle();
  EXPECT_EQ(app::styles::visual_style::current_style(), "fancy"_kw);
}

// --- the speech section host ---------------------------------------------------------------------

TEST_F(SettingsTabTest, ANewOutputSnapshotRebuildsOnlyTheSpeechHost) {
  select("speech-recognition");
  show();
  ASSERT_TRUE(shows("Speech Recognition/Audio"));
  // The host is an element of its own in the tree, which is what lets it rebuild without the body
  // around it.
  ASSERT_NE(h.find("settings-speech-host"_kw), nullptr);
  const std::uint64_t body = settings_tab_body_builds();
  // From here on the host count is compared with this start: one after the first snapshot, two
  // after an equal second one, three after the body rebuild and four after the last snapshot.
  const std::uint64_t host = speech_host_builds();
  publish_snapshot();
  EXPECT_EQ(speech_host_builds() - host, 1u);
  EXPECT_EQ(settings_tab_body_builds(), body);
  publish_snapshot();
  EXPECT_EQ(speech_host_builds() - host, 2u) << "every snapshot counts as new";

  // A body rebuild makes the host again with the new values, keeping its subscriptions.
  set_ui("ui/microphone-sensitivity-db", -20.0);
  settle();
  EXPECT_EQ(settings_tab_body_builds() - body, 1u);
  EXPECT_EQ(speech_host_builds() - host, 3u);
  // One more build after the body has remade the host shows that the stream is still being
  // listened to.
  publish_snapshot();
  EXPECT_EQ(speech_host_builds() - host, 4u);

  // An error on the stream ends the listening; the host stays.
  snapshots_.add_error(std::make_exception_ptr(Error("gone")));
  settle();
  // Sent after the error, this snapshot reaches nobody. The count staying at 4 also shows that the
  // error itself caused no build.
  publish_snapshot();
  EXPECT_EQ(speech_host_builds() - host, 4u);
}

TEST_F(SettingsTabTest, TopologyIsFollowedOnlyWhileTheSpeechPanelIsOpen) {
  tx::set_ui_value("ui/current-user-id"_kw, "u-a");
  show();
  settle();
  // The counts are compared with earlier ones and not with fixed numbers, since one relisting can
  // make more than one call.
  const std::size_t initial = audio_->output_list_calls.size();
  audio_->publish_topology(AudioRole::output);
  settle();
  EXPECT_EQ(audio_->output_list_calls.size(), initial) << "closed panel: no listing";

  tap_text("Speech Recognition/Audio");
  const std::size_t opened = audio_->output_list_calls.size();
  EXPECT_GT(opened, initial) << "opening the panel lists the outputs";
  audio_->publish_topology(AudioRole::output);
  settle();
  const std::size_t relisted = audio_->output_list_calls.size();
  EXPECT_GT(relisted, opened) << "an output device change relists the outputs";
  // Read after the output relisting has finished, so only the input change that follows can raise
  // it.
  const std::size_t inputs = audio_->input_list_calls.size();
  audio_->publish_topology(AudioRole::input);
  settle();
  const std::size_t inputs_relisted = audio_->input_list_calls.size();
  EXPECT_GT(inputs_relisted, inputs);
  EXPECT_EQ(audio_->output_list_calls.size(), relisted) << "an input change relists only the microphones";

  // Closing the panel cancels the subscription.
  tap_text("Speech Recognition/Audio");
  ASSERT_EQ(settings::cells().selected_category, Value());
  // Both roles change while the panel is closed, so a subscription left open for either one would
  // add calls below.
  audio_->publish_topology(AudioRole::output);
  audio_->publish_topology(AudioRole::input);
  settle();
  EXPECT_EQ(audio_->output_list_calls.size(), relisted);
  EXPECT_EQ(audio_->input_list_calls.size(), inputs_relisted);
}

TEST_F(SettingsTabTest, ARelistEndingAfterTheTabHasGoneDropsItsSteps) {
  tx::set_ui_many(Value::map({{"ui/current-user-id"_kw, "u-a"}, {"ui/authenticated?"_kw, true}}));
  // One microphone is present for the first listing, which gives the option list a known single
  // entry to compare with at the end.
  audio_->inputs = {zorva::testing::endpoint_target(AudioRole::input, "input:a", "Desk mic")};
  select("speech-recognition");
  show();
  // Set only after the tab is shown, so the first listing has been answered and just the relisting
  // is held back.
  audio_->hold_input_listings = true;
  audio_->publish_topology(AudioRole::input);
  settle();
  // Only one listing waits although the relisting needs two: the second is asked for once the
  // first has been answered.
  ASSERT_EQ(audio_->input_pending.size(), 1u);
  const Value options_before = settings::cells().speech_microphone_options;
  ASSERT_EQ(options_before.count(), 1u);

  // The whole tab leaves; the held listing then answers with a new device.
  h.mount(sized_box(1, 1));
  settle();
  // The late answer differs from the current options, two devices against one, so a step that was
  // applied after all would be visible.
  audio_->inputs.push_back(zorva::testing::endpoint_target(AudioRole::input, "input:b", "USB mic"));
  // Every listing the relist asks for answers (it lists the standard devices and all of them).
  for (std::size_t i = 0; i < audio_->input_pending.size(); ++i) {
    audio_->input_pending[i].complete(audio_->input_listing(true));
    settle();
  }
  ASSERT_EQ(audio_->input_pending.size(), 2u);
  // Dropping the result must not leave the relisting marked as running, so the mark is checked as
  // well as the options.
  EXPECT_EQ(settings::cells().speech_microphone_options, options_before) << "the relist's step was dropped";
  EXPECT_EQ(settings::cells().relisting, Value::map()) << "the role's mark is gone";
}

TEST_F(SettingsTabTest, AStepArrivingAfterTheTabHasGoneIsStillApplied) {
  select("speech-recognition");
  show();
  // Finds the switch by its key rather than by kind or position, so other switches in the section
  // don't matter.
  const RenderNode* mode = h.find_key(Value("asr-mode-switch"));
  ASSERT_NE(mode, nullptr);
  const QPointF p = ui::testing::UiHarness::rect(mode).center();
  router.press(p);
  router.release(p);
  settle();
  // The tap asks for local recognition to be turned off. The fake keeps the request open, so the
  // flag and the spinner can be seen before it ends.
  ASSERT_EQ(audio_->local_asr_changes, (std::vector<bool>{false}));
  EXPECT_TRUE(settings::cells().speech_local_asr_changing);
  EXPECT_NE(h.find_key(Value("asr-mode-spinner")), nullptr) << "the step rebuilt the tab";

  // The tab leaves before the change ends: the closing step still clears the flag.
  h.mount(sized_box(1, 1));
  settle();
  // Answers with the tab gone. Unlike the dropped relisting in the test above, this step has to
  // run: the cells outlive the tab, and a flag left on would still be on at the next mount.
  audio_->local_asr_pending[0].complete(edn::read("{:success true}"));
  settle();
  EXPECT_FALSE(settings::cells().speech_local_asr_changing);
}

// --- layout --------------------------------------------------------------------------------------

TEST_F(SettingsTabTest, TitleCategoriesAndVersion) {
  struct Case {
    const char* name;
    Value props;
    Value admin;
    bool title;
    bool admin_panel;
  };
  // The title is hidden only by an explicit false; an absent or nil prop shows it. The admin panel
  // needs exactly true, so the text "yes" does not open it.
  const std::vector<Case> cases = {
      {"no props", Value::map(), Value(), true, false},
      {"title true", edn::read("{:show-title? true}"), Value(true), true, true},
      {"title false", edn::read("{:show-title? false}"), Value("yes"), false, false},
      {"title nil", edn::read("{:show-title? nil}"), Value(false), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_ui("ui/current-user-admin?", c.admin);
    show(c.props);
    EXPECT_EQ(shows("Settings"), c.title);
    EXPECT_EQ(shows("Admin"), c.admin_panel);
    for (const char* label :
         {"Account", "Speech Recognition/Audio", "Session Management", "Customization", "Help & Feedback"})
      EXPECT_TRUE(shows(label)) << label;
    // The version text is built from the configuration, so a version change needs no edit here.
    EXPECT_TRUE(shows("v" + api::config::current().zorva_app_version));
    // Nothing is open before a category is chosen.
    EXPECT_FALSE(shows("Feedback"));
  }
  // Admin comes last.
  set_ui("ui/current-user-admin?", true);
  show();
  EXPECT_LT(ui::testing::UiHarness::rect(text_node("Help & Feedback")).top(),
            ui::testing::UiHarness::rect(text_node("Admin")).top());
}

TEST_F(SettingsTabTest, WithFillTheVersionStaysAtTheFootWhileThePanelsScroll) {
  // Opens a section long enough to overflow the 500-high tab; the wheel step below would have
  // nothing to scroll otherwise.
  settings::cells().selected_category = "customization"_kw;
  const std::string version = "v" + api::config::current().zorva_app_version;
  h.mount(sized_box(420, 500, settings_tab(edn::read("{:fill? true}"))));
  settle();
  const QRectF foot = ui::testing::UiHarness::rect(text_node(version));
  EXPECT_GT(foot.bottom(), 470) << "at the foot of a 500-high tab";
  const QRectF help_before = ui::testing::UiHarness::rect(text_node("Help & Feedback"));
  EXPECT_GT(help_before.top(), 500) << "the open customization pushes later panels below the fold";
  // The pointer is over the panels when the wheel turns. The last header moves up while the
  // version keeps exactly its place, so the version must sit outside the scrolled area.
  router.wheel(QPointF(200, 200), QPointF(0, -480));
  settle();
  EXPECT_LT(ui::testing::UiHarness::rect(text_node("Help & Feedback")).top(), help_before.top());
  EXPECT_EQ(ui::testing::UiHarness::rect(text_node(version)), foot);

  // Without fill the version comes right after the last panel.
  settings::cells().selected_category = Value();
  // The height is left open and the box is aligned, so the tab takes only the height it needs. In
  // a box of fixed height the space below the panels would not show where the version really goes.
  h.mount(align(Alignment::top_left(), sized_box(420, std::nullopt, settings_tab(Value::map()))));
  settle();
  const double help = ui::testing::UiHarness::rect(text_node("Help & Feedback")).bottom();
  const double v = ui::testing::UiHarness::rect(text_node(version)).top();
  EXPECT_GT(v, help);
  EXPECT_LT(v, help + 60);
}

// With every metric at its maximum, the customization section's thumbs, switches and numbers
// stay inside the scrolled area and clear of its scrollbar, in both styles.
TEST_F(SettingsTabTest, TheCustomizationControlsStayClearOfTheEdgeAndTheScrollbar) {
  for (const char* style : {"fancy", "simple"}) {
    // The stored style and the style cell are set together, so the first build already measures
    // the style being tested.
    set_ui("ui/visual-style", Value::keyword(style));
    app::styles::visual_style::sync(Value::keyword(style));
    for (const char* attr : {"ui/frame-outer-radius", "ui/frame-outer-inner-radius", "ui/frame-inner-radius"})
      set_ui(attr, 24.0);
    set_ui("ui/frame-inset", 16.0);
    set_ui("ui/frame-gap", 12.0);
    set_ui("ui/frame-glass-opacity", 50.0);
    select("customization");
    h.mount(sized_box(420, 500, settings_tab(edn::read("{:fill? true}"))));
    settle();
    const RenderNode* scroll = h.find("scroll-view"_kw);
    ASSERT_NE(scroll, nullptr) << style;
    const QRectF area = ui::testing::UiHarness::rect(scroll);
    // The rightmost position a control may reach: the scroll area's right edge less the
    // scrollbar's thickness and 2 more.
    const double clear = area.right() - (h.surface().theme().scrollbar.thickness + 2);
    const std::vector<RenderNode*> sliders = h.find_all("slider"_kw);
    ASSERT_EQ(sliders.size(), 6u) << style;
    for (const RenderNode* slider : sliders) {
      const QRectF r = ui::testing::UiHarness::rect(slider);
      // At the maximum the thumb is centred on the track's end.
      EXPECT_LE(r.right() + components::general::kSliderThumbRadius, clear) << style;
      // A slider's thumb can stand half outside its track, so the left end needs a thumb radius of
      // room too.
      EXPECT_GE(r.left() - components::general::kSliderThumbRadius, area.left()) << style;
    }
    const std::vector<RenderNode*> switches = h.find_all("switch"_kw);
    ASSERT_EQ(switches.size(), 3u) << style;
    for (const RenderNode* s : switches) EXPECT_LE(ui::testing::UiHarness::rect(s).right(), clear) << style;
    // These are the maxima set above: 24 for the radii, 16 for the inset, 12 for the gap and 50
    // for the opacity. Three sliders show 24, and text_node measures the first of them.
    for (const char* number : {"24", "16", "12", "50"}) {
      ASSERT_NE(text_node(number), nullptr) << number;
      EXPECT_LE(ui::testing::UiHarness::rect(text_node(number)).right(), clear) << style << " " << number;
    }
  }
}

// An open section's end-aligned button keeps the header's right inset and a gap above the
// divider that closes the panel.
TEST_F(SettingsTabTest, AnOpenSectionsButtonsKeepClearOfTheEdgeAndTheDivider) {
  for (const auto& [category, label] :
       {std::pair{"account", "Sign out"}, std::pair{"help-feedback", "Export app state"}}) {
    select(category);
    show();
    // The search finds only the label, which is narrower than its button. The loop climbs to the
    // enclosing ink-well, whose edges are the ones that count.
    const RenderNode* button = text_node(label);
    ASSERT_NE(button, nullptr) << label;
    while (button != nullptr && button->element().kind_name() != "ink-well"_kw) button = button->parent();
    ASSERT_NE(button, nullptr) << label;
    const QRectF pill = ui::testing::UiHarness::rect(button);
    // 420 is the width given by show(), so the button's right edge may reach 408 at most.
    EXPECT_LE(pill.right(), 420 - 12) << label;
    double divider = 1e9;  // the top of the 3-high divider bar below it
    // Picks the nearest divider below the button. Height and width tell the bar from other
    // decorated boxes, and the smallest top wins, since panels further down have bars as well.
    for (const RenderNode* n : h.find_all("decorated-box"_kw)) {
      const QRectF r = ui::testing::UiHarness::rect(n);
      if (r.height() == 3 && r.width() > 300 && r.top() >= pill.bottom()) divider = std::min(divider, r.top());
    }
    // Still 1e9 means that no bar was found; the gap check after it would then pass without having
    // measured anything.
    ASSERT_LT(divider, 1e9) << label;
    EXPECT_GE(divider - pill.bottom(), 12) << label;
  }
}

// --- the props handed to the sections -------------------------------------------------------------

SettingsBuild build_with(Value values, Value props = Value::map()) {
  // Makes a build without mounting the tab. The view state is taken from the cells as they are
  // now, and the rebuild callback just runs the change at once.
  return SettingsBuild{std::move(props), std::move(values), settings::view_state(),
                       [](const settings::Change& c) { c(); }};
}

TEST_F(SettingsTabTest, AccountEmailIsTrimmedOrEmpty) {
  // Spaces and tabs are cut at both ends, so the fourth case keeps only the address. A nil or a
  // keyword is no text and counts as no email, without an error.
  const std::vector<std::pair<Value, std::string>> cases = {{Value(), ""},
                                                            {Value(""), ""},
                                                            {Value("   "), ""},
                                                            {Value("  ada@zorva.test \t"), "ada@zorva.test"},
                                                            {"kw"_kw, ""}};
  for (const auto& [email, want] : cases) {
    const Value props =
        account_section_props(build_with(Value::map({{"current-user-email"_kw, email}}), edn::read("{:mobile? true}")));
    EXPECT_EQ(props.get("account-email"_kw), Value(want)) << edn::print(email);
    EXPECT_EQ(props.get("mobile?"_kw), Value(true));
    // The count catches a prop that is added or lost without anyone updating this test.
    EXPECT_EQ(props.count(), 13u);
  }
}

TEST_F(SettingsTabTest, SessionManagementLoadingAndPlaybackFlags) {
  struct Case {
    Value loading_action;
    Value transitioning;
    bool saving;
    bool busy;
  };
  // Saving settings disables the four prompt switches but does not count as playback being busy.
  // "play" and the stream filter make it busy by themselves, while "join-session" does so only
  // together with a true transitioning flag: with nil the last row stays free.
  const std::vector<Case> cases = {
      {Value(), false, false, false},         {"update-session-settings"_kw, false, true, false},
      {"play"_kw, false, false, true},        {"set-stream-friendly-filter"_kw, false, false, true},
      {"join-session"_kw, true, false, true}, {"join-session"_kw, Value(), false, false},
  };
  for (const Case& c : cases) {
    const Value props = session_management_section_props(build_with(
        Value::map({{"playback-loading-action"_kw, c.loading_action}, {"playback-transitioning?"_kw, c.transitioning}}),
        edn::read("{:authority {:can-control? true}}")));
    SCOPED_TRACE(edn::print(c.loading_action));
    // The four loading props follow the same action, so each must match the row's single saving
    // flag.
    for (const char* k :
         {"prompt-mood-loading?", "prompt-location-loading?", "prompt-scene-loading?", "guest-audio-loading?"})
      EXPECT_EQ(props.get(Value::keyword(k)), Value(c.saving)) << k;
    EXPECT_EQ(props.get("playback-transitioning?"_kw), Value(c.busy));
    EXPECT_EQ(props.get("can-control?"_kw), Value(true));
    EXPECT_EQ(props.count(), 23u);  // 22 flags and handlers, and the refusal's :message
  }
}

TEST_F(SettingsTabTest, TheOverrideFlagComesFromTheParser) {
  // Text that does not parse, a vector and an empty map all leave the override off. One known
  // entry, such as {:gap 3}, is enough to turn it on.
  const std::vector<std::pair<Value, bool>> cases = {
      {Value(), false},        {Value("{}"), false},      {Value("{:gap"), false},
      {Value("[1 2]"), false}, {Value("{:gap 3}"), true}, {Value("{:fill :slate :border :red}"), true}};
  for (const auto& [text, on] : cases) {
    const Value props = frame_controls_props(Value::map({{"location-style-override"_kw, text}, {"frame-gap"_kw, 9.0}}));
    EXPECT_EQ(props.get("override-location-styles?"_kw), Value(on)) << edn::print(text);
    // The gap comes from the "frame-gap" value even where the override text says {:gap 3}; this
    // function reads the text for the flag only.
    EXPECT_EQ(props.get("gap"_kw), Value(9.0));
    EXPECT_EQ(props.count(), 10u);
  }
}

TEST_F(SettingsTabTest, SpeechPropsProviderAndPicker) {
  struct Case {
    const char* name;
    Value configured;
    Value watched;
    bool enabled;
    bool locked;
  };
  // Local recognition is on only where both the configured and the chosen provider are :auto. The
  // user's own choice can turn it off without locking it; a fixed provider in the configuration
  // turns it off and locks it.
  const std::vector<Case> cases = {
      {"auto", "auto"_kw, "auto"_kw, true, false},
      {"user chose the backend", "auto"_kw, "backend"_kw, false, false},
      {"locked provider wins over an :auto preference", "soniox"_kw, "auto"_kw, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::config::Config config = api::config::current();
    config.configured_asr_provider = c.configured;
    // Puts the changed configuration in force for this row. It ends with the loop body, so the
    // next row copies the configuration from outside the scope again.
    api::config::ScopedConfig scoped(config);
    SpeechHostValues v{
        [](const settings::Change& s) { s(); }, settings::view_state(), false, Value(), Value(), -5.0, c.watched};
    const Value props = speech_section_props(v, settings::OutputSnapshot{});
    EXPECT_EQ(props.get("asr-enabled?"_kw), Value(c.enabled));
    EXPECT_EQ(props.get("asr-locked?"_kw), Value(c.locked));
    EXPECT_FALSE(props.contains("on-show-output-picker"_kw)) << "no picker on this desktop";
    EXPECT_EQ(props.get("output-notice"_kw), Value());
    EXPECT_EQ(props.count(), 34u) << "35 keys less the absent picker";
  }
  // Set after the loop, because the rows above expect no picker. With one present, the props gain
  // the key that was absent before, and it holds a function.
  audio_->has_picker = true;
  SpeechHostValues v{
      [](const settings::Change& s) { s(); }, settings::view_state(), true, Value(), Value(), -5.0, "auto"_kw};
  const Value props = speech_section_props(v, settings::OutputSnapshot{});
  EXPECT_TRUE(is_fn(props.get("on-show-output-picker"_kw)));
  EXPECT_EQ(props.get("microphone-permission-required?"_kw), Value(true));
}

TEST_F(SettingsTabTest, TheStoredReadinessBecomesTheRuntimeSnapshot) {
  // A missing stored value gives no snapshot at all, not one filled with defaults.
  EXPECT_FALSE(stored_input_snapshot(Value()).has_value());
  // The runtime and the stored value agree on generation 4 but not on readiness: active here,
  // awaitingFirstPcm in the store. The result shows which of the two is used.
  audio_->input_snapshot.generation = 4;
  audio_->input_snapshot.readiness = audio::ListeningReadiness::active;
  const auto s = stored_input_snapshot(
      edn::read("{:readiness :awaitingFirstPcm :generation 4 :failure {:stage :startingCapture :message \"x\"}}"));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->readiness, audio::ListeningReadiness::awaitingFirstPcm) << "the stored readiness counts";
  EXPECT_EQ(s->generation, 4);
  ASSERT_TRUE(s->failure.has_value());
  // The failure's :stage becomes the readiness inside the failure. It is separate from the
  // snapshot's own readiness, and here the two differ.
  EXPECT_EQ(s->failure->readiness, audio::ListeningReadiness::startingCapture);
  EXPECT_EQ(s->failure->message, "x");
}

}  // namespace settings_tab_test
}  // namespace zorva::ui::features::session_context
