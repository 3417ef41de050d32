// The phone session screen's watch chain over the store: what reaches the layout, which changes
// rebuild it, and that a change makes no new subscription except where the user pair moves the
// frame watches and the signed-in user moves the style watch; leaving and coming back subscribes
// everything anew.
#include "ui/views/mobile_session_view.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/action/transactions_ui.h"
#include "app/data/data_structures/db/snapshot.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/subscriptions.h"
#include "core/edn.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/features/session_context_choosers.h"
#include "ui/toolkit/box_layout.h"

namespace zorva::ui::views::session {
namespace mobile_session_view_test {

using namespace literals;
namespace state = app::state;

// A snapshot of one subscription. The pointer owns nothing and serves only as an identity to
// compare; the watcher count is the one at the time of the snapshot.
struct Watched {
  const state::connection::SubscriptionEntry* entry;
  std::size_t watchers;
};

struct MobileViewChain : ::testing::Test {
  MobileViewChain() { state::connection::init(state::db::default_conn_config()); }
  // Takes the view down before any member goes. The layout callback writes to layouts and last,
  // which are declared after the harness and so are destroyed before it.
  ~MobileViewChain() override { h.mount(sized_box(1, 1)); }

  ui::testing::UiHarness h{{914, 411}};
  int layouts = 0;
  MobileValues last;

  // Mounts the real watch chain with a callback in place of the layout. It counts the builds and
  // keeps the latest values, so the tests see what the chain hands over without drawing panels.
  void show(const Value& authority = Value::map({})) {
    h.mount(
        mobile_session_view_with(authority, [this](const Value&, RenderNode&, const RebuildFn&, const MobileValues& v) {
          ++layouts;
          last = v;
          return sized_box(10, 10);
        }));
    h.step(2);
  }
  static void set(const char* edn_map) { state::transactions::set_ui_many(edn::read(edn_map)); }
  // The subscriptions made under the view's scope, by key.
  static std::map<std::string, Watched> scoped() {
    std::map<std::string, Watched> out;
    for (const auto& [key, entry] : state::connection::subscriptions().subscriptions) {
      // Keeps the keys whose last element is the view's scope. The emptiness test must come before
      // nth, since count() - 1 has no valid position in an empty key.
      if (!key.is_sequential() || key.count() == 0 || key.nth(key.count() - 1) != mobile_session_view_scope()) continue;
      out[edn::print(key)] = {entry.get(), entry->state->watch_count()};
    }
    return out;
  }
  // Leaves out entries that are still registered but have no watchers. The names come out sorted,
  // because the map is ordered by printed key.
  static std::vector<std::string> watched_keys(const std::map<std::string, Watched>& m) {
    std::vector<std::string> keys;
    for (const auto& [k, w] : m)
      if (w.watchers > 0) keys.push_back(k);
    return keys;
  }
  // The watched keys whose subscription was made anew between `before` and now.
  static std::vector<std::string> renewed(const std::map<std::string, Watched>& before) {
    std::vector<std::string> out;
    for (const auto& [k, w] : scoped()) {
      // An entry nobody watches is not a renewal, so keys the view has moved away from never
      // appear in the result.
      if (w.watchers == 0) continue;
      const auto old = before.find(k);
      // Two things count as renewed: a key that was not there before, and the same key with a
      // different entry behind it. The second catches a watch that was dropped and made again
      // under an unchanged key.
      if (old == before.end() || old->second.entry != w.entry) out.push_back(k);
    }
    return out;
  }
};

// The printed key of a read's key vector once the view's scope is appended.
std::string scoped_key(std::string key) {
  // Drops the closing bracket so the scope can go in as the last element: [:user/visual-style
  // "u1"] becomes [:user/visual-style "u1" :ui.views.session/mobile-session-view]. The key passed
  // in must end with that bracket.
  key.pop_back();
  return key + " :ui.views.session/mobile-session-view]";
}

TEST_F(MobileViewChain, TwentySevenWatchesHandTheirValuesToTheLayoutWithTheReadsDefaults) {
  show(Value::map({{"host?"_kw, true}}));
  EXPECT_EQ(watched_keys(scoped()).size(), 27u);
  // Until a layout has been built, last holds only default values and the checks below would say
  // nothing about the chain.
  ASSERT_GE(layouts, 1);
  EXPECT_EQ(last.visual_style, "fancy"_kw);
  EXPECT_EQ(last.catalog_moods, Value::vector({"Action", "Casual", "Fighting", "Lamenting", "Ominous", "Whimsical"}))
      << "the fallback moods, sorted";
  EXPECT_EQ(last.catalog_locations, Value::vector({"Unspecified"}));
  EXPECT_EQ(last.active_scenes, Value::vector({}));
  EXPECT_EQ(last.cinematic_mode, Value(false));
  EXPECT_EQ(last.selected_mood, Value("Casual"));
  EXPECT_EQ(last.selected_location, Value("Unspecified"));
  EXPECT_EQ(last.selected_scene_name, Value("No Scene"));
  EXPECT_EQ(last.playback_transitioning, Value(false));
  // Pairs each name with a pointer to the member, so one loop can read every field through
  // last.*field and name the one that fails.
  const std::vector<std::pair<const char*, Value MobileValues::*>> absent = {
      {"session_id", &MobileValues::session_id},
      {"session_mood", &MobileValues::session_mood},
      {"session_location", &MobileValues::session_location},
      {"session_scene", &MobileValues::session_scene},
      {"user_id", &MobileValues::user_id},
      {"host_user_id", &MobileValues::host_user_id},
      {"location_frames", &MobileValues::location_frames},
      {"location_style_override", &MobileValues::location_style_override},
      {"user_visual_style", &MobileValues::user_visual_style},
      {"frame_border_color", &MobileValues::frame_border_color},
      {"loading_action", &MobileValues::loading_action}};
  for (const auto& [name, field] : absent)
    EXPECT_TRUE((last.*field).is_nil()) << name << " without a user or session: " << edn::print(last.*field);
  // The view's own suffixes keep its cells apart from other screens'.
  const auto keys = watched_keys(scoped());
  // These are beginnings of keys, without the scope and closing bracket that follow. That is why
  // the loop below accepts a key when the text is found at position 0.
  for (const char* own : {"[:ui/value :ui/visual-style :fancy :mobile-session-visual-style",
                          "[:ui/value :ui/cinematic-mode? false :mobile-cinematic-mode",
                          "[:ui/value :ui/current-user-id nil :mobile-session-user",
                          "[:ui/value :ui/frame-border-color nil :mobile-session-frame-border",
                          "[:ui/value :ui/playback-transitioning? false :mobile-session-view-transition",
                          "[:ui/value :ui/loading-action nil :mobile-session-view-loading"}) {
    bool found = false;
    for (const std::string& k : keys) found = found || k.rfind(own, 0) == 0;
    EXPECT_TRUE(found) << own;
  }
}

TEST_F(MobileViewChain, AChangeRebuildsTheLayoutWithoutSubscribingAgain) {
  show();
  struct Case {
    const char* change;
    Value MobileValues::*field;
    Value expected;
  };
  using V = MobileValues;
  // The changes pile up in one store, each on a different value. Every case therefore takes its
  // own snapshot and build count just before its change.
  const std::vector<Case> cases = {
      {"{:ui/visual-style :simple}", &V::visual_style, "simple"_kw},
      {"{:ui/authenticated? true}", &V::authenticated, true},
      {"{:ui/cinematic-mode? true}", &V::cinematic_mode, true},
      {"{:ui/current-session-id \"s7\"}", &V::session_id, "s7"},
      {"{:ui/frame-border-color :red}", &V::frame_border_color, "red"_kw},
      {"{:ui/playback-transitioning? true}", &V::playback_transitioning, true},
      {"{:ui/loading-action :seek-next}", &V::loading_action, "seek-next"_kw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const auto before = scoped();
    const int built = layouts;
    set(c.change);
    h.step(2);
    // Asks for at least one more build, not exactly one, because the number of builds per change
    // is not part of the rule.
    EXPECT_GT(layouts, built) << "the layout is rebuilt";
    EXPECT_EQ(last.*c.field, c.expected);
    EXPECT_EQ(renewed(before), std::vector<std::string>{}) << "no watch subscribes again";
  }
  const int built = layouts;
  set("{:ui/context-tab 2}");
  h.step(2);
  EXPECT_EQ(layouts, built) << "a value nobody watches rebuilds nothing";
}

TEST_F(MobileViewChain, TheUserPairMovesTheFrameWatchesAndTheUserTheStyleWatch) {
  show();
  EXPECT_TRUE(last.location_frames.is_nil());
  auto before = scoped();
  set("{:ui/current-user-id \"u1\"}");
  h.step(2);
  EXPECT_EQ(last.user_id, Value("u1"));
  // With no session there is no host, so the frame watches follow the signed-in user. The expected
  // keys must be listed in printed order, since renewed walks a sorted map.
  EXPECT_EQ(renewed(before), (std::vector<std::string>{scoped_key("[:user/location-frames \"u1\"]"),
                                                       scoped_key("[:user/location-style-override \"u1\"]"),
                                                       scoped_key("[:user/visual-style \"u1\"]")}));

  // A host arrives: the frame watches follow the host, the style watch stays with the user.
  before = scoped();
  state::connection::app_transact(
      data_structures::db::snapshot::session_wire_to_upsert_tx(edn::read("{:session/id \"s1\" :session/host \"u9\"}")),
      edn::read("{:resolve-existing-refs? true}"));
  set("{:ui/current-session-id \"s1\"}");
  h.step(2);
  EXPECT_EQ(last.host_user_id, Value("u9"));
  EXPECT_EQ(renewed(before), (std::vector<std::string>{scoped_key("[:user/location-frames \"u9\"]"),
                                                       scoped_key("[:user/location-style-override \"u9\"]")}));

  // The signed-in user changes while the host decides: the frame watches renew all the same.
  before = scoped();
  set("{:ui/current-user-id \"u2\"}");
  h.step(2);
  // The two u9 keys read the same as in the step before, yet they count as renewed because their
  // entries are new. Only the style watch moves to a different key, from u1 to u2.
  EXPECT_EQ(renewed(before), (std::vector<std::string>{scoped_key("[:user/location-frames \"u9\"]"),
                                                       scoped_key("[:user/location-style-override \"u9\"]"),
                                                       scoped_key("[:user/visual-style \"u2\"]")}));
  // The total stays at 27 after three moves: a watch that moves gives up its old key, so keys such
  // as those for u1 no longer count.
  EXPECT_EQ(watched_keys(scoped()).size(), 27u) << "the old keys are no longer watched";
}

TEST_F(MobileViewChain, LeavingAndComingBackSubscribesEverythingAnew) {
  show();
  const auto before = scoped();
  // Replacing the view is what releases its watches. The cinematic value then changes while
  // nothing is mounted, so the second show can only pick it up by reading the store afresh.
  h.mount(sized_box(1, 1));
  h.step(2);
  EXPECT_EQ(watched_keys(scoped()).size(), 0u) << "every watch let go";
  set("{:ui/cinematic-mode? true}");
  show();
  EXPECT_EQ(watched_keys(scoped()).size(), 27u) << "every watch subscribes again";
  EXPECT_EQ(last.cinematic_mode, Value(true)) << "values are taken as the cells stand";
}

}  // namespace mobile_session_view_test
}  // namespace zorva::ui::views::session
