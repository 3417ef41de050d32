// What the root screen's tests share: the routing in a window on the fake clock over the store,
// its services and system UI recorded, and ways to find what it shows.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <functional>
#include <string>
#include <vector>

#include "app/action/transactions_ui.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "core/edn.h"
#include "core/qtloop/qt_loop.h"
#include "shell/screen.h"
#include "support/fake_audio.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"

namespace zorva::shell::testing {

using namespace literals;

// GoogleTest builds a new fixture for each test, so the store, the canvas and the recorded calls
// start over each time. A test mounts the root element it wants, changes UI values through set(),
// then looks at the tree with find(), key(), kind() or shown(). Members are built in the order
// written, so the application exists before the loop and the canvas.
struct ScreenTest : ::testing::Test {
  QApplication& app = ui::testing::offscreen_app();
  async::QtLoop loop{async::QtLoop::Time::fake};
  ui::Canvas canvas;
  // The session view's listen control and prompts read the process's input runtime.
  zorva::testing::FakeInputRuntime input_runtime;
  // Declared ahead of the two slot scopes because their callbacks append here; destruction runs in
  // reverse, so the scopes end before the vector does.
  std::vector<std::string> calls;
  SlotScope<RootServices> services{
      root_services_slot(), RootServices{[this] { calls.push_back("auth"); }, [this] { calls.push_back("playback"); },
                                         [this] { calls.push_back("lifecycle"); }}};
  SlotScope<SystemUi> system_ui{system_ui_slot(),
                                SystemUi{[this](const Value& p) { calls.push_back("orientation " + edn::print(p)); },
                                         [this] { calls.push_back("hide chrome"); }}};

  // The orientation policy outlives a fixture, so it is reset here; a request remembered from an
  // earlier test could otherwise hide this test's first one.
  ScreenTest() {
    app::state::connection::init(app::state::db::default_conn_config());
    reset_orientation_policy_for_testing();
    canvas.resize(1280, 800);
    canvas.show();
  }

  // Pending Qt events are delivered before the fake clock moves, one frame interval a turn. No
  // real time is waited for.
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      QCoreApplication::processEvents();
      loop.advance(ui::Surface::kFrameInterval);
    }
  }
  // The two frames let the tree catch up, so a caller can check the result straight away.
  void set(const Value& values) {
    app::state::transactions::set_ui_many(values);
    frames(2);
  }
  // Returning false from `match` keeps the search going over the whole tree, which tests use to
  // count or collect nodes.
  ui::RenderNode* find(const std::function<bool(const ui::RenderNode&)>& match) {
    return ui::testing::UiHarness::find_in(canvas.surface().root_node(), match);
  }
  ui::RenderNode* key(const char* name) {
    const Value k = Value::keyword(name);
    return find([&](const ui::RenderNode& n) { return n.element().key() == k; });
  }
  ui::RenderNode* kind(const char* name) {
    const Value k = Value::keyword(name);
    return find([&](const ui::RenderNode& n) { return n.element().kind_name() == k; });
  }
  // Which of the five screens is showing.
  std::string shown() {
    // Screens found together are joined, as in "session+scene-builder", so comparing with a single
    // name also fails when a second screen is still mounted. Nothing found gives "".
    std::vector<std::string> found;
    if (kind("loading-logo-progress")) found.push_back("loader");
    if (key("login-form")) found.push_back("sign-in");
    if (key("ui.views.session/session") || key("ui.views.session/transcript-history-screen"))
      found.push_back("session");
    if (key("ui.views.scene-builder/scene-builder")) found.push_back("scene-builder");
    if (find([](const ui::RenderNode& n) {
          return n.element().kind_name() == "text"_kw && n.element().prop("text"_kw) == Value("Load report");
        }))
      found.push_back("admin-metrics");
    std::string out;
    for (const auto& f : found) out += (out.empty() ? "" : "+") + f;
    return out;
  }
};

}  // namespace zorva::shell::testing
