// The Session tab's fixture: a fresh store, the development backend on loopback signed in as Ada
// (with Bo as a second account), the tab mounted offscreen on the fake clock, and helpers that
// tap its controls and read what it shows and what the backend received.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/action/recording.h"
#include "app/action/session.h"
#include "app/action/transactions_session.h"
#include "app/action/transactions_ui.h"
#include "app/api/transport/http.h"
#include "app/session/lifecycle.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/state/queries_members.h"
#include "app/state/queries_session.h"
#include "app/sync/join_requests.h"
#include "app/sync/sync_queue.h"
#include "app/sync/sync_queue_internal.h"
#include "core/edn.h"
#include "core/fn.h"
#include "devbackend/dev_backend.h"
#include "support/fake_clipboard.h"
#include "support/run_posted.h"
#include "support/ui/backend_screen_fixture.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/features/session_context_session_buttons.h"
#include "ui/features/session_context_session_tab.h"
#include "ui/features/session_context_session_tab_state.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/popup_menu.h"

namespace zorva::ui::features::session_context {

using namespace literals;
using namespace std::chrono_literals;
using devbackend::Reply;
namespace conn = app::state::connection;
namespace tx = app::state::transactions;

inline constexpr std::string_view kList = "/v1/session/list-sessions";

class SessionTabTest : public ui::testing::BackendScreenTest {
 protected:
  SessionTabTest() : BackendScreenTest({420, 900}) {}

  void SetUp() override {
    reset_tab_cells();
    conn::init(app::state::db::default_conn_config());
    app::sync::reconcile::reset_for_testing();
    BackendScreenTest::SetUp();
    sign_in(user);
    backend->add_account(bo);
    tx::publish_signed_in(user.user_id, user.email);
    conn::app_transact(Value::vector({Value::map({{"user/id"_kw, user.user_id}, {"user/display-name"_kw, "Ada"}})}));
  }
  void TearDown() override {
    h.mount(sized_box(1, 1));
    // A request the backend never answers ends at its time limit: a coroutine still waiting on
    // it when the loop goes would keep its exchange and frame alive past the test.
    h.loop().advance(api::transport::http::kRequestTimeout);
    reset_tab_cells();
    app::sync::reconcile::reset_for_testing();
    BackendScreenTest::TearDown();
  }

  // Hosts a session of `host` on the backend and places the signed-in user in it locally.
  std::string place_in(const devbackend::Account& host, bool open) {
    const std::string id = backend->sessions().host_session(host, "Den");
    if (host.user_id != user.user_id) backend->sessions().place(user, id);
    app::sync::reconcile::apply_session_placed(backend->sessions().snapshot(id));
    // A placement in a further session (the arrangement cases) moves the user there too.
    tx::set_ui_value("ui/current-session-id"_kw, Value(id));
    conn::app_transact(Value::vector({Value::map({{"session/id"_kw, id}, {"session/joinable?"_kw, open}})}));
    return id;
  }
  void show(Value authority, bool mobile = false) {
    h.mount(overlay_host(sized_box(mobile ? 320 : 420, 900, in_session_tab(authority, mobile))));
    settle();
  }
  static Value host_authority() { return Value::map({{"host?"_kw, true}, {"can-control?"_kw, true}}); }
  static Value member_authority() { return Value::map({{"host?"_kw, false}, {"can-control?"_kw, false}}); }

  // Lets every request in flight come back, then draws.
  void settle() {
    for (int i = 0; i < 6; ++i) zorva::testing::run_posted(h.loop(), std::chrono::seconds(5));
    h.step(2);
  }
  void until_received(std::string_view path, std::size_t n = 1) {
    ASSERT_TRUE(h.loop().pump_until([&] { return backend->requests_to(path).size() >= n; }, std::chrono::seconds(60)));
    settle();
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const RenderNode* n : h.find_all("text"_kw))
      if (const Value t = n->element().prop("text"_kw); t.is_string()) out.emplace_back(t.as_string());
    return out;
  }
  bool shows(const std::string& t) const {
    const auto all = texts();
    return std::find(all.begin(), all.end(), t) != all.end();
  }
  const RenderNode* text_node(const std::string& t, std::size_t nth = 0) const {
    for (const RenderNode* n : h.find_all("text"_kw))
      if (n->element().prop("text"_kw) == Value(t) && nth-- == 0) return n;
    return nullptr;
  }
  void tap(QPointF p) {
    router.press(p);
    router.release(p);
    h.step();
  }
  void tap_text(const std::string& t, std::size_t nth = 0) {
    const RenderNode* n = text_node(t, nth);
    ASSERT_NE(n, nullptr) << "no text " << t;
    tap(ui::testing::UiHarness::rect(n).center());
  }
  // Taps the first button with this tooltip. The tap draws a new frame, which frees the nodes
  // found before it, so nothing found is touched after the tap.
  void tap_tooltip(const std::string& tip) {
    for (const RenderNode* t : h.find_all("tooltip"_kw))
      if (t->element().prop("text"_kw) == Value(tip)) return tap(ui::testing::UiHarness::rect(t).center());
    ADD_FAILURE() << "no button " << tip;
  }
  std::vector<Value> bodies(std::string_view path) const {
    std::vector<Value> out;
    for (const auto& r : backend->requests_to(path)) out.push_back(r.parsed_body);
    return out;
  }
  static Value ui(const char* attr) { return app::state::queries::ui_value(Value::keyword(attr), "absent"_kw); }

  devbackend::Account bo{"bo@zorva.test", "bopass", "user-bo", false};
};

}  // namespace zorva::ui::features::session_context
