// The phone session screen's layout over the store at the reference phone size: the panel and
// list operations, the role rules, selections by index, the list's metrics by style, cinematic
// mode and the prompted-change mode giving back an open panel.
#include "ui/views/mobile_session_layout.h"

#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

#include "app/action/transactions_ui.h"
#include "app/async/ui.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "support/fake_audio.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/composites/context_option_images.h"
#include "ui/composites/context_option_images_internal.h"
#include "ui/features/session_context_mobile.h"
#include "ui/toolkit/box_layout.h"
#include "ui/views/mobile_layout_scale.h"
#include "ui/views/mobile_playback_panel.h"
#include "ui/views/mobile_session_view.h"

namespace zorva::ui::views::session {
namespace mobile_session_layout_test {

using namespace literals;
namespace option_images = composites::general;
using ui::testing::UiHarness;

// The .0 keeps the division in floating point: the size is about 914.29 by 411.43, where integer
// division would give 914 by 411. The harness and the expected metrics both start from this
// constant, so they cannot drift apart.
const QSizeF kReference{6400.0 / 7, 2880.0 / 7};
// The three authorities differ only in these flags. A host and a collaborator both have
// can-control?, so what sets them apart is host? and collaborative-control?, a key that the host
// and member maps leave out altogether.
const Value kHost = Value::map({{"host?"_kw, true}, {"can-control?"_kw, true}});
const Value kCollaborator =
    Value::map({{"host?"_kw, false}, {"can-control?"_kw, true}, {"collaborative-control?"_kw, true}});
const Value kMember = Value::map({{"host?"_kw, false}, {"can-control?"_kw, false}});

// Writes the open parts in a fixed order, so two parts open at once show up in a failed
// comparison, for example "settings session ". The panel names keep their trailing space, which
// the expected strings must repeat; a list ends without one, as in "list :mood".
std::string state_of(const MobilePanelCells& c) {
  std::string s;
  if (c.settings_open) s += "settings ";
  if (c.session_open) s += "session ";
  if (c.list.truthy()) s += "list " + edn::print(c.list);
  return s.empty() ? "nothing" : s;
}

struct MobileLayoutTest : ::testing::Test {
  // The panel and picture cells live outside the fixture, so they are put back to their defaults
  // before each test. This body runs after all members are built, so the harness and the slots are
  // already in place when the first box is mounted.
  MobileLayoutTest() {
    app::state::connection::init(app::state::db::default_conn_config());
    option_images::internal::cells() = option_images::internal::OptionImageCells{};
    mobile_panel_cells() = MobilePanelCells{};
    // The order matters to the selection test, which picks by position: mood 0 is Casual and 1 is
    // Fighting, location 0 is Forest and 1 is Harbour.
    values.catalog_moods = Value::vector({"Casual", "Fighting"});
    values.catalog_locations = Value::vector({"Forest", "Harbour"});
    values.active_scenes = Value::vector({"Ambush"});
    h.mount(sized_box(10, 10));
  }
  // Mounting a plain box first takes the tested screen down while the fixture's members still
  // exist; only then are the cells reset. The style goes back to fancy because one test switches
  // it to simple, and that setting is not a member of the fixture.
  ~MobileLayoutTest() override {
    h.mount(sized_box(1, 1));
    mobile_panel_cells() = MobilePanelCells{};
    option_images::internal::cells() = option_images::internal::OptionImageCells{};
    app::styles::visual_style::sync("fancy");
  }
  // No shipped pictures: a preparation ends as soon as the (empty) list is read.
  SlotScope<option_images::AssetManifest> manifest{option_images::asset_manifest_slot(),
                                                   [] { return std::vector<QString>{}; }};
  // Must stay above the frames member, which takes the address of this harness's surface. Members
  // are destroyed in reverse order, so the harness outlives the slot that points at it.
  UiHarness h{kReference};
  // The listen control reads the process's input runtime; the frame colour reads the store.
  zorva::testing::FakeInputRuntime runtime;
  SlotScope<app::styles::visual_style::UiValueReader> reader{app::styles::visual_style::ui_value_reader_slot(),
                                                             app::state::queries::ui_value};
  // Reveals ask the surface for their frame, as on a window.
  SlotScope<app::async_ui::FrameScheduler*> frames{app::async_ui::frame_scheduler_slot(), &h.surface()};
  MobileValues values;
  int rebuilds = 0;

  // Builds a fresh set of operations on each call. Their rebuild callback only counts, so a test
  // can check how often an operation asks for a new layout without mounting one.
  MobileLayoutOps ops(const Value& authority) {
    return mobile_layout_ops(authority, values, ScreenContext(*h.surface().root_node()), [this] { ++rebuilds; });
  }
  // Prepares the pictures of every option list so that lists open at once.
  void ready_pictures() {
    const ScreenContext screen(*h.surface().root_node());
    // The scene choices come from mobile_scene_options, the other two straight from the
    // catalogues. A list left out here would not be ready, and a test that checks its cell right
    // after set_active would find nothing open.
    for (const Value& options : {values.catalog_moods, values.catalog_locations, mobile_scene_options(values)}) {
      const async::Future<bool> f = option_images::ensure_context_option_images(screen, options);
      // Runs the loop until the preparation is done, for ten seconds at most. ASSERT_TRUE leaves
      // the function it stands in, which has to return void for that.
      ASSERT_TRUE(h.loop().pump_until([&] { return f.is_ready(); }, std::chrono::seconds(10)));
    }
  }
};

// Runs one operation per case as host and compares the whole panel state afterwards. The pictures
// are prepared first so that set_active takes effect within the call; the checks follow without a
// single frame in between.
TEST_F(MobileLayoutTest, PanelOperationsKeepAtMostOnePanelOrListOpen) {
  ready_pictures();
  using Op = std::function<void(const MobileLayoutOps&)>;
  struct Case {
    const char* name;
    // Filled in the order list, settings, session: {mood, false, false} is an open mood list, and
    // {Value(), false, true} is the session panel alone.
    MobilePanelCells start;
    Op op;
    const char* after;
  };
  // These serve the start states only. The operations below are lambdas without captures, so they
  // spell the keyword out again.
  const Value mood = "mood"_kw, location = "location"_kw;
  const std::vector<Case> cases = {
      {"settings from nothing", {}, [](const auto& o) { o.toggle_settings(); }, "settings "},
      {"settings clears the list", {mood, false, false}, [](const auto& o) { o.toggle_settings(); }, "settings "},
      {"session closes settings", {Value(), true, false}, [](const auto& o) { o.toggle_session(); }, "session "},
      {"session again closes it", {Value(), false, true}, [](const auto& o) { o.toggle_session(); }, "nothing"},
      {"settings closes session", {Value(), false, true}, [](const auto& o) { o.toggle_settings(); }, "settings "},
      {"close settings", {Value(), true, false}, [](const auto& o) { o.close_settings(); }, "nothing"},
      {"close session", {Value(), false, true}, [](const auto& o) { o.close_session(); }, "nothing"},
      {"close list", {location, false, false}, [](const auto& o) { o.close_list(); }, "nothing"},
      {"a ready list opens and closes both panels",
       {Value(), true, false},
       [](const auto& o) { o.set_active("mood"_kw); },
       "list :mood"},
      {"the open list's tile closes it",
       {mood, false, false},
       [](const auto& o) { o.set_active("mood"_kw); },
       "nothing"},
      {"another tile switches lists",
       {mood, false, false},
       [](const auto& o) { o.set_active("location"_kw); },
       "list :location"},
      {"the host's scene list", {}, [](const auto& o) { o.set_active("scene"_kw); }, "list :scene"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwrites the whole state, so no case depends on the one before it. The counter is cleared
    // along with it, since the check below expects exactly one rebuild per operation.
    mobile_panel_cells() = c.start;
    rebuilds = 0;
    c.op(ops(kHost));
    EXPECT_EQ(state_of(mobile_panel_cells()), c.after);
    EXPECT_EQ(rebuilds, 1) << "each operation rebuilds the layout once";
  }
}

TEST_F(MobileLayoutTest, RolesDecideWhichListsOpen) {
  ready_pictures();
  struct Case {
    const char* name;
    Value authority, kind;
    Value opened;
  };
  for (const Case& c : {Case{"member: nothing", kMember, "mood"_kw, Value()},
                        Case{"collaborator: mood", kCollaborator, "mood"_kw, "mood"_kw},
                        Case{"collaborator: no scene", kCollaborator, "scene"_kw, Value()},
                        Case{"host: scene", kHost, "scene"_kw, "scene"_kw}}) {
    SCOPED_TRACE(c.name);
    // Starts with the session panel open so that its closing can be seen even when the role opens
    // no list, as for the member.
    mobile_panel_cells() = MobilePanelCells{Value(), false, true};
    ops(c.authority).set_active(c.kind);
    EXPECT_EQ(mobile_panel_cells().list, c.opened);
    EXPECT_FALSE(mobile_panel_cells().session_open) << "the panels close whatever the list does";
  }
  // A list that is set but no longer allowed is not shown; the cell keeps it.
  EXPECT_EQ(mobile_active_selector(kCollaborator, "scene"_kw), Value());
  EXPECT_EQ(mobile_active_selector(kMember, "mood"_kw), Value());
  EXPECT_EQ(mobile_active_selector(kHost, "scene"_kw), "scene"_kw);
}

TEST_F(MobileLayoutTest, AListWhosePicturesAreNotReadyOpensAfterTheirPreparationOnlyForTheNewestTile) {
  // The pictures are deliberately not prepared here. Each request goes through its own set of
  // operations, so the rule that the newest wins must hold across separate objects, as it would
  // after a rebuild.
  ops(kHost).set_active("mood"_kw);
  ops(kHost).set_active("location"_kw);
  EXPECT_EQ(mobile_panel_cells().list, Value()) << "nothing opens before the pictures";
  // Steps at most 60 frames and stops as soon as some list opens. The three further frames give
  // the older mood request a chance to replace it, which would make the check below fail.
  for (int i = 0; i < 60 && !mobile_panel_cells().list.truthy(); ++i) h.step();
  h.step(3);
  EXPECT_EQ(mobile_panel_cells().list, "location"_kw) << "only the newest reveal opens its list";
}

TEST_F(MobileLayoutTest, SelectionsSubmitTheOptionAtTheIndexAndNothingOutside) {
  // The choice is recorded on this device at once, before the backend answers.
  app::state::connection::app_transact(edn::read(
      "[{:context-value/id \"mood/casual\" :context-value/type :mood :context-value/value \"Casual\"}"
      " {:context-value/id \"mood/fighting\" :context-value/type :mood :context-value/value \"Fighting\"}"
      " {:context-value/id \"location/harbour\" :context-value/type :location :context-value/value \"Harbour\"}"
      " {:session/id \"s1\"}]"));
  app::state::transactions::set_ui_value("ui/current-session-id"_kw, "s1");
  struct Case {
    Value index;
    Value mood;
  };
  // The cases share one store and their order counts. Index 1 sets Fighting; 5, -1, the string "1"
  // and nil must then leave it alone; 0 finally moves to Casual, which shows that selection still
  // works after the rejected ones.
  for (const Case& c : {Case{1, "Fighting"}, Case{5, "Fighting"}, Case{-1, "Fighting"}, Case{"1", "Fighting"},
                        Case{Value(), "Fighting"}, Case{0, "Casual"}}) {
    ops(kHost).on_mood_select(c.index);
    EXPECT_EQ(app::state::queries::get_selected_mood(), c.mood) << edn::print(c.index);
  }
  // With two locations the valid indexes are 0 and 1, so 2 is the first one past the end. It is
  // tried before any valid choice, while the default is still there to be read.
  ops(kHost).on_location_select(Value(2));
  EXPECT_EQ(app::state::queries::get_selected_location(), Value("Unspecified")) << "past the end: nothing chosen";
  ops(kHost).on_location_select(Value(1));
  EXPECT_EQ(app::state::queries::get_selected_location(), Value("Harbour"));
}

// --- the screen --------------------------------------------------------------------------------------

struct MobileScreenTest : MobileLayoutTest {
  void show(const Value& authority) {
    h.mount(mobile_session_view(authority));
    h.step(5);
  }
  // Writes several UI values from one EDN map. It steps no frames, so a mounted screen needs
  // h.step or a new show before it is checked.
  static void set(const char* edn_map) { app::state::transactions::set_ui_many(edn::read(edn_map)); }
  // Matches the whole text, not a part of it, and skips hidden nodes, so a caption that is in the
  // tree but hidden counts as absent.
  bool shows(const std::string& t) {
    for (RenderNode* n : h.find_all("text"_kw))
      if (n->element().prop("text"_kw) == Value(t) && !n->is_hidden()) return true;
    return false;
  }
  // Takes the first visible node with exactly this text. Without a match the rectangle is empty,
  // so callers check that before they use its position.
  QRectF rect_of(const std::string& t) {
    for (RenderNode* n : h.find_all("text"_kw))
      if (n->element().prop("text"_kw) == Value(t) && !n->is_hidden()) return UiHarness::rect(n);
    return {};
  }
};

TEST_F(MobileScreenTest, TilesFollowTheRole) {
  struct Case {
    const char* name;
    Value authority;
    std::vector<bool> captions;  // Mood, Location, Scene
  };
  for (const Case& c :
       {Case{"host", kHost, {true, true, true}}, Case{"collaborator", kCollaborator, {true, true, false}},
        Case{"member", kMember, {false, false, false}}}) {
    SCOPED_TRACE(c.name);
    show(c.authority);
    EXPECT_EQ(shows("Mood"), c.captions[0]);
    EXPECT_EQ(shows("Location"), c.captions[1]);
    EXPECT_EQ(shows("Scene"), c.captions[2]);
  }
}

TEST_F(MobileScreenTest, TheListTakesThePanelsMetricsOnlyInTheFancyStyle) {
  ready_pictures();
  // Opens the list through the cell instead of an operation. Nothing sets it again in the loop, so
  // it has to stay open through the mounts for both styles.
  mobile_panel_cells().list = "mood"_kw;
  const double s = mobile_layout_scale(kReference);
  for (const char* style : {"fancy", "simple"}) {
    SCOPED_TRACE(style);
    set(("{:ui/visual-style :" + std::string(style) + "}").c_str());
    show(kHost);
    const QRectF option = rect_of("Casual");
    ASSERT_FALSE(option.isEmpty()) << "the mood column is open";
    const bool fancy = std::string(style) == "fancy";
    const MobilePlaybackMetrics m = mobile_playback_metrics(kReference.width(), s);
    // Fancy sizes the tiles from the playback panel's side band and the screen scale. Simple uses
    // 38% of the width less 24 at scale 1, here (914.29 - 24) * 0.38, or about 338.3.
    const features::session_context::MobileSelectorMetrics tiles =
        fancy ? features::session_context::mobile_selector_metrics(Value(m.bands.side_width), Value(s), true)
              : features::session_context::mobile_selector_metrics(Value((kReference.width() - 24) * 0.38), Value(1.0),
                                                                   true);
    // Distances are measured from the right edge of the screen: the margin and corner inset, then
    // two tile steps to the mood column. Half a button further left is its centre, where the
    // option must lie within one pixel.
    const double base = (fancy ? m.edge : 12) + tiles.corner_inset;
    const double right = kReference.width() - (base + 2 * tiles.step);
    EXPECT_NEAR(option.center().x(), right - tiles.button_width / 2, 1.0) << "centred in the mood column";
  }
}

TEST_F(MobileScreenTest, CinematicModeHidesThePanelsAndGivesThemBack) {
  // Set before mounting, so the last check can tell that entering and leaving cinematic mode left
  // the cell as it was.
  mobile_panel_cells().session_open = true;
  show(kHost);
  ASSERT_NE(h.find("panel-overflow"_kw), nullptr) << "the playback bar";
  set("{:ui/cinematic-mode? true}");
  h.step(40);
  EXPECT_EQ(h.find("panel-overflow"_kw), nullptr) << "the bar gives way to the credits";
  EXPECT_TRUE(shows("<song title> | <artist>"));
  set("{:ui/cinematic-mode? false}");
  h.step(40);
  EXPECT_NE(h.find("panel-overflow"_kw), nullptr);
  EXPECT_TRUE(mobile_panel_cells().session_open) << "the panel is shown again as it was";
}

TEST_F(MobileScreenTest, ProposedChangesTakeTheScreenForThoseWhoControlAndGiveBackTheSessionPanel) {
  app::state::connection::app_transact(
      edn::read("[{:context-value/id \"mood/tense\" :context-value/type :mood :context-value/value \"Tense\"} "
                "{:session/id \"s1\"}]"));
  set("{:ui/current-session-id \"s1\"}");
  mobile_panel_cells().session_open = true;
  // The session panel's cell is set once, ahead of both passes, so the member's pass also relies
  // on the host's pass having left it open.
  for (const Value& authority : {kHost, kMember}) {
    SCOPED_TRACE(edn::print(authority));
    show(authority);
    app::state::connection::app_transact(
        edn::read("[{:session/id \"s1\" :session/pending-context-changes {:session-context-pending-changes/id \"p1\""
                  " :session-context-pending-changes/mood [:context-value/id \"mood/tense\"]}}]"));
    h.step(5);
    const bool controls = authority == kHost;
    // One comparison covers both roles: for the host the bar must be missing (true == true), for
    // the member it must still be found (false == false).
    EXPECT_EQ(h.find("panel-overflow"_kw) == nullptr, controls) << "the layout gives way to the prompt";
    // Withdrawing the proposal ends the prompt, and it also lets the next role's pass begin with
    // no pending change in the store.
    app::state::connection::app_transact(
        edn::read("[[:db/retract [:session/id \"s1\"] :session/pending-context-changes]]"));
    h.step(5);
    EXPECT_NE(h.find("panel-overflow"_kw), nullptr);
    EXPECT_TRUE(mobile_panel_cells().session_open);
  }
}

}  // namespace mobile_session_layout_test
}  // namespace zorva::ui::views::session
