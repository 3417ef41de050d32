// Spans transactions_location_frames, preferences_appearance, app/styles/location_styles.
// Location frames and the style override: what is installed for a location and when (after the
// next frame, once per change of scope), the frames remembered per location and their publishing,
// the override switch and the reset.
#include "app/action/transactions_location_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../state/appearance_fixture.h"
#include "app/data/data_structures/customization.h"
#include "app/state/preferences_appearance.h"
#include "app/styles/location_styles.h"

namespace zorva::app::state::testing {
namespace transactions_location_frames_test {

namespace tx = transactions;
namespace customization = data_structures::customization;

// Drives the frame transactions against the fixture's fakes and checks each outlet by itself. A
// scheduled install waits in frames_ and reaches the UI values only through frame_drawn(), device
// preferences land in store_, published texts collect in sent_, and the user's record is read with
// user_attr. A test that expects a delayed install therefore looks at pending() before it draws.
class LocationFrames : public AppearanceTest {
 protected:
  // Places the application in session "s1" at the location, hosted by the user.
  void place(const std::string& location, const std::string& host = "host") {
    // The user goes in first because the transaction below names the host by the lookup ref
    // [:user/id ...].
    add_user(host);
    // The temporary ids "cv" and "s" tie both maps together within one transaction. The location
    // serves as id and as value, and it is pasted into the EDN unescaped, so it must not contain a
    // quote.
    connection::app_transact(edn(R"([{:db/id "cv" :context-value/id ")" + location + R"(" :context-value/type :location
                                      :context-value/value ")" +
                                 location + R"("}
                                     {:db/id "s" :session/id "s1" :session-context/location "cv"
                                      :session/host [:user/id ")" +
                                 host + R"("]}])"));
    enter_session();
  }
  // The frame UI values now.
  Value frame_values() {
    MapBuilder out;
    // Tests compare this map whole with built_in_values, so the ten keys must be exactly those of
    // frame_ui plus the opacity; one more or one fewer fails the comparison.
    for (const char* a : {"ui/frame-outer-radius", "ui/frame-outer-inner-radius", "ui/frame-inner-radius",
                          "ui/frame-inset", "ui/frame-gap", "ui/frame-glass-opacity", "ui/frame-fill",
                          "ui/frame-slate?", "ui/frame-outer-line?", "ui/frame-border-color"})
      out.assoc(Value::keyword(a), ui(a));
    return std::move(out).build();
  }
  // The values a built-in frame gives, the opacity as given.
  static Value built_in_values(const char* location, const Value& opacity) {
    // The opacity comes from the caller because an install keeps the current one (30.0 in the
    // first test) while a reset sets 18.0.
    Value v = tx::frame_ui(styles::image_palette::location_frame(location));
    return v.assoc("ui/frame-glass-opacity"_kw, opacity);
  }
  // Keeps the order of sending, so back() is the latest text published for the intent.
  std::vector<Value> sent_texts(const char* intent, const char* key) const {
    std::vector<Value> out;
    for (const Sent& s : sent_)
      if (s.intent == Value::keyword(intent)) out.push_back(s.payload.get(Value::keyword(key)));
    return out;
  }
};

TEST_F(LocationFrames, AHostWithoutStoredFramesGetsTheBuiltInFrameAfterTheNextFrame) {
  // 30.0 differs from the 18.0 a reset gives, so a kept opacity can be told from a restored one.
  set_ui("ui/frame-glass-opacity"_kw, 30.0);
  run<void>(tx::apply_user_location_frame("host", "Forest", Value(), Value()));
  EXPECT_EQ(ui("ui/frame-inset"), Value(7.0)) << "nothing is written during the call";
  ASSERT_EQ(frames_.pending(), 1u);

  frames_.frame_drawn();
  EXPECT_EQ(frame_values(), built_in_values("Forest", 30.0)) << "the glass opacity keeps its value";
  EXPECT_EQ(ui("ui/frame-border-color"), "green"_kw);
  EXPECT_EQ(store_->keys(), std::vector<std::string>{}) << "an install writes no preference";
}

TEST_F(LocationFrames, AFrameRememberedOnThisDeviceIsInstalledAndPublishedOnce) {
  place("Forest");
  // The fill comes without :fill-set?, so of these three entries only the gap and the border may
  // replace Forest's values.
  store_->set_string("zorva.account.host.frame.location.Forest", "{:gap 3.0 :border :gold :fill :slate}");
  store_->set_string("zorva.account.host.frame.location.Nowhere", "{:gap 1.0}");
  // A remembered text that is no map must not keep Forest's frame from being published.
  store_->set_string("zorva.account.host.frame.location.Desert", "not a map");

  run<void>(tx::apply_user_location_frame("host", "Forest", Value(), Value()));
  EXPECT_EQ(ui("ui/frame-gap"), Value(3.0)) << "installed as soon as it is read";
  EXPECT_EQ(ui("ui/frame-border-color"), "gold"_kw);
  EXPECT_EQ(ui("ui/frame-fill"), "glass"_kw) << "a fill not chosen explicitly keeps Forest's";
  const std::vector<Value> published = sent_texts("save-user-location-frames", "location-frames");
  // An assertion that stops the test, since published[0] is read right after it.
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(customization::parse_location_frames(published[0]).get("Forest").get("gap"_kw), Value(3.0));
  EXPECT_FALSE(customization::parse_location_frames(published[0]).contains("Nowhere"))
      << "only the built-in locations are looked up";
  // The record holds the very text that was sent, so the two can be compared without parsing.
  EXPECT_EQ(user_attr("host", "user/location-frames"), published[0]);

  // Both ways to the upload are tried again: through the location change and directly. sent_
  // counts every intent, so nothing else may have gone out either.
  run<void>(tx::apply_user_location_frame("host", "Forest", Value(), Value()));
  run<void>(tx::upload_local_frames_if_needed("host", Value()));
  EXPECT_EQ(sent_.size(), 1u) << "once per user and process";
}

TEST_F(LocationFrames, AStoredFrameReplacesBuiltInValuesButItsFillOnlyWhenChosen) {
  const Value forest = styles::image_palette::location_frame("Forest");
  struct Row {
    const char* frame;
    Value fill;
    Value gap;
  };
  // Row by row: an unmarked fill is dropped while the gap is taken; a marked fill wins and the
  // missing gap comes from Forest; a nil gap counts as missing; a nil frame leaves Forest's own
  // values.
  const std::vector<Row> rows = {
      {"{:fill :slate :gap 2.0}", "glass"_kw, 2.0},
      {"{:fill :slate :fill-set? true}", "slate"_kw, forest.get("gap"_kw)},
      {"{:fill :slate :fill-set? false :gap nil}", "glass"_kw, forest.get("gap"_kw)},
      {"nil", "glass"_kw, forest.get("gap"_kw)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.frame);
    const Value merged = tx::location_frame_with_override("Forest", edn(row.frame));
    EXPECT_EQ(merged.get("fill"_kw), row.fill);
    EXPECT_EQ(merged.get("gap"_kw), row.gap);
    // The marker only steers the merge and does not belong in the merged frame.
    EXPECT_FALSE(merged.contains("fill-set?"_kw));
  }
  // Without a built-in frame there is nothing to merge onto: the stored gap is all that remains,
  // and the unmarked fill is dropped here too.
  EXPECT_EQ(tx::location_frame_with_override("Nowhere", edn("{:gap 2.0 :fill :slate}")), edn("{:gap 2.0}"));
}

TEST_F(LocationFrames, EachChangeOfScopeInstallsOnceAndOnlyTheLastScheduleInstalls) {
  // The gaps are written as the integers 2 and 4 and come out of the install as 2.0 and 4.0.
  const Value frames =
      Value(customization::encode_location_frames(edn(R"({"Forest" {:gap 2 :opacity 33} "Desert" {:gap 4}})")));
  tx::apply_location_frame("Forest", "host", frames);
  tx::apply_location_frame("Forest", "host", frames);
  EXPECT_EQ(frames_.pending(), 1u) << "the same location and frames text schedule one install";
  // The Forest install is not taken out of the queue. It stays pending beside Desert's and has to
  // notice, when it runs, that it was superseded.
  tx::apply_location_frame("Desert", "host", frames);
  EXPECT_EQ(frames_.pending(), 2u);
  Ref<Cell> gap = queries::subscribe_to_ui_value("ui/frame-gap"_kw, Value());
  std::vector<Value> gaps;
  // The final value alone would not show a short 2.0 before the 4.0, so the watcher records each
  // change on the way.
  gap->add_watch("test"_kw, [&](const Value&, const Value&, const Value& v) { gaps.push_back(v); });
  frames_.frame_drawn();
  // The watcher holds gaps by reference, and further installs follow below, so it is removed as
  // soon as the frame is drawn.
  gap->remove_watch("test"_kw);
  EXPECT_EQ(gaps, std::vector<Value>{Value(4.0)}) << "the superseded install never lands";
  EXPECT_EQ(ui("ui/frame-gap"), Value(4.0)) << "only the latest schedule installs";
  EXPECT_EQ(ui("ui/frame-border-color"), "red"_kw);

  // Not in the built-in table: never installed from frames.
  EXPECT_EQ(tx::schedule_location_frame("Nowhere", edn("{:gap 1}"), frames), Value());
  tx::apply_location_frame("Nowhere land", "host", frames);
  EXPECT_EQ(frames_.pending(), 0u);

  // An override stands for every location: installed once, whatever the location.
  const Value override_text(
      customization::encode_location_style_override(edn("{:gap 9 :fill :slate :fill-set? true}")));
  // With an override even a location outside the built-in table gets an install. The two location
  // changes that follow add none, unlike the change from Forest to Desert above.
  tx::apply_location_frame("Nowhere land", "host", frames, override_text);
  tx::apply_location_frame("Forest", "host", frames, override_text);
  tx::apply_location_frame("Desert", "host", frames, override_text);
  EXPECT_EQ(frames_.pending(), 1u);
  frames_.frame_drawn();
  EXPECT_EQ(ui("ui/frame-gap"), Value(9.0));
  EXPECT_EQ(ui("ui/frame-fill"), "slate"_kw);
  // Installing the fill also switches the visual style, not just the UI value.
  EXPECT_TRUE(styles::visual_style::is_slate());
  EXPECT_EQ(ui("ui/frame-glass-opacity"), Value(18.0)) << "the normalized override carries its opacity";

  // "{}" is no override: the location's frame is scheduled instead.
  tx::apply_location_frame("Forest", "host", frames, "{}");
  // Going from the override to Forest's own frame is a change of scope, so the gap moves from 9.0
  // to 2.0.
  frames_.frame_drawn();
  EXPECT_EQ(ui("ui/frame-gap"), Value(2.0));
}

TEST_F(LocationFrames, CommittingAFrameSettingStoresItAndRemembersItForTheLocation) {
  sign_in("u1");
  place("Forest", "u1");
  set_ui("ui/frame-glass-opacity"_kw, 25.0);

  // The fill is given as upper-case text and normalized to :slate, then stored twice, as text and
  // as the slate flag, which have to agree.
  EXPECT_EQ(run<Value>(tx::persist_frame_fill("SLATE")), "slate"_kw);
  EXPECT_EQ(store_->get_string("zorva.device.frame.fill"), "slate");
  EXPECT_EQ(store_->get_bool("zorva.device.frame.slate"), true);
  EXPECT_EQ(ui("ui/frame-slate?"), Value(true));

  // Only the gap changes, the fill shown is glass meanwhile: the chosen slate stays remembered.
  set_ui("ui/frame-fill"_kw, "glass"_kw);
  // The integer 5 is returned and stored as 5.0. Committing the gap remembers a whole frame, and
  // its fill comes from the earlier choice, not from the glass now in ui/frame-fill.
  EXPECT_EQ(run<Value>(tx::persist_frame_metric("ui/frame-gap"_kw, 5)), Value(5.0));
  EXPECT_EQ(store_->get_double("zorva.device.frame.gap"), 5.0);
  const Value remembered = edn(*store_->get_string("zorva.account.u1.frame.location.Forest"));
  EXPECT_EQ(remembered.get("gap"_kw), Value(5.0));
  EXPECT_EQ(remembered.get("fill"_kw), "slate"_kw);
  EXPECT_EQ(remembered.get("fill-set?"_kw), Value(true));
  // A missing border lets the location's built-in one show through when the frame is merged.
  EXPECT_FALSE(remembered.contains("border"_kw)) << "nil entries are left out";
  const Value record = customization::parse_location_frames(user_attr("u1", "user/location-frames"));
  EXPECT_EQ(record.get("Forest").get("fill"_kw), "slate"_kw);
  EXPECT_EQ(sent_texts("save-user-location-frames", "location-frames").back(), user_attr("u1", "user/location-frames"));

  const std::size_t published = sent_.size();
  // A refused colour returns nil and leaves the preferences and the published frames as they were.
  EXPECT_EQ(run<Value>(tx::persist_frame_border_color("black"_kw)), Value());
  EXPECT_FALSE(store_->contains("zorva.device.frame.border-color"));
  EXPECT_EQ(sent_.size(), published) << "a refused colour is not remembered";
  EXPECT_EQ(run<Value>(tx::persist_frame_border_color("gold")), "gold"_kw);
  EXPECT_EQ(store_->get_string("zorva.device.frame.border-color"), "gold");
  EXPECT_EQ(ui("ui/frame-border-color"), "gold"_kw);
  // Nil is stored as an explicit false, not as a missing preference.
  EXPECT_EQ(run<Value>(tx::persist_frame_outer_line(Value())), Value(false));
  EXPECT_EQ(store_->get_bool("zorva.device.frame.outer-line"), false);
}

TEST_F(LocationFrames, TheOverrideSwitchStoresTheCurrentFrameOrNothingAndTheResetRestoresTheBuiltIn) {
  // The switch reports its new state even when there is no user to store it for.
  EXPECT_EQ(run<Value>(tx::persist_location_style_override(true)), Value(true));
  EXPECT_TRUE(sent_.empty()) << "without a signed-in user nothing is written";

  sign_in("u1");
  place("Desert", "u1");
  // The override is taken from the frame in the UI values, so this gap must turn up in it.
  set_ui("ui/frame-gap"_kw, 3.0);
  run<Value>(tx::persist_location_style_override(true));
  const Value on = customization::parse_location_style_override(user_attr("u1", "user/location-style-override"));
  EXPECT_EQ(on.get("gap"_kw), Value(3.0));
  // Marked as chosen although no fill was committed in this test.
  EXPECT_EQ(on.get("fill-set?"_kw), Value(true));
  EXPECT_EQ(sent_texts("save-user-location-style-override", "location-style-override").back(),
            user_attr("u1", "user/location-style-override"));

  // With the override on, a commit updates the override instead of the location.
  run<Value>(tx::persist_frame_metric("ui/frame-gap"_kw, 6));
  EXPECT_FALSE(store_->contains("zorva.account.u1.frame.location.Desert"));
  EXPECT_EQ(customization::parse_location_style_override(user_attr("u1", "user/location-style-override")).get("gap"_kw),
            Value(6.0));

  // With the override on, the reset only switches it off, by publishing "{}", which counts as no
  // override. The location's own entry is left to a second reset.
  run<void>(tx::reset_current_location_frame());
  EXPECT_EQ(sent_texts("save-user-location-style-override", "location-style-override").back(), Value("{}"));
  EXPECT_EQ(frames_.pending(), 1u) << "switching the override off schedules the user's frame";

  // Without the override: the location's entry goes everywhere and the built-in frame returns.
  run<Value>(tx::persist_frame_metric("ui/frame-gap"_kw, 2));
  set_ui("ui/frame-glass-opacity"_kw, 40.0);
  // Proves that the entry exists, so that its absence after the reset means something.
  ASSERT_TRUE(store_->contains("zorva.account.u1.frame.location.Desert"));
  run<void>(tx::reset_current_location_frame());
  EXPECT_FALSE(store_->contains("zorva.account.u1.frame.location.Desert"));
  EXPECT_FALSE(customization::parse_location_frames(user_attr("u1", "user/location-frames")).contains("Desert"));
  EXPECT_EQ(sent_texts("save-user-location-frames", "location-frames").back(), Value("{}"));
  // No frame is drawn after the reset, so the built-in values must already be in place. The
  // opacity went from 40.0 to 18.0.
  EXPECT_EQ(frame_values(), built_in_values("Desert", 18.0));
}

TEST_F(LocationFrames, TheResetAtALocationWithoutBuiltInStyleChangesOnlyTheOpacity) {
  sign_in("u1");
  place("Nowhere", "u1");
  set_ui("ui/frame-glass-opacity"_kw, 40.0);
  // Taken after the opacity was set to 40.0, so that entry is the one difference expected.
  const Value before = frame_values();
  run<void>(tx::reset_current_location_frame());
  EXPECT_EQ(frame_values(), before.assoc("ui/frame-glass-opacity"_kw, 18.0));
}

TEST_F(LocationFrames, ARememberedFrameThatCannotBeReadCountsAsNone) {
  // Wraps 1 in the given number of brackets: nested(2) is [[1]].
  auto nested = [](int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
  struct Row {
    std::string stored;
    bool read;
  };
  // Eight levels are still read and nine are not. The last text is 80008 characters long, 80001 of
  // them x. A readable value need not be a map, as nested(8) shows.
  const std::vector<Row> rows = {
      {"{:gap 3.0}", true},
      {"{:gap", false},
      {"", false},
      {"  ", false},
      {nested(8), true},
      {nested(9), false},
      {"{:a \"" + std::string(80001, 'x') + "\"}", false},
  };
  for (const Row& row : rows) {
    // Cut to 20 characters so that the long row does not flood a failure message.
    SCOPED_TRACE(row.stored.substr(0, 20));
    // Each row overwrites the same key, so every load has to see the store's present text.
    store_->set_string("zorva.account.u1.frame.location.Forest", row.stored);
    EXPECT_EQ(run<Value>(preferences::load_host_frame_override("u1", "Forest")).is_nil(), !row.read);
  }
  EXPECT_EQ(run<Value>(preferences::load_host_frame_override("", "Forest")), Value());
  EXPECT_EQ(run<Value>(preferences::load_host_frame_override("u1", "")), Value());
}

}  // namespace transactions_location_frames_test
}  // namespace zorva::app::state::testing
