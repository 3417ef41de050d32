// Spans preferences_appearance.cpp and transactions_appearance.cpp.
// Frame metrics and the visual style: the start-up load table, the style's normalization, the
// set operations, and the style that follows the user (record, backend, deferred apply).
#include "app/state/preferences_appearance.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/action/transactions_appearance.h"
#include "appearance_fixture.h"
#include "core/error.h"

namespace zorva::app::state::testing {
namespace preferences_appearance_test {

namespace tx = transactions;
namespace visual_style = styles::visual_style;

using Appearance = AppearanceTest;

// Checks the start-up load table. The text key decides the fill when it reads exactly slate or
// glass. With other text, or none, the flag key decides, and with neither the fill is glass. The
// result carries the fill both as a keyword and as the ui/frame-slate? flag, so the two must agree
// in each row.
TEST_F(Appearance, FrameMetricsLoadWithTheirDefaultsAndTheFillFromTwoKeys) {
  using Entries = std::vector<std::pair<std::string, platform::PreferenceValue>>;
  // Kept as the inside of an EDN map, because the loop below adds the braces. Numbers carry a
  // decimal point since the load yields doubles, even for a value stored as an integer.
  const std::string defaults = R"(:ui/frame-glass-opacity 18.0 :ui/frame-outer-radius 0.0
      :ui/frame-outer-inner-radius 0.0 :ui/frame-inner-radius 0.0 :ui/frame-inset 7.0 :ui/frame-gap 7.0
      :ui/frame-outer-line? true)";
  struct Row {
    const char* name;
    Entries stored;
    std::string expected;  // inside the braces, after the defaults (later keys win)
  };
  // "Slate" with a capital is not matched by the load, so the flag settles it: true gives slate,
  // false gives glass. In the metrics row the integer 3 comes back as 3.0, while 99.0 and -4.5
  // pass through unlimited.
  const std::vector<Row> rows = {
      {"nothing stored", {}, ":ui/frame-fill :glass :ui/frame-slate? false"},
      {"fill text slate, flag false",
       {{"zorva.device.frame.fill", std::string("slate")}, {"zorva.device.frame.slate", false}},
       ":ui/frame-fill :slate :ui/frame-slate? true"},
      {"fill text Slate, flag true",
       {{"zorva.device.frame.fill", std::string("Slate")}, {"zorva.device.frame.slate", true}},
       ":ui/frame-fill :slate :ui/frame-slate? true"},
      {"fill text Slate, flag false",
       {{"zorva.device.frame.fill", std::string("Slate")}, {"zorva.device.frame.slate", false}},
       ":ui/frame-fill :glass :ui/frame-slate? false"},
      {"fill text glass beats the flag",
       {{"zorva.device.frame.fill", std::string("glass")}, {"zorva.device.frame.slate", true}},
       ":ui/frame-fill :glass :ui/frame-slate? false"},
      {"flag alone", {{"zorva.device.frame.slate", true}}, ":ui/frame-fill :slate :ui/frame-slate? true"},
      {"border colour, not checked against the palette",
       {{"zorva.device.frame.border-color", std::string("black")}},
       ":ui/frame-fill :glass :ui/frame-slate? false :ui/frame-border-color :black"},
      {"empty border colour",
       {{"zorva.device.frame.border-color", std::string()}},
       ":ui/frame-fill :glass :ui/frame-slate? false"},
      {"metrics as stored, unclamped, and no outer line",
       {{"zorva.device.frame.inset", 99.0},
        {"zorva.device.frame.gap", std::int64_t{3}},
        {"zorva.device.frame.glass-opacity", -4.5},
        {"zorva.device.frame.outer-line", false}},
       ":ui/frame-fill :glass :ui/frame-slate? false :ui/frame-inset 99.0 :ui/frame-gap 3.0 "
       ":ui/frame-glass-opacity -4.5 :ui/frame-outer-line? false"},
      {"a metric of another type reads as missing",
       {{"zorva.device.frame.outer-radius", std::string("12")}},
       ":ui/frame-fill :glass :ui/frame-slate? false"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    connection::init(db::default_conn_config());  // a fresh start-up each time
    // A new store for each row keeps the keys of the row before from leaking in. It has to go into
    // the slot as well, because the restore takes no store as an argument.
    store_ = std::make_shared<platform::MemoryPreferences>();
    preferences::store_slot().install(store_);
    for (const auto& [key, value] : row.stored) store_->set(key, value);
    Value expected = edn("{" + defaults + "}");
    // Entries are laid over the defaults one by one, so the row for stored metrics turns
    // :ui/frame-inset 7.0 into 99.0 and keeps the radii at 0.0.
    for (const MapEntry& e : edn("{" + row.expected + "}").entries()) expected = expected.assoc(e.key, e.val);

    EXPECT_EQ(run<Value>(tx::restore_frame_metrics()), expected);
    // The returned map and the UI state must agree. The fallback is nil and no expected value is
    // nil, so a key the restore failed to write shows up here.
    for (const MapEntry& e : expected.entries())
      EXPECT_EQ(queries::ui_value(e.key, Value()), e.val) << edn::print(e.key);
    // Neither a missing nor an empty border colour produces an entry. The map comparison above
    // proves that for the result, and this check proves it for the UI state.
    if (!expected.contains("ui/frame-border-color"_kw)) {
      EXPECT_EQ(ui("ui/frame-border-color"), Value());
    }
    EXPECT_EQ(visual_style::is_slate(), false) << "the painter's fill is left to the screens";
  }
}

// Normalization ignores case and a leading colon, maps the older name "current" to simple, and
// falls back to fancy for empty or missing text.
TEST_F(Appearance, TheStoredStyleRestoresNormalizedAndIsNotRewritten) {
  struct Row {
    std::optional<std::string> stored;
    Value style;
  };
  const std::vector<Row> rows = {{"current", "simple"_kw}, {"simple", "simple"_kw}, {"SCI-Fi", "fancy"_kw},
                                 {":Simple", "simple"_kw}, {"", "fancy"_kw},        {std::nullopt, "fancy"_kw}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored.value_or("<missing>"));
    // The key is cleared first so that the nullopt row really runs without one. Otherwise the
    // empty string of the row before would still be stored.
    store_->remove(preferences::kVisualStyleKey);
    if (row.stored) store_->set_string(preferences::kVisualStyleKey, *row.stored);
    // The restored style has to arrive in three places: the returned value, the UI state and the
    // painter's current style.
    EXPECT_EQ(run<Value>(tx::restore_visual_style()), row.style);
    EXPECT_EQ(ui("ui/visual-style"), row.style);
    EXPECT_EQ(visual_style::current_style(), row.style);
    // The raw text stays as it was: "SCI-Fi" is not replaced by "fancy", and a missing key is not
    // filled with the default.
    EXPECT_EQ(store_->get_string(preferences::kVisualStyleKey), row.stored);
  }
}

TEST_F(Appearance, SetOperationsWriteOnlyWhatTheyAccept) {
  // Fill names are accepted as text in any case or as keywords. The call returns the fill it set,
  // and the flag and the painter follow it.
  EXPECT_EQ(tx::set_frame_fill("SLATE"), "slate"_kw);
  EXPECT_EQ(ui("ui/frame-fill"), "slate"_kw);
  EXPECT_EQ(ui("ui/frame-slate?"), Value(true));
  EXPECT_TRUE(visual_style::is_slate());
  // An unknown fill is not refused but becomes glass, which also turns the flag off. Border
  // colours below behave differently: a refused one returns nil and changes nothing.
  EXPECT_EQ(tx::set_frame_fill("parchment"_kw), "glass"_kw);
  EXPECT_EQ(ui("ui/frame-slate?"), Value(false));

  // Red is put in first so that a refused colour can be told from a cleared one. Black is refused
  // here, although the start-up load takes it from the preferences, and so is text with a leading
  // colon.
  set_ui("ui/frame-border-color"_kw, "red"_kw);
  EXPECT_EQ(tx::set_frame_border_color("black"_kw), Value());
  EXPECT_EQ(tx::set_frame_border_color(":gold"), Value());
  EXPECT_EQ(ui("ui/frame-border-color"), "red"_kw);
  EXPECT_EQ(tx::set_frame_border_color("gold"), "gold"_kw);
  EXPECT_EQ(ui("ui/frame-border-color"), "gold"_kw);

  tx::set_frame_metric("ui/frame-inset"_kw, 40);
  EXPECT_EQ(ui("ui/frame-inset"), Value(40.0)) << "stored as a double, not clamped";
  // Text is not parsed as a number, so "4" throws instead of becoming 4.0.
  EXPECT_THROW(tx::set_frame_metric("ui/frame-inset"_kw, "4"), TypeError);
  // The flag is already false from the parchment call, so this shows that the text "true" does not
  // switch it on.
  tx::set_frame_slate("true");
  EXPECT_EQ(ui("ui/frame-slate?"), Value(false));
  tx::set_cinematic_mode(true);
  EXPECT_EQ(ui("ui/cinematic-mode?"), Value(true));
  tx::set_visual_style("Current");
  EXPECT_EQ(ui("ui/visual-style"), "simple"_kw);
  EXPECT_TRUE(store_->keys().empty()) << "set operations never touch the preferences";
}

// Without a user there is no record or backend to reach, so only the painter, the UI state and the
// stored preference change.
TEST_F(Appearance, PersistingTheStyleSignedOutStaysOnTheDevice) {
  EXPECT_EQ(run<Value>(tx::persist_visual_style("simple")), "simple"_kw);
  EXPECT_EQ(visual_style::current_style(), "simple"_kw);
  EXPECT_EQ(ui("ui/visual-style"), "simple"_kw);
  EXPECT_EQ(store_->get_string(preferences::kVisualStyleKey), "simple");
  EXPECT_TRUE(sent_.empty());
}

// The backend is made to fail before the call. Persisting must still complete with the normalized
// style and leave it in the user's record.
TEST_F(Appearance, PersistingTheStyleSignedInReachesTheRecordAndTheBackendDespiteAFailure) {
  sign_in("u1");
  add_user("u1");
  enter_session();
  fail_intents_ = true;
  EXPECT_EQ(run<Value>(tx::persist_visual_style("current")), "simple"_kw);
  EXPECT_EQ(user_attr("u1", "user/visual-style"), "simple"_kw);
  // An assertion that ends the test, because the next lines index sent_[0].
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].intent, "save-user-visual-style"_kw);
  EXPECT_EQ(sent_[0].payload, edn("{:visual-style :simple}"));

  // The failed attempt counts as sent, so the upload does not try again for u1.
  run<void>(tx::upload_local_visual_style("u1"));
  EXPECT_EQ(sent_.size(), 1u) << "the user's style was already sent in this process";
}

// Applying a user's style has two stages: the painter switches at once, while the UI state and the
// preference wait for the next drawn frame.
TEST_F(Appearance, TheUsersStyleIsAppliedAfterTheNextFrameAndOnlyTheLastOneIsWritten) {
  tx::apply_user_visual_style("u1", "fancy"_kw);
  EXPECT_EQ(frames_.pending(), 0u) << "the style shown already";

  // Both spellings normalize to simple, so the second call adds no second frame callback and the
  // pending count stays at 1.
  tx::apply_user_visual_style("u1", "simple"_kw);
  tx::apply_user_visual_style("u1", "SIMPLE");
  EXPECT_EQ(visual_style::current_style(), "simple"_kw) << "the painter changes at once";
  EXPECT_EQ(ui("ui/visual-style"), "fancy"_kw) << "the store waits for the frame";
  EXPECT_EQ(frames_.pending(), 1u);
  // The deferred write is checked only after the frame has been drawn and the loop has run dry.
  frames_.frame_drawn();
  loop_.run_until_idle();
  EXPECT_EQ(ui("ui/visual-style"), "simple"_kw);
  EXPECT_EQ(store_->get_string(preferences::kVisualStyleKey), "simple");

  // Two different styles before one frame: the later one stands, and nothing older lands.
  store_->remove(preferences::kVisualStyleKey);
  // The UI state already holds simple. Fancy is requested and then taken back before the frame, so
  // nothing is left to write, and the removed key would reveal a write of either style.
  tx::apply_user_visual_style("u1", "fancy"_kw);
  tx::apply_user_visual_style("u1", "simple"_kw);
  EXPECT_EQ(visual_style::current_style(), "simple"_kw);
  frames_.frame_drawn();
  loop_.run_until_idle();
  EXPECT_EQ(ui("ui/visual-style"), "simple"_kw);
  EXPECT_FALSE(store_->contains(preferences::kVisualStyleKey));
}

// A nil style means the user has none of their own, and the style stored on this device is offered
// instead.
TEST_F(Appearance, TheLocalStyleIsOfferedOncePerUserAndOnlyInsideASession) {
  add_user("u1");
  store_->set_string(preferences::kVisualStyleKey, "current");
  // This try outside a session must not mark u1 as done, or the same call inside the session below
  // would send nothing.
  tx::apply_user_visual_style("u1", Value());
  loop_.run_until_idle();
  EXPECT_TRUE(sent_.empty()) << "outside a session nothing is offered";

  enter_session();
  tx::apply_user_visual_style("u1", Value());
  loop_.run_until_idle();
  ASSERT_EQ(sent_.size(), 1u);
  // The stored text is "current", but what is sent is the normalized simple.
  EXPECT_EQ(sent_[0].payload, edn("{:visual-style :simple}"));
  EXPECT_EQ(user_attr("u1", "user/visual-style"), "simple"_kw);
  run<void>(tx::upload_local_visual_style("u1"));
  EXPECT_EQ(sent_.size(), 1u);

  // The first call for u2 finds no stored style and sends nothing, yet it uses up the one offer.
  // The style stored afterwards is therefore not sent, and the count stays at the single intent of
  // u1.
  store_->remove(preferences::kVisualStyleKey);
  run<void>(tx::upload_local_visual_style("u2"));
  store_->set_string(preferences::kVisualStyleKey, "simple");
  run<void>(tx::upload_local_visual_style("u2"));
  EXPECT_EQ(sent_.size(), 1u) << "a user offered nothing is still marked";
}

TEST_F(Appearance, UserRecordWritesNeedTheUserEntity) {
  EXPECT_FALSE(tx::is_user_entity("u1"));
  EXPECT_FALSE(tx::is_user_entity(""));
  // Nil tells the caller that nothing was written. Once the entity exists, the same call returns
  // something other than nil.
  EXPECT_EQ(tx::store_user_attr("u1", "user/visual-style"_kw, "simple"_kw), Value());
  add_user("u1");
  EXPECT_TRUE(tx::is_user_entity("u1"));
  EXPECT_FALSE(tx::store_user_attr("u1", "user/visual-style"_kw, "simple"_kw).is_nil());
  EXPECT_EQ(user_attr("u1", "user/visual-style"), "simple"_kw);
  tx::store_user_attr("u1", "user/visual-style"_kw, Value());
  EXPECT_EQ(user_attr("u1", "user/visual-style"), Value()) << "nil retracts";
}

}  // namespace preferences_appearance_test
}  // namespace zorva::app::state::testing
