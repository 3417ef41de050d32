// The desktop session view and its cinematic layer offscreen over the store on the fake clock:
// the layout numbers at sizes worked out by hand, the layers for a host and a member, in cinematic and in
// prompted-change mode, which watches subscribe again on which change, the backdrop's taps by
// role, and the credits and exit button.
#include <QGuiApplication>
#include <QStyleHints>
#include <QTemporaryDir>

#include "app/state/preferences.h"
#include "app/state/queries.h"
#include "app/state/queries_session.h"
#include "platform/preferences.h"
#include "support/fake_playback.h"
#include "ui/components/general_controls_support.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/watch.h"
#include "ui/views/cinematic_layer.h"
#include "ui/views/session.h"
#include "ui/views/session_view_support.h"

namespace zorva::ui::views::session {
namespace session_view_test {

using namespace std::chrono_literals;
using components::general::testing::text_of;
using testing::SessionViewTest;
using ui::testing::UiHarness;
using Strings = std::vector<std::string>;

Value ui_value(const char* attr) { return app::state::queries::ui_value(Value::keyword(attr), Value()); }

// --- the layout numbers ------------------------------------------------------------------------

TEST(SessionLayout, SizesWorkedOutByHand) {
  struct Case {
    const char* name;
    double w, h, panel;
    bool fancy;
    double right_inset, free_width;
    bool separator, compact;
    double listen;
  };
  // The right inset is the panel plus 1 for the separator, which needs both the simple style and a
  // panel wider than 0: 1280 - 361 = 919. The free width stops at 0 when the panel is wider than
  // the view. The pair 1060 and 1059 brackets the compact limit: less the panel of 300 they leave
  // 760 and 759, and only the latter is compact. Compact listen sizes run from 120 at height 400
  // through 144 at 600 to 160 from 720 on; the others run from 160 through 200 to 220.
  const std::vector<Case> cases = {
      {"1280 × 720 fancy", 1280, 720, 360, true, 360, 920, false, false, 200},
      {"1280 × 720 simple", 1280, 720, 360, false, 361, 919, true, false, 200},
      {"1000 × 600 fancy", 1000, 600, 300, true, 300, 700, false, true, 144},
      {"1060 wide is not compact", 1060, 720, 300, true, 300, 760, false, false, 200},
      {"1059 wide is", 1059, 720, 300, true, 300, 759, false, true, 160},
      {"H 900 takes the upper bound", 1280, 900, 360, true, 360, 920, false, false, 220},
      {"H 400 in cinematic mode takes the lower bound", 1280, 400, 0, true, 0, 1280, false, false, 160},
      {"cinematic mode: no separator even in the simple style", 1280, 720, 0, false, 0, 1280, false, false, 200},
      {"cinematic below 760 wide is compact", 700, 900, 0, true, 0, 700, false, true, 160},
      {"compact and short: the lower bound", 700, 400, 0, true, 0, 700, false, true, 120},
      {"a negative panel counts as none", 1280, 720, -5, false, 0, 1280, false, false, 200},
      {"a panel wider than the view leaves no free width", 300, 720, 360, true, 360, 0, false, true, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SessionLayout l = session_layout(c.w, c.h, c.panel, c.fancy);
    EXPECT_DOUBLE_EQ(l.right_inset, c.right_inset);
    EXPECT_DOUBLE_EQ(l.free_width, c.free_width);
    EXPECT_EQ(l.separator, c.separator);
    EXPECT_EQ(l.compact, c.compact);
    EXPECT_DOUBLE_EQ(l.listen_size, c.listen);
  }
}

// --- the view on screen ------------------------------------------------------------------------

struct SessionView : SessionViewTest {
  // The declaration order of these members matters. The preferences take their path from the
  // folder, and the slot scope takes the preferences, so each has to be built after the one it
  // uses.
  zorva::testing::FakePlayback playback;
  QTemporaryDir folder;
  std::shared_ptr<platform::SettingsPreferences> prefs =
      std::make_shared<platform::SettingsPreferences>((folder.path() + "/preferences.ini").toStdString());
  SlotScope<std::shared_ptr<platform::Preferences>> prefs_scope{app::state::preferences::store_slot(), prefs};
  // Declared after the preferences and their slot, so it is destroyed before them: members go in
  // reverse order, and the mounted view is taken down while the store it may read is still in
  // place.
  std::unique_ptr<UiHarness> h;
  // The comma expression makes sure the offscreen application exists before its style hints are
  // asked. Reading the interval instead of assuming one keeps the tap timings right on any
  // platform.
  std::chrono::milliseconds double_click{
      (ui::testing::offscreen_app(), QGuiApplication::styleHints()->mouseDoubleClickInterval())};

  // The base constructor has already opened a fresh store when this runs, so the session and the
  // ids naming it as current go into that store.
  SessionView() {
    testing::place_session();
    set_ui("{:ui/current-user-id \"u1\" :ui/current-session-id \"s1\" :ui/authenticated? true}");
  }
  void show(QSizeF size, const Value& authority, std::optional<double> panel) {
    // Assigning alone would build the new harness while the old one was still alive; the reset
    // takes the old view and its subscriptions down first.
    h.reset();
    h = std::make_unique<UiHarness>(size);
    h->mount(session(authority, panel));
    h->step(3);
  }
  RenderNode* key(const char* k) const { return h->find_key(Value::keyword(k)); }
  // An absent node gives an empty rectangle, so a missing key shows up as a wrong number and not
  // as a crash.
  QRectF rect(const char* k) const {
    RenderNode* n = key(k);
    return n ? UiHarness::rect(n) : QRectF();
  }
  // The bump of the playback frame: none for a host on a compact screen.
  Value playback_bump() const {
    // More than one frame may be on screen, so the playback one is picked by its scope key. Nil
    // means that no such frame was found, which is different from the bump of 0 that a compact
    // screen gets.
    for (RenderNode* n : h->find_all("multi-line-frame"_kw))
      if (n->element().prop("scope-key"_kw) == "ui.views.session/playback-multi-line-frame"_kw)
        return n->element().prop("bump-radius"_kw);
    return Value();
  }
  bool shows_text(const std::string& t) const {
    // The property is checked first because a text node may hold something other than a plain
    // string; such nodes are passed over.
    for (RenderNode* n : h->find_all("text"_kw))
      if (n->element().prop("text"_kw).is_string() && text_of(n) == t) return true;
    return false;
  }
  void place_pending_changes() {
    // The mood value is created in the same transaction, ahead of the session map that refers to
    // it by its :context-value/id. The fixed ids make repeated calls describe the same pending
    // change.
    app::state::connection::app_transact(edn::read(R"([
      {:context-value/id "mood/tense" :context-value/type :mood :context-value/value "Tense"}
      {:session/id "s1" :session/pending-context-changes
        {:session-context-pending-changes/id "p1"
         :session-context-pending-changes/created-at #inst "2026-01-02T03:04:05Z"
         :session-context-pending-changes/mood [:context-value/id "mood/tense"]}}])"));
  }
};

TEST_F(SessionView, TheLayoutAtSizesWorkedOutByHand) {
  struct Case {
    const char* name;
    QSizeF size;
    std::optional<double> panel;
    const char* style;
    double listen, panel_left;  // panel_left < 0: no panel
    bool separator, compact;
  };
  // The panel starts at 920 in both styles at 1280 wide. The simple style's separator takes the
  // pixel column to its left, from 919 to 920, and so narrows the content instead of moving the
  // panel.
  const std::vector<Case> cases = {
      {"1280 × 720 fancy", {1280, 720}, 360, "fancy", 200, 920, false, false},
      {"1280 × 720 simple", {1280, 720}, 360, "simple", 200, 920, true, false},
      {"1000 × 600 fancy", {1000, 600}, 300, "fancy", 144, 700, false, true},
      {"H 900", {1280, 900}, 360, "fancy", 220, 920, false, false},
      {"H 400 without a panel", {1280, 400}, std::nullopt, "fancy", 160, -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The root screen makes the stored style current before it builds the view.
    set_ui((std::string("{:ui/visual-style :") + c.style + "}").c_str());
    app::styles::testing::StyleScope style(c.style);
    show(c.size, testing::host_authority(), c.panel);
    // In the simple case this is 361, which puts the listen button's centre at (1280 - 361) / 2 =
    // 459.5; in the fancy case of the same size it is 460.
    const double right = c.panel ? *c.panel + (c.separator ? 1 : 0) : 0;
    const QRectF listen = rect("listen-button");
    EXPECT_DOUBLE_EQ(listen.width(), c.listen);
    EXPECT_DOUBLE_EQ(listen.center().x(), (c.size.width() - right) / 2) << "centred left of the panel";
    EXPECT_DOUBLE_EQ(listen.center().y(), c.size.height() / 2);
    if (c.panel_left < 0) {
      EXPECT_EQ(key("context-panel"), nullptr);
    } else {
      EXPECT_EQ(rect("context-panel"), QRectF(c.panel_left, 0, *c.panel, c.size.height()));
    }
    EXPECT_EQ(key("panel-separator") != nullptr, c.separator);
    if (c.separator) {
      EXPECT_EQ(rect("panel-separator"), QRectF(c.panel_left - 1, 0, 1, c.size.height()));
      const QColor line = app::styles::qcolor(app::styles::visual_style::border_subtle());
      // The separator is one pixel wide, so the sample is taken half a pixel left of the panel, at
      // 919.5, which is the middle of that column.
      EXPECT_TRUE(ui::testing::near(h->pixel({c.panel_left - 0.5, c.size.height() / 2}), line)) << "border-subtle";
    }
    EXPECT_DOUBLE_EQ(UiHarness::rect(&key("playback-panel")->child(0)).right(), c.size.width() - right)
        << "the playback panel stays clear of the panel";
    EXPECT_DOUBLE_EQ(rect("transcript").left(), 0);
    if (std::string(c.style) == "fancy") {
      // At 1000 wide with a panel of 300 the free width is 700, so the bump is 0. The other fancy
      // cases leave at least 760 and keep 64.
      EXPECT_EQ(playback_bump(), Value(c.compact ? 0 : 64)) << "compact? handed on";
    }
    EXPECT_EQ(rect("endpoint-loss").right(), c.size.width() - right);
    EXPECT_EQ(rect("inactivity-banner").right(), c.size.width() - right);
  }
}

TEST_F(SessionView, TheLayersForEachRoleAndMode) {
  struct Case {
    const char* name;
    Value authority;
    bool cinematic, pending;
    bool listen, normal, credits, panel, prompt;
  };
  // A prompt needs pending changes, an authority that can control, and cinematic mode off. It then
  // takes the place of the normal content and the listen button. With pending changes in cinematic
  // mode the host sees neither the prompt nor the listen button, while the credits stay. A
  // member's view does not change when changes are pending.
  const std::vector<Case> cases = {
      {"host", testing::host_authority(), false, false, true, true, false, true, false},
      {"member", testing::member_authority(), false, false, true, true, false, true, false},
      {"host in cinematic mode", testing::host_authority(), true, false, true, false, true, false, false},
      {"host with pending changes", testing::host_authority(), false, true, false, false, false, true, true},
      {"host with pending changes in cinematic mode", testing::host_authority(), true, true, false, false, true, false,
       false},
      {"member with pending changes", testing::member_authority(), false, true, true, true, false, true, false},
      {"collaborator with pending changes", testing::collaborator_authority(), false, true, false, false, false, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::place_session();
    // The store outlives the single case, so a case without pending changes has to retract what an
    // earlier one left behind; placing the session again is not relied on for that.
    if (c.pending)
      place_pending_changes();
    else
      app::state::connection::app_transact(
          edn::read("[[:db/retract [:session/id \"s1\"] :session/pending-context-changes]]"));
    // False is written out for the same reason: the mode set by the previous case would otherwise
    // carry over.
    set_ui(c.cinematic ? "{:ui/cinematic-mode? true}" : "{:ui/cinematic-mode? false}");
    // The root screen gives the cinematic form no panel.
    show({1280, 720}, c.authority, c.cinematic ? std::nullopt : std::optional<double>(360));
    h->step(30);  // past the cross-fade
    EXPECT_EQ(key("listen-button") != nullptr, c.listen);
    EXPECT_EQ(key("normal-content") != nullptr, c.normal);
    EXPECT_EQ(key("transcript") != nullptr, c.normal);
    EXPECT_EQ(key("playback-panel") != nullptr, c.normal);
    // No image artist is placed in the store, so the credits show the placeholder for the art
    // line, and finding it proves that they are on screen.
    EXPECT_EQ(shows_text("<artist name>"), c.credits) << "the credits' art line";
    EXPECT_EQ(h->find_key("ui.views.session/cinematic-exit"_kw) != nullptr, c.credits);
    EXPECT_EQ(key("context-panel") != nullptr, c.panel);
    EXPECT_EQ(key("prompt-scrim") != nullptr, c.prompt);
    EXPECT_EQ(key("prompt") != nullptr, c.prompt);
    if (c.prompt) {
      // Scrim and prompt are laid out differently: the scrim spans the full 1280, panel included,
      // while the prompt ends at 1280 - 360 = 920.
      EXPECT_EQ(rect("prompt-scrim"), QRectF(0, 0, 1280, 720)) << "the scrim covers the panel too";
      EXPECT_EQ(rect("prompt").right(), 920) << "the prompt stays clear of the panel";
      EXPECT_TRUE(shows_text("Suggested changes"));
    }
    // These two belong to no mode or role, so they are expected in all the cases.
    EXPECT_NE(key("endpoint-loss"), nullptr);
    EXPECT_NE(key("inactivity-banner"), nullptr);
  }
}

TEST_F(SessionView, EscapeLeavesCinematicModeAndNothingElse) {
  testing::place_session();
  set_ui("{:ui/cinematic-mode? true}");
  show({1280, 720}, testing::host_authority(), std::nullopt);
  h->step(30);
  KeyRouter keys(h->surface());
  // The return value tells whether something took the key. The stored mode is checked as well,
  // since it is what the view is built from.
  EXPECT_TRUE(keys.escape());
  EXPECT_EQ(app::state::queries::ui_value("ui/cinematic-mode?"_kw, Value()), Value(false));
  show({1280, 720}, testing::host_authority(), 360);
  h->step(30);
  // show() has replaced the harness, so the key has to go to a router on the new surface. Here
  // nothing takes it, and the stored mode must stay as it was.
  KeyRouter normal(h->surface());
  EXPECT_FALSE(normal.escape()) << "the normal view has nothing to close";
  EXPECT_EQ(app::state::queries::ui_value("ui/cinematic-mode?"_kw, Value()), Value(false));
}

TEST_F(SessionView, OnlyTheWatchesOfTheUserAndHostSubscribeAgain) {
  show({1280, 720}, testing::host_authority(), 360);
  // Thirteen places let the watch numbers 1 to 12 serve directly as indexes; place 0 stays unused.
  std::array<std::uint64_t, 13> before{};
  auto snapshot = [&] {
    for (int n = 1; n <= 12; ++n) before[n] = session_view_subscriptions(n);
  };
  // Lists, in ascending order, the watches whose counter has moved since the last snapshot. A
  // snapshot has to come before each change under test, or earlier renewals, such as those of the
  // first mount, would be counted too.
  auto renewed = [&] {
    std::vector<int> out;
    for (int n = 1; n <= 12; ++n)
      if (session_view_subscriptions(n) != before[n]) out.push_back(n);
    return out;
  };
  snapshot();
  // All of these alter values the view shows, and it has to follow them through the subscriptions
  // it already holds.
  set_ui("{:ui/cinematic-mode? true :ui/frame-border-color :gold}");
  place_pending_changes();
  h->step(3);
  EXPECT_EQ(renewed(), std::vector<int>{}) << "other values never renew a subscription";

  snapshot();
  testing::place_session("u2");  // a new host: the pair (user, host) changes
  h->step(3);
  EXPECT_EQ(app::state::queries::subscribe_to_current_session_host_user_id()->value(), Value("u2"));
  EXPECT_EQ(renewed(), (std::vector<int>{9, 10}));

  snapshot();
  set_ui("{:ui/current-user-id \"u3\"}");
  h->step(3);
  // Watches 9 and 10 depend on the user and the host together, so they renew for either change.
  // Watch 11 stayed put when the host changed and moves now, so it follows the user alone.
  EXPECT_EQ(renewed(), (std::vector<int>{9, 10, 11}));
}

TEST_F(SessionView, BackdropTapsByRole) {
  // An image to advance from; the loading actions the submissions begin are heard as they happen.
  app::state::connection::app_transact(edn::read(R"([{:asset/id "castle" :asset/name "Castle"}
    {:session/id "s1" :session-playback/current-image-asset [:asset/id "castle"]}])"));
  std::vector<Value> loading;
  const Ref<app::state::Cell> action = app::state::queries::subscribe_to_ui_value("ui/loading-action"_kw, Value());
  // The watch notes values at the moment they are set, so an action that begins and ends within
  // one advance of the clock is still caught. The nil that clears the action is left out.
  action->add_watch("test"_kw, [&](const Value&, const Value&, const Value& now) {
    if (!now.is_nil()) loading.push_back(now);
  });
  struct Case {
    const char* name;
    Value authority;
    bool next_image;
  };
  for (const Case& c :
       {Case{"host", testing::host_authority(), true}, Case{"member", testing::member_authority(), false}}) {
    SCOPED_TRACE(c.name);
    // The suppression time is held outside the store and the view, so it is cleared to give both
    // roles the same start.
    background_tap_suppressed_until().reset();
    // The previous role ended with a double tap that switched cinematic mode on.
    set_ui("{:ui/cinematic-mode? false}");
    show({1280, 720}, c.authority, 360);
    // A single tap on an empty spot of the backdrop, left of the panel, below the transcript.
    const QPointF spot(150, 420);
    loading.clear();
    tap(*h, spot);
    // A single tap must wait until it can no longer become a double tap, and then 350 ms more.
    // With an interval of 400 ms, nothing may happen at 749 ms and the action begins at 750 ms.
    // For the member nothing happens at either time.
    h->loop().advance(double_click + 349ms);
    EXPECT_EQ(loading, std::vector<Value>{});
    h->loop().advance(1ms);
    EXPECT_EQ(loading, c.next_image ? std::vector<Value>{"member-ready-for-next"_kw} : std::vector<Value>{});
    // A double tap switches cinematic mode on, whoever taps.
    h->loop().advance(1s);
    // Both taps fall on the same clock time, so they count as a pair. The second that passed
    // before them keeps the earlier single tap from being the first half of it.
    tap(*h, spot);
    tap(*h, spot);
    EXPECT_EQ(ui_value("ui/cinematic-mode?"), Value(true));
  }
  // The watch holds a reference to the local `loading`, so it has to go before that vector does.
  action->remove_watch("test"_kw);
}

// --- the cinematic layer -----------------------------------------------------------------------

TEST_F(SessionViewTest, CreditLines) {
  struct Case {
    const char* name;
    const char* state;
    const char* track;
    const char* art;
  };
  // With neither name nor artist the track line shows its placeholders; as soon as one of them is
  // known, the other reads "Unknown Track" or "Unknown Artist". The art line has its placeholder
  // independently of the track. Tags and entities have to come out character by character, because
  // a song name is data and not rich text.
  const std::vector<Case> cases = {
      {"nothing playing", "{}", "<song title> | <artist>", "<artist name>"},
      {"name without artist", "{:current-song-name \"Ballad\"}", "Ballad | Unknown Artist", "<artist name>"},
      {"artist without name", "{:current-song-artist \"Bard\"}", "Unknown Track | Bard", "<artist name>"},
      {"everything", "{:current-song-name \"Ballad\" :current-song-artist \"Bard\" :current-image-artist \"Ilse\"}",
       "Ballad | Bard", "Ilse"},
      {"markup stays text", "{:current-song-name \"<b>x</b>\" :current-song-artist \"&amp;\"}", "<b>x</b> | &amp;",
       "<artist name>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiHarness h({600, 200});
    h.mount(cinematic_credits(edn::read(c.state)));
    h.step();
    const auto texts = h.find_all("text"_kw);
    // The lines below index both texts, so a wrong number has to end the test here.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(text_of(texts[0]), c.track);
    EXPECT_EQ(text_of(texts[1]), c.art);
    const QRectF track = UiHarness::rect(texts[0]);
    const QRectF art = UiHarness::rect(texts[1]);
    EXPECT_LT(track.bottom(), art.bottom()) << "track line first";
    EXPECT_NEAR(track.center().x(), 300, 1);
    EXPECT_NEAR(art.center().x(), 300, 1);
    // The art line is placed from the bottom of the 200 high view. The tolerance of one pixel
    // leaves room for rounding in the text's measurements.
    EXPECT_NEAR(art.bottom(), 200 - kCreditsBottomPadding, 1);
  }
}

TEST_F(SessionViewTest, TheExitButtonLeavesCinematicModeWithACrossFade) {
  set_ui("{:ui/cinematic-mode? true}");
  UiHarness h({800, 500});
  const Ref<app::state::Cell> mode = app::state::queries::subscribe_to_ui_value("ui/cinematic-mode?"_kw, Value(false));
  // The layer is built anew from the cell's value, so the button's effect is tested through the
  // store: it changes the stored mode, and the watch hands the new value back to the layer.
  h.mount(watch_cell(mode, [](RenderNode&, const Value& on) {
    return animated_cinematic_layer(on, colored_box(QColor(0, 0, 200)).with_key("normal-marker"_kw),
                                    sized_box(10, 10).with_key("credits-marker"_kw));
  }));
  h.step(30);
  // The 30 steps outlast the fade, so the hidden layer must be gone from the tree and not merely
  // be transparent.
  EXPECT_EQ(h.find_key("normal-marker"_kw), nullptr);
  ASSERT_NE(h.find_key("credits-marker"_kw), nullptr);
  RenderNode* exit = h.find_key("ui.views.session/cinematic-exit"_kw);
  ASSERT_NE(exit, nullptr);
  const QRectF r = UiHarness::rect(exit);
  EXPECT_DOUBLE_EQ(r.right(), 800 - kCinematicCloseInset);
  EXPECT_DOUBLE_EQ(r.top(), kCinematicCloseInset);
  RenderNode* tip = h.find("tooltip"_kw);
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->element().prop("text"_kw), Value("Exit cinematic mode"));

  tap(h, r.center());
  // The mode changes with the tap itself, before any frame is stepped; the fade only follows it.
  EXPECT_EQ(ui_value("ui/cinematic-mode?"), Value(false));
  // Both layers cross while the fade runs (350 ms), then only the normal one stays.
  h.step(10);
  // Ten steps fall inside the 350 ms and twenty more lead past its end, so the two groups of
  // checks see the middle and the finished state.
  EXPECT_NE(h.find_key("normal-marker"_kw), nullptr);
  EXPECT_NE(h.find_key("credits-marker"_kw), nullptr);
  h.step(20);
  EXPECT_NE(h.find_key("normal-marker"_kw), nullptr);
  EXPECT_EQ(h.find_key("credits-marker"_kw), nullptr);
  // The exact colour shows that the fade has ended: a remainder of blending would shift it. The
  // point is the centre of the 800 by 500 view, away from the corner where the exit button was.
  EXPECT_EQ(h.pixel({400, 250}), QColor(0, 0, 200));
}

}  // namespace session_view_test
}  // namespace zorva::ui::views::session
