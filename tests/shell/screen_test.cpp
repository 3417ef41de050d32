// The root screen's routing and the signed-in frames in a window on the fake clock: which screen
// each combination of UI values shows, the services started in order, the orientation asked once
// per change of policy, the desktop surface's sizes and panel widths, the history view's
// precedence, the cross-fade only between the two layouts, the style normalised before the page
// colour is read, and the frame's watches released when it leaves.
#include "shell/screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "app/action/transactions_ui.h"
#include "app/data/config.h"
#include "app/data/data_structures/db/snapshot.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/state/queries_session.h"
#include "app/styles/visual_style.h"
#include "core/async_dynamic.h"
#include "core/edn.h"
#include "core/log.h"
#include "core/qtloop/qt_loop.h"
#include "platform/credential_store.h"
#include "platform/preferences.h"
#include "shell/init.h"
#include "shell/notices.h"
#include "shell/screen_support.h"
#include "shell/session_screen.h"
#include "support/fake_audio.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"
#include "ui/toolkit/text.h"
#include "ui/views/session_history_screen.h"

namespace zorva::shell {
namespace screen_test {

using namespace literals;
namespace tx = app::state::transactions;

// The cases fit a panel of 28.125% of the surface width held between 350 and 360: 1264 gives
// 355.5, 1244 would give 349.875 and is raised to 350, and 1920 would give 540 and is lowered to
// 360.
TEST(DesktopSurface, SidesAreRaisedToTheMinimumAndThePanelFollowsTheWidth) {
  struct Case {
    QSizeF page;
    QSizeF surface;
    double panel;
  };
  // Each side is raised on its own: 1280x599 keeps its width and gains one unit of height, while
  // 800x500 is raised on both sides.
  const Case cases[] = {
      {{800, 500}, {960, 600}, 350},     {{1000, 700}, {1000, 700}, 350}, {{1244, 600}, {1244, 600}, 350},
      {{1264, 800}, {1264, 800}, 355.5}, {{1280, 599}, {1280, 600}, 360}, {{1920, 1080}, {1920, 1080}, 360},
  };
  for (const Case& c : cases) {
    // The panel is measured from the raised surface, not from the page, so a page 800 wide is
    // treated as 960.
    const QSizeF surface = desktop_surface_size(c.page);
    EXPECT_EQ(surface, c.surface) << c.page.width() << "x" << c.page.height();
    EXPECT_DOUBLE_EQ(context_panel_width(surface.width()), c.panel) << c.page.width();
  }
}

using testing::ScreenTest;

// Mounts screen() rather than routing(), since the service callbacks are expected here as well as
// the orientation request.
TEST_F(ScreenTest, StartsTheServicesInOrderThenAsksForTheOrientationOnce) {
  canvas.set_root(screen());
  frames(2);
  EXPECT_EQ(calls,
            (std::vector<std::string>{"auth", "playback", "lifecycle", "orientation :landscape", "hide chrome"}));
  // Emptied so that the last check sees only what signing in and out adds.
  calls.clear();
  set(Value::map({{"ui/authenticated?"_kw, Value(true)}}));
  set(Value::map({{"ui/authenticated?"_kw, Value(false)}}));
  EXPECT_TRUE(calls.empty()) << "the desktop policy never changes";
}

// Every build of the routing reads the layout, so a layout switched behind its back shows whether
// a change of the API state rebuilt it: an orientation request goes out only then.
TEST_F(ScreenTest, AnEqualApiStateDoesNotRebuildTheRouting) {
  // The first write below holds the same two entries in the other order, so the comparison must go
  // by value and not by identity or entry order.
  const Value busy = Value::map({{"loading-action"_kw, "auth-sign-in"_kw}, {"error"_kw, Value()}});
  set(Value::map({{"ui/api-state"_kw, busy}}));
  canvas.set_root(routing());
  frames(2);
  calls.clear();
  // The root was built as desktop and has already asked for landscape. From here on a rebuild
  // would see a signed-out mobile layout and ask for portrait.
  SlotScope<bool> mobile(mobile_platform_slot(), true);
  set(Value::map({{"ui/api-state"_kw, Value::map({{"error"_kw, Value()}, {"loading-action"_kw, "auth-sign-in"_kw}})},
                  {"ui/cinematic-mode?"_kw, Value(true)}}));
  // The cinematic flag changed in the same write, so this also shows that the routing does not
  // rebuild for that flag.
  EXPECT_TRUE(calls.empty()) << "an equal API state rebuilt the routing";
  set(Value::map({{"ui/api-state"_kw, Value::map({{"loading-action"_kw, Value()}})}}));
  EXPECT_EQ(calls, (std::vector<std::string>{"orientation :portrait", "hide chrome"})) << "a different one rebuilds it";
}

// The mobile slot is set before the root is mounted, so the very first request already follows the
// mobile policy.
TEST_F(ScreenTest, MobileLayoutsAskForPortraitWhileSignedOut) {
  SlotScope<bool> mobile(mobile_platform_slot(), true);
  canvas.set_root(routing());
  frames(2);
  set(Value::map({{"ui/authenticated?"_kw, Value(true)}}));
  set(Value::map({{"ui/fullscreen-view"_kw, "scene-builder"_kw}}));
  set(Value::map({{"ui/authenticated?"_kw, Value(false)}}));
  // Four states give three requests: signed out asks for portrait, signing in for landscape,
  // opening the scene builder keeps landscape and asks nothing, and signing out goes back to
  // portrait. Hiding the chrome follows each request.
  EXPECT_EQ(calls, (std::vector<std::string>{"orientation :portrait", "hide chrome", "orientation :landscape",
                                             "hide chrome", "orientation :portrait", "hide chrome"}));
}

TEST_F(ScreenTest, RoutesByTheFourValues) {
  struct Case {
    Value signed_in, loading_action, stage, view;
    const char* screen;
  };
  // Being signed in is decided first. A signed-out user gets the loader only during
  // "auth-restore", otherwise the sign-in form, and the requested view is ignored. A signed-in
  // user gets the view asked for, even while "auth-restore" is set, and an unknown view falls back
  // to the session.
  const Case cases[] = {
      {Value(), "auth-restore"_kw, "loading-library"_kw, Value(), "loader"},
      {Value(false), "auth-restore"_kw, Value(), "scene-builder"_kw, "loader"},
      {Value(false), "auth-sign-in"_kw, Value(), Value(), "sign-in"},
      {Value(false), Value(), Value(), "admin-metrics"_kw, "sign-in"},
      {Value(true), "auth-restore"_kw, Value(), Value(), "session"},
      {Value(true), Value(), Value(), "transcript-history"_kw, "session"},
      {Value(true), Value(), Value(), "scene-builder"_kw, "scene-builder"},
      {Value(true), Value(), Value(), "admin-metrics"_kw, "admin-metrics"},
      {Value(true), Value(), Value(), "something-else"_kw, "session"},
  };
  canvas.set_root(routing());
  frames(2);
  // The rows run on one mounted tree and each writes all the values it depends on, so no row
  // inherits from the one before, and a screen left over from it would show up in shown().
  for (const Case& c : cases) {
    set(Value::map({{"ui/authenticated?"_kw, c.signed_in},
                    {"ui/api-state"_kw, Value::map({{"loading-action"_kw, c.loading_action}})},
                    {"ui/loading-stage"_kw, c.stage},
                    {"ui/fullscreen-view"_kw, c.view}}));
    EXPECT_EQ(shown(), c.screen) << edn::print(c.signed_in) << " " << edn::print(c.loading_action) << " "
                                 << edn::print(c.view);
  }
}

TEST_F(ScreenTest, ThePreviewBuildShowsTheUsageMetricsEvenSignedOut) {
  api::config::Config config = api::config::Config::built_in();
  // Only a copy of the built-in configuration is changed, and the slot scope limits it to this
  // test. No sign-in value is set, so the preview flag alone must bring up the metrics.
  config.admin_metrics_preview = true;
  SlotScope<api::config::Config> preview(api::config::config_slot(), config);
  canvas.set_root(routing());
  frames(2);
  EXPECT_EQ(shown(), "admin-metrics");
}

TEST_F(ScreenTest, TheSessionFrameLaysTheDesktopLayoutOnTheSurface) {
  canvas.set_root(zorva_session_screen());
  // The pages cover both sides below the minimum, two widths where the panel stays at 350, and
  // 1280, where it reaches 360.
  for (const QSize page : {QSize(800, 500), QSize(1000, 700), QSize(1200, 800), QSize(1280, 720)}) {
    canvas.resize(page);
    frames(3);
    ui::RenderNode* session = key("ui.views.session/session");
    ASSERT_NE(session, nullptr);
    // The expected sizes come from the same functions that the DesktopSurface test pins to literal
    // numbers; what is checked here is that the frame really lays itself out by them.
    const QSizeF surface = desktop_surface_size(QSizeF(page));
    EXPECT_EQ(ui::testing::UiHarness::rect(session).size(), surface) << page.width();
    ui::RenderNode* panel = key("context-panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_DOUBLE_EQ(ui::testing::UiHarness::rect(panel).width(), context_panel_width(surface.width())) << page.width();
  }
}

// At the window's minimum every tab label is drawn whole at its style's size, all alike, and the
// playback panel keeps its wide layout with the mood, location and scene pills.
TEST_F(ScreenTest, AtTheWindowsMinimumTheTabsAndThePlaybackPillsShowAtTheirSize) {
  // Both styles run in one fixture, so the second pass upserts the same session over the first and
  // replaces the root.
  for (const char* style : {"fancy", "simple"}) {
    SCOPED_TRACE(style);
    // A session the user hosts: every tab shows.
    app::state::connection::app_transact(
        data_structures::db::snapshot::session_wire_to_upsert_tx(edn::read(
            R"({:session/id "s1" :session/host "u1" :session/members [{:session-membership/id "m1"
                :session-membership/user {:user/id "u1"} :session-membership/display-name "Mara"}]})")),
        edn::read("{:resolve-existing-refs? true}"));
    // The style name is appended right after a colon, so "fancy" is read as the keyword :fancy.
    tx::set_ui_many(edn::read(std::string("{:ui/authenticated? true :ui/current-user-id \"u1\" "
                                          ":ui/current-session-id \"s1\" :ui/visual-style :") +
                              style + "}"));
    canvas.set_root(zorva_session_screen());
    canvas.resize(desktop_minimum_window_size);
    frames(4);
    ui::RenderNode* panel = key("context-panel");
    ui::RenderNode* playback = key("playback-panel");
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(playback, nullptr);
    // The search is limited to one subtree because Mood, Location and Scene are looked for both as
    // tabs in the context panel and as pills in the playback panel.
    auto label_in = [](ui::RenderNode* root, const std::string& t) {
      return ui::testing::UiHarness::find_in(root, [&](const ui::RenderNode& n) {
        return n.element().kind_name() == "text"_kw && n.element().prop("text"_kw) == Value(t);
      });
    };
    std::vector<double> heights;
    for (const char* t : {"Mood", "Location", "Scene", "Session", "Settings"}) {
      ui::RenderNode* n = label_in(panel, t);
      ASSERT_NE(n, nullptr) << t;
      // Compares the text as drawn with the full label; the element's own property holds the full
      // label even when the drawing is shortened.
      EXPECT_EQ(ui::shown_text(*n), QString::fromUtf8(t)) << "cut";
      const QRectF r = ui::testing::UiHarness::rect(n);
      heights.push_back(r.height());
      EXPECT_GE(r.height(), 15) << t << " is drawn smaller than its size";
      EXPECT_LE(r.right(), ui::testing::UiHarness::rect(panel).right()) << t;
    }
    // Counts the heights equal to the first one; all five must match exactly, so a single label
    // scaled down fails.
    EXPECT_EQ(std::count(heights.begin(), heights.end(), heights.front()), 5) << "tab labels in mixed sizes";
    // The pills may be drawn smaller than the tabs, 12 against 15, but must not be dropped for
    // lack of width.
    for (const char* t : {"Mood", "Location", "Scene"}) {
      ui::RenderNode* n = label_in(playback, t);
      ASSERT_NE(n, nullptr) << "the playback panel's " << t << " pill is gone; the panel is "
                            << ui::testing::UiHarness::rect(playback).width() << " wide";
      EXPECT_GE(ui::testing::UiHarness::rect(n).height(), 12) << t;
    }
  }
}

// The session frame is mounted directly, without the routing, so "scene-builder" does not swap the
// screen here; it is simply a view other than the history, and the frame returns to its normal
// layouts.
TEST_F(ScreenTest, TheHistoryViewWinsOverTheCinematicLayout) {
  canvas.set_root(zorva_session_screen());
  frames(2);
  set(Value::map({{"ui/fullscreen-view"_kw, "transcript-history"_kw}, {"ui/cinematic-mode?"_kw, Value(true)}}));
  EXPECT_NE(key("ui.views.session/transcript-history-screen"), nullptr);
  EXPECT_EQ(key("ui.views.session/session"), nullptr);
  set(Value::map({{"ui/fullscreen-view"_kw, "scene-builder"_kw}}));
  // Gives the change of layout time to finish before the tree is searched.
  frames(30);
  ASSERT_NE(key("ui.views.session/session"), nullptr);
  EXPECT_EQ(key("context-panel"), nullptr) << "the cinematic layout has no context panel";
  // The write that follows is what makes the frame build again and notice the switched platform.
  // Cinematic mode is still on, so the mobile layout is also shown to win over the cinematic one.
  SlotScope<bool> mobile(mobile_platform_slot(), true);
  set(Value::map({{"ui/fullscreen-view"_kw, Value()}, {"ui/visual-style"_kw, "simple"_kw}}));
  EXPECT_NE(key("ui.views.session/mobile-session-view"), nullptr);
}

TEST_F(ScreenTest, OnlyALayoutChangeCrossFades) {
  canvas.set_root(zorva_session_screen());
  frames(2);
  // Counts mounted session layouts; the predicate returns false even on a match so that the search
  // does not stop at the first.
  auto layouts = [&] {
    std::size_t n = 0;
    find([&](const ui::RenderNode& node) {
      if (node.element().key() == "ui.views.session/session"_kw) ++n;
      return false;
    });
    return n;
  };
  ASSERT_EQ(layouts(), 1u);
  set(Value::map({{"ui/visual-style"_kw, "simple"_kw}}));
  EXPECT_EQ(layouts(), 1u) << "a style change replaces the layout in place";
  set(Value::map({{"ui/cinematic-mode?"_kw, Value(true)}}));
  // set() has run only two frames, so the fade is still under way and the outgoing layout is still
  // mounted beside the incoming one.
  EXPECT_EQ(layouts(), 2u) << "both layouts while they cross";
  // Jumps over the whole fade at once; the frames after it let the outgoing layout be removed.
  loop.advance(kLayoutCrossfade);
  frames(2);
  EXPECT_EQ(layouts(), 1u);
  EXPECT_EQ(key("context-panel"), nullptr) << "the cinematic layout has no context panel";
}

// Leaving cinematic mode, both layouts draw their playback panel's frame through the cross-fade.
TEST_F(ScreenTest, BothLayoutsKeepTheirPlaybackFrameWhileTheyCross) {
  canvas.set_root(zorva_session_screen());
  frames(2);
  set(Value::map({{"ui/cinematic-mode?"_kw, Value(true)}}));
  // Finishes the fade into cinematic mode first, so that only the fade back out is looked at
  // below.
  loop.advance(kLayoutCrossfade);
  frames(2);
  // Capturing starts after the setup, so the log check at the end covers only the fade back.
  log::Capture logs;
  set(Value::map({{"ui/cinematic-mode?"_kw, Value(false)}}));
  // Stops about halfway, while both layouts are still in the tree.
  loop.advance(kLayoutCrossfade / 2);
  frames(1);
  std::vector<ui::RenderNode*> panels;
  // Collects each match instead of stopping at the first. The predicate receives const nodes,
  // while find_in below is given a mutable one, hence the cast.
  find([&](const ui::RenderNode& n) {
    if (n.element().key() == "playback-panel"_kw) panels.push_back(const_cast<ui::RenderNode*>(&n));
    return false;
  });
  ASSERT_EQ(panels.size(), 2u) << "one in each layout";
  for (ui::RenderNode* panel : panels) {
    EXPECT_NE(ui::testing::UiHarness::find_in(
                  panel, [](const ui::RenderNode& n) { return n.element().kind_name() == "multi-line-border"_kw; }),
              nullptr);
  }
  // Two panels with the same key are alive at once, which must not be reported as a duplicate
  // global key. The message takes the first captured line, and GoogleTest evaluates it only on
  // failure, when there is one.
  EXPECT_TRUE(logs.lines_starting("[UI] duplicate global key").empty())
      << logs.lines_starting("[UI] duplicate global key")[0];
}

TEST_F(ScreenTest, UnknownStyleAndFillAreNormalisedBeforeThePageIsPainted) {
  canvas.set_root(zorva_session_screen());
  frames(2);
  set(Value::map({{"ui/visual-style"_kw, "bogus"_kw}, {"ui/frame-fill"_kw, "bogus"_kw}}));
  // A style outside the known ones falls back to "fancy", and an unknown fill does not count as
  // slate.
  EXPECT_EQ(app::styles::visual_style::current_style(), "fancy"_kw);
  EXPECT_FALSE(app::styles::visual_style::is_slate());
  set(Value::map({{"ui/visual-style"_kw, "simple"_kw}, {"ui/frame-fill"_kw, "slate"_kw}}));
  EXPECT_EQ(app::styles::visual_style::current_style(), "simple"_kw);
  EXPECT_TRUE(app::styles::visual_style::is_slate());
  // The page is the outermost box; the session view covers it with its backdrop.
  ui::RenderNode* page = kind("decorated-box");
  ASSERT_NE(page, nullptr);
  // The expected colour is read now, under the simple style with the slate fill, so a page still
  // painted from the earlier style would not match it.
  EXPECT_EQ(ui::Decoration::from(page->element().prop("decoration"_kw)).fill,
            QColor::fromRgba(app::styles::visual_style::bg_primary().argb));
}

TEST_F(ScreenTest, TheFrameReleasesItsWatchesWhenItLeaves) {
  // Subscribes with the frame's own scope, key and default, so it gets the very cell the frame
  // uses and not a separate one. Looking it up adds no watch, which is why the count can be 0
  // after the frame has gone.
  auto fill_cell = [] {
    // The binding ends when the lambda returns, so the scope does not leak into the rest of the
    // test.
    async::Binding<Value> scope(app::state::connection::subscription_scope,
                                Value::keyword("app.main/session-screen-root"));
    return app::state::queries::subscribe_to_ui_value("ui/frame-fill"_kw, "glass"_kw, "session-screen-frame-fill"_kw);
  };
  set(Value::map({{"ui/authenticated?"_kw, Value(true)}}));
  canvas.set_root(routing());
  frames(2);
  EXPECT_EQ(fill_cell()->watch_count(), 1u);
  set(Value::map({{"ui/fullscreen-view"_kw, "scene-builder"_kw}}));
  // The scene builder replaces the session frame, and the frame must drop its watch on leaving, or
  // each visit would add another one.
  EXPECT_EQ(fill_cell()->watch_count(), 0u);
  set(Value::map({{"ui/fullscreen-view"_kw, Value()}}));
  EXPECT_EQ(fill_cell()->watch_count(), 1u) << "coming back subscribes again";
}

// The screens' tooltips show in the overlay after the hover delay and go when the pointer leaves.
TEST_F(ScreenTest, TooltipsShowOverEveryScreenOnHover) {
  struct Case {
    Value view;
    const char* tip;
  };
  set(Value::map({{"ui/authenticated?"_kw, Value(true)}}));
  canvas.set_root(routing());
  // One tooltip is tried on the session screen and one on the scene builder, within the same
  // mounted routing.
  for (const Case& c : {Case{Value(), "Open session history"}, Case{"scene-builder"_kw, "Close scene builder"}}) {
    set(Value::map({{"ui/fullscreen-view"_kw, c.view}}));
    frames(30);
    // The tip counts as shown only when a text node carries its words. The anchor holds the same
    // words as a property of a "tooltip" node, so it does not match before the hover.
    auto shown_text = [&] {
      return find([&](const ui::RenderNode& n) {
        return n.element().kind_name() == "text"_kw && n.element().prop("text"_kw) == Value(c.tip);
      });
    };
    ui::RenderNode* anchor = find([&](const ui::RenderNode& n) {
      return n.element().kind_name() == "tooltip"_kw && n.element().prop("text"_kw) == Value(c.tip);
    });
    ASSERT_NE(anchor, nullptr) << c.tip;
    ASSERT_EQ(shown_text(), nullptr) << c.tip;
    const QPointF over = ui::testing::UiHarness::rect(anchor).center();
    // Sends the move straight to the canvas with no button held, so hovering cannot press the
    // control underneath. The real pointer is not moved.
    auto move_to = [&](QPointF p) {
      QMouseEvent move(QEvent::MouseMove, p, canvas.mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(&canvas, &move);
    };
    move_to(over);
    frames(40);  // past the hover delay
    ui::RenderNode* tip = shown_text();
    ASSERT_NE(tip, nullptr) << c.tip;
    EXPECT_GT(ui::testing::UiHarness::rect(tip).top(), ui::testing::UiHarness::rect(anchor).top())
        << "below its anchor";
    // One unit away is still inside the anchor, and the tip must neither close nor start its delay
    // again.
    move_to(over + QPointF(1, 1));
    frames(2);
    EXPECT_NE(shown_text(), nullptr) << "a move within the anchor keeps it";
    // A point near the bottom edge of the 1280x800 canvas, away from the anchor.
    move_to(QPointF(640, 790));
    frames(2);
    EXPECT_EQ(shown_text(), nullptr) << c.tip;
  }
}

// A store that keeps things only for this run is told once, at the top of every screen: on the
// sign-in form and after signing in, until dismissed, and not again when its cause comes back.
TEST_F(ScreenTest, AStoreThatKeepsThingsOnlyForThisRunIsToldOnceOnEveryScreen) {
  // Notices outlive the fixture, so they are cleared before and after; otherwise one already told
  // in an earlier test would not be told here.
  reset_notices();
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // A plain file now stands where the settings path needs a directory, so preferences.ini cannot
  // be created and each write to it fails, without relying on file permissions.
  QFile blocker(home.filePath("zorva"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const std::string path = home.filePath("zorva/preferences.ini").toStdString();
  auto preferences = std::make_shared<platform::SettingsPreferences>(path);
  class NoSecretService final : public platform::KeychainJobs {
   public:
    void start(Op, const std::string&, const std::string&, Done done) override {
      // The failure is posted to the loop instead of being reported inside start(), so it arrives
      // only once the test runs frames.
      async::Loop::current().post([done] {
        done(platform::KeychainOutcome{platform::KeychainOutcome::Status::failed, {}, "no Secret Service"});
      });
    }
  };
  auto credentials = std::make_shared<platform::KeychainCredentialStore>(std::make_unique<NoSecretService>());
  install_store_notices(preferences, credentials);
  canvas.set_root(routing());
  set(Value::map({{"ui/authenticated?"_kw, Value(false)}}));
  const auto showing = [&](const char* title) {
    return find([&](const ui::RenderNode& n) {
             return n.element().kind_name() == "text"_kw && n.element().prop("text"_kw) == Value(title);
           }) != nullptr;
  };
  const auto text_holding = [&](const std::string& part) {
    return find([&](const ui::RenderNode& n) {
             const Value t = n.element().prop("text"_kw);
             return n.element().kind_name() == "text"_kw && t.is_string() &&
                    std::string(t.as_string()).find(part) != std::string::npos;
           }) != nullptr;
  };
  // Installing the notices says nothing by itself; a write has to fail first.
  EXPECT_FALSE(showing(kSettingsNotKeptTitle));

  preferences->set_string("zorva.a", "1");
  preferences->set_string("zorva.b", "2");
  frames(2);
  EXPECT_EQ(shown(), "sign-in");
  EXPECT_TRUE(showing(kSettingsNotKeptTitle));
  EXPECT_TRUE(text_holding(path)) << "the notice names the file";
  EXPECT_EQ(notices()->value().count(), 1u) << "two failed writes, one notice";

  (void)credentials->read("token");
  // Lets the posted failure of the read arrive, which queues the sign-in notice behind the
  // settings one.
  frames(2);
  set(Value::map({{"ui/authenticated?"_kw, Value(true)}}));
  EXPECT_EQ(shown(), "session");
  EXPECT_TRUE(showing(kSettingsNotKeptTitle)) << "the oldest first, on the session screen too";
  // Removes the notice at the front, so the next in the queue takes its place.
  dismiss_notice();
  frames(2);
  EXPECT_FALSE(showing(kSettingsNotKeptTitle));
  EXPECT_TRUE(showing(kSignInNotKeptTitle));
  dismiss_notice();
  // This write fails like the earlier ones, but its notice has already been told and dismissed, so
  // it must not return.
  preferences->set_string("zorva.c", "3");
  frames(2);
  EXPECT_FALSE(showing(kSettingsNotKeptTitle));
  EXPECT_FALSE(showing(kSignInNotKeptTitle));
  // The value can still be read back during this run even though it never reached the file.
  EXPECT_EQ(preferences->get_string("zorva.c"), "3");
  reset_notices();
}

// One account's history message is not shown to the next.
TEST_F(ScreenTest, ASignOutTakesTheHistoryMessageAway) {
  canvas.set_root(routing());
  set(Value::map({{"ui/authenticated?"_kw, Value(true)}}));
  ui::views::session::show_history_message("Session history exported to ~/Downloads/zorva-session-history.txt.");
  set(Value::map({{"ui/authenticated?"_kw, Value(false)}}));
  // The message is kept outside the screens, where the next account would read it too. The history
  // view was not opened here, so it is the sign-out that empties the message and not the closing
  // of a view.
  EXPECT_EQ(ui::views::session::transcript_history_export_message()->value(), Value(""));
}

}  // namespace screen_test
}  // namespace zorva::shell
