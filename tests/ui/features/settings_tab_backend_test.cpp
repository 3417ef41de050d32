// Spans session_context_settings_tab*.cpp and settings_state.cpp.
// The Settings tab's appearance controls against the development backend on loopback, for a
// signed-in user in a session at a named location, offscreen on a fake clock: what a slider drag,
// a swatch, the override switch and the style buttons send.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/action/transactions_ui.h"
#include "app/data/data_structures/customization.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/preferences.h"
#include "app/state/queries.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "devbackend/dev_backend.h"
#include "platform/preferences.h"
#include "support/fake_settings_audio.h"
#include "support/run_posted.h"
#include "support/ui/backend_screen_fixture.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/features/session_context_settings_tab.h"
#include "ui/features/session_context_settings_tab_speech.h"
#include "ui/features/settings_state.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/gestures.h"

namespace zorva::ui::features::session_context {
namespace settings_tab_backend_test {

using namespace literals;
namespace conn = app::state::connection;
namespace tx = app::state::transactions;
using ui::testing::UiHarness;

// The tests count requests per path, so a control that sends to the wrong one of these three shows
// up as a missing request here or an extra one there.
constexpr std::string_view kFrames = "/v1/user/save-location-frames";
constexpr std::string_view kOverride = "/v1/user/save-location-style-override";
constexpr std::string_view kStyle = "/v1/user/save-visual-style";

class SettingsTabBackendTest : public ui::testing::BackendScreenTest {
 protected:
  // Tall enough for the tab with its customization section open. tap() and drag_gap() press at
  // node positions and never scroll, so the controls must lie inside the surface.
  SettingsTabBackendTest() : BackendScreenTest({420, 1600}) {}

  // The data connection, the preference store and the cells are put in place before the base
  // set-up and the sign-in. The cells are cleared before the category is chosen, since clearing
  // afterwards would close the section again.
  void SetUp() override {
    conn::init(app::state::db::default_conn_config());
    previous_store_ = app::state::preferences::store_slot().install(store_);
    settings::cells() = settings::Cells{};
    settings::cells().selected_category = "customization"_kw;
    app::styles::visual_style::sync("fancy");
    BackendScreenTest::SetUp();
    sign_in(user);
    tx::publish_signed_in(user.user_id, user.email);
    // In session "s1" at the Forest.
    conn::app_transact(edn::read(R"([{:user/id "user-ada" :user/display-name "Ada"}
                                     {:db/id "cv" :context-value/id "Forest" :context-value/type :location :context-value/value "Forest"}
                                     {:db/id "s" :session/id "s1" :session-context/location "cv" :session/host [:user/id "user-ada"]}])"));
    // Points the UI at the session just written. Its location value has the id "Forest", which is
    // the key the tests look up in the frames that are sent.
    tx::set_ui_value("ui/current-session-id"_kw, "s1");
  }
  void TearDown() override {
    // Replaces the tab with a tiny box first, so that it leaves the tree while its cells and store
    // are still in place. Only then are the shared cells, the style and the previous store put
    // back.
    h.mount(sized_box(1, 1));
    h.settle();
    settings::cells() = settings::Cells{};
    app::styles::visual_style::sync("fancy");
    app::state::preferences::store_slot().install(previous_store_);
    BackendScreenTest::TearDown();
  }

  void show() {
    h.mount(align(Alignment::top_left(), sized_box(420, 1600, settings_tab(Value::map()))));
    settle();
  }
  // Lets every request in flight come back, then draws.
  void settle() {
    // A reply can queue more work, such as another request or a rebuild, so the posted work is run
    // several times before drawing.
    for (int i = 0; i < 6; ++i) zorva::testing::run_posted(h.loop(), std::chrono::seconds(5));
    h.settle();
  }
  // Waits for at least n requests. A test that needs exactly n has to compare the count
  // afterwards. A failed ASSERT leaves only this helper, and the calling test goes on.
  void until_received(std::string_view path, std::size_t n) {
    ASSERT_TRUE(h.loop().pump_until([&] { return backend->requests_to(path).size() >= n; }, std::chrono::seconds(60)))
        << path << " " << backend->requests_to(path).size();
    settle();
  }
  void tap(const RenderNode* n) {
    ASSERT_NE(n, nullptr);
    const QPointF p = UiHarness::rect(n).center();
    router.press(p);
    router.release(p);
    h.settle();
  }
  const RenderNode* text_node(const std::string& t) const {
    for (const RenderNode* n : h.find_all("text"_kw))
      if (n->element().prop("text"_kw) == Value(t)) return n;
    return nullptr;
  }
  // Drags the Gap slider (0 to 12) from 7 to 10, recording the UI values written meanwhile.
  std::vector<Value> drag_gap() {
    // The Gap slider is found by its position in the tree, the fifth slider, so adding or moving a
    // slider before it changes this index.
    const RenderNode* gap = h.find_all("slider"_kw)[4];
    const QRectF r = UiHarness::rect(gap);
    // Turns a gap value into a point on the track: 9 of 12 lies three quarters of the way from the
    // left edge.
    auto x_of = [&](double v) { return QPointF(r.left() + r.width() * v / 12.0, r.center().y()); };
    std::vector<Value> seen;
    const Ref<app::state::Cell> cell = app::state::queries::subscribe_to_ui_value("ui/frame-gap"_kw, Value());
    cell->add_watch("drag"_kw, [&](const Value&, const Value&, const Value& now) { seen.push_back(now); });
    router.press(x_of(7));
    // Four moves give three writes: 7.7 rounds to 8, 8.3 rounds to 8 again and changes nothing,
    // 9.4 gives 9 and 10.2 gives 10.
    for (double v : {7.7, 8.3, 9.4, 10.2}) {
      router.move(x_of(v), true);
      h.step();
    }
    // Read before the release, so it shows what the moves alone sent. It counts from the start of
    // the test, so 0 can be expected only where nothing was sent before the drag.
    sent_during_drag = backend->requests_to(kFrames).size() + backend->requests_to(kOverride).size();
    router.release(x_of(10.2));
    h.settle();
    // The watch writes into the local `seen`, so it has to go before this function returns.
    cell->remove_watch("drag"_kw);
    return seen;
  }
  std::vector<Value> bodies(std::string_view path) const {
    std::vector<Value> out;
    for (const auto& r : backend->requests_to(path)) out.push_back(r.parsed_body);
    return out;
  }

  std::shared_ptr<platform::MemoryPreferences> store_ = std::make_shared<platform::MemoryPreferences>();
  zorva::testing::FakeSettingsAudio audio_;
  std::size_t sent_during_drag = 0;

 private:
  std::shared_ptr<platform::Preferences> previous_store_;
};

TEST_F(SettingsTabBackendTest, AGapDragSendsTheLocationFramesOnceOnRelease) {
  show();
  const std::vector<Value> seen = drag_gap();
  EXPECT_EQ(seen, (std::vector<Value>{Value(8.0), Value(9.0), Value(10.0)})) << "whole numbers while moving";
  EXPECT_EQ(sent_during_drag, 0u);
  until_received(kFrames, 1);
  // Gives a second request time to arrive, so that the exact count below can catch one.
  settle();
  const std::vector<Value> sent = bodies(kFrames);
  ASSERT_EQ(sent.size(), 1u);
  const Value frames = zorva::data_structures::customization::parse_location_frames(sent[0].get("location-frames"_kw));
  EXPECT_EQ(frames.get("Forest").get("gap"_kw), Value(10.0)) << edn::print(sent[0]);
  EXPECT_TRUE(backend->requests_to(kOverride).empty());
}

TEST_F(SettingsTabBackendTest, WithTheOverrideOnADragSendsTheOverride) {
  show();
  tap(h.find_all("switch"_kw)[0]);
  until_received(kOverride, 1);
  ASSERT_EQ(h.find_all("switch"_kw)[0]->element().flag("value"_kw), true) << "the switch follows the stored override";
  EXPECT_TRUE(text_node("Use location styles") != nullptr);
  // Taken after the switch is on, so the comparison below covers just the drag: the same gesture
  // now goes to the override path and leaves the frames path alone.
  const std::size_t frames_before = backend->requests_to(kFrames).size();
  drag_gap();
  until_received(kOverride, 2);
  settle();
  EXPECT_EQ(backend->requests_to(kOverride).size(), 2u);
  EXPECT_EQ(backend->requests_to(kFrames).size(), frames_before);
  // The override travels as EDN text inside the body and has to be read a second time to get at
  // its gap.
  const Value override_frame = edn::read(bodies(kOverride).back().get("location-style-override"_kw).as_string());
  EXPECT_EQ(override_frame.get("gap"_kw), Value(10.0));
}

TEST_F(SettingsTabBackendTest, ASwatchTappedTwiceSendsTwiceAndAStylePressSends) {
  show();
  const auto dots = h.find_all("tap-region"_kw);
  ASSERT_EQ(dots.size(), 6u);
  tap(dots[1]);
  until_received(kFrames, 1);
  // Looks the swatch up again, because the first tap may have rebuilt the tree. The colour is
  // already red by now, and the tap still sends.
  tap(h.find_all("tap-region"_kw)[1]);
  until_received(kFrames, 2);
  for (const Value& body : bodies(kFrames)) {
    const Value frames = zorva::data_structures::customization::parse_location_frames(body.get("location-frames"_kw));
    EXPECT_EQ(frames.get("Forest").get("border"_kw), "red"_kw) << edn::print(body);
  }

  // The label lies inside its button, so a press at the centre of the text reaches the button.
  tap(text_node("Simple"));
  until_received(kStyle, 1);
  EXPECT_EQ(bodies(kStyle).back().get("visual-style"_kw), "simple"_kw);
  EXPECT_EQ(app::state::queries::ui_value("ui/visual-style"_kw, Value()), "simple"_kw);
  tap(text_node("Simple"));
  until_received(kStyle, 2);
  EXPECT_EQ(bodies(kStyle).size(), 2u) << "the current style pressed again is sent again";
}

}  // namespace settings_tab_backend_test
}  // namespace zorva::ui::features::session_context
