// What the choosers' tests against the development backend share: a signed-in host of a session
// that starts Calm at the tavern, a small catalog, a canvas on the fake clock, and the tiles and
// pills on screen with whether each takes presses and shows itself busy.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/action/choice_errors.h"
#include "app/action/transactions.h"
#include "app/action/transactions_sign_out.h"
#include "app/session/lifecycle.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_pending_context.h"
#include "app/state/queries_scenes.h"
#include "app/state/queries_session.h"
#include "app/sync/sync_queue.h"
#include "app/sync/sync_queue_internal.h"
#include "core/edn.h"
#include "devbackend/proposals.h"
#include "support/dev_backend_fixture.h"
#include "support/fake_playback.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/features/prompted_changes.h"
#include "ui/features/session.h"
#include "ui/features/session_context_choosers.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/surface.h"

namespace zorva::ui::features::session_context::testing {

using namespace literals;
namespace conn = app::state::connection;
namespace queries = app::state::queries;
namespace tx = app::state::transactions;
namespace prompted = prompted_changes;

constexpr std::string_view kSetContext = "/v1/session/set-context";
constexpr std::string_view kAccept = "/v1/session/accept-pending-context-changes";
constexpr std::string_view kReject = "/v1/session/reject-pending-context-changes";

// One pressable thing on screen: a tile (its ink well) or a pill (its button semantics).
struct Control {
  std::string label;
  bool pressable, busy;
  RenderNode* node;
};

class ContextChoosersBackendTest : public zorva::testing::DevBackendTest {
 protected:
  void SetUp() override {
    ui::testing::offscreen_app();
    DevBackendTest::SetUp();
    conn::init(app::state::db::default_conn_config());
    app::sync::reconcile::reset_for_testing();
    prompted::selection() = prompted::Selection{};
    app::action::choice_errors::clear_all();
    sign_in(user_);
    tx::publish_signed_in(user_.user_id, user_.email);
    backend().sessions().set_session_intents(true);
    playback_ = std::make_unique<zorva::testing::FakePlayback>();
    canvas_ = std::make_unique<Canvas>();
    canvas_->resize(900, 900);
    canvas_->show();
    router_ = std::make_unique<PointerRouter>(canvas_->surface());
    // The catalog's moods and a preset scene; the hosted session starts Calm at the tavern.
    conn::app_transact(edn::read(R"([
      {:context-value/id "mood/calm" :context-value/type :mood :context-value/value "Calm"}
      {:context-value/id "mood/fighting" :context-value/type :mood :context-value/value "Fighting"}
      {:context-value/id "mood/tense" :context-value/type :mood :context-value/value "Tense"}
      {:context-value/id "location/tavern" :context-value/type :location :context-value/value "Tavern"}
      {:context-value/id "location/vault" :context-value/type :location :context-value/value "Vault"}
      {:catalog-metadata/id "asset-catalog"
       :catalog-metadata/context-values [[:context-value/id "mood/calm"] [:context-value/id "mood/fighting"]
                                         [:context-value/id "mood/tense"] [:context-value/id "location/tavern"]
                                         [:context-value/id "location/vault"]]}
      {:user/id "zorva"}
      {:scene/id "p-crypt" :scene/name "Crypt" :scene/creator [:user/id "zorva"]}])"));
    session_id_ = backend().sessions().host_session(user_, "Den");
    app::sync::reconcile::apply_session_placed(backend().sessions().snapshot(session_id_));
    ASSERT_EQ(queries::current_session_id(), Value(session_id_));
    backend().clear_requests();
  }
  void TearDown() override {
    canvas_->set_root(Element());
    router_.reset();
    canvas_.reset();
    playback_.reset();
    prompted::selection() = prompted::Selection{};
    app::sync::reconcile::reset_for_testing();
    DevBackendTest::TearDown();
  }

  // Shows `e` once `controls` tiles or pills are drawn (option pictures prepare first).
  void show(Element e, std::size_t controls) {
    canvas_->set_root(align(Alignment::top_left(), sized_box(900, 900, std::move(e))));
    pump_until([&] {
      frames(1);
      return this->controls().size() >= controls;
    });
    frames(2);
  }
  // Frames on the fake clock alone: no socket is served meanwhile.
  void frames(int n) {
    for (int i = 0; i < n; ++i) loop().advance(Surface::kFrameInterval);
  }
  void tap(const Control& c) {
    const QPointF p = c.node->window_rect().center();
    router_->press(p);
    router_->release(p);
  }
  // Until the backend has the request and the client has settled on its reply.
  void until_answered(std::string_view path) {
    pump_until([&] { return !backend().requests_to(path).empty(); });
    pump_until([&] { return queries::ui_value("ui/loading-action"_kw, Value()).is_nil(); });
    settle();
    frames(4);
  }
  // The session sync the backend pushed last, as the session stream would hand it on.
  void deliver_session_sync() {
    app::sync::reconcile::apply_session_sync(
        Value::map({{"session-snapshot"_kw, backend().sessions().snapshot(session_id_)}}));
    frames(4);
  }

  std::vector<Control> controls() const {
    std::vector<Control> out;
    std::function<void(RenderNode&)> walk = [&](RenderNode& n) {
      const Value kind = n.element().kind_name();
      if (kind == "ink-well"_kw && n.element().prop("shape"_kw).is_nil()) {
        // A tile: its label is the text below it, its busy trace a painter under its loader.
        std::string label;
        std::function<void(RenderNode&)> texts = [&](RenderNode& t) {
          if (t.element().kind_name() == "text"_kw) label = std::string(t.element().prop("text"_kw).as_string());
          for (std::size_t i = 0; i < t.child_count(); ++i) texts(t.child(i));
        };
        texts(n);
        if (!label.empty()) out.push_back({label, !n.element().prop("on-tap"_kw).is_nil(), busy(n), &n});
      }
      for (std::size_t i = 0; i < n.child_count(); ++i) walk(n.child(i));
    };
    if (RenderNode* r = canvas_->surface().root_node()) walk(*r);
    return out;
  }
  static bool busy(RenderNode& n) {
    RenderNode* loader = &n;
    while (loader != nullptr && loader->element().kind_name() != "border-trace-loader"_kw) loader = loader->parent();
    if (loader == nullptr) return false;
    bool found = false;
    std::function<void(RenderNode&)> walk = [&](RenderNode& m) {
      found = found || m.element().kind_name() == "custom-paint"_kw;
      for (std::size_t i = 0; i < m.child_count(); ++i) walk(m.child(i));
    };
    walk(*loader);
    return found;
  }
  Control control(const std::string& label) const {
    for (const Control& c : controls())
      if (c.label == label) return c;
    ADD_FAILURE() << "no control " << label;
    return {label, false, false, canvas_->surface().root_node()};
  }
  // Whether a text node on screen says `text`.
  bool shown(const std::string& text) const {
    bool found = false;
    std::function<void(RenderNode&)> walk = [&](RenderNode& n) {
      found = found || (n.element().kind_name() == "text"_kw && n.element().prop("text"_kw) == Value(text));
      for (std::size_t i = 0; i < n.child_count(); ++i) walk(n.child(i));
    };
    if (RenderNode* r = canvas_->surface().root_node()) walk(*r);
    return found;
  }
  // A press on `label` that the backend never answers reaches the client's limit.
  void press_unanswered(const std::string& label) {
    backend().clear_requests();
    backend().queue_reply(std::string(kSetContext), devbackend::Reply::never());
    tap(control(label));
    pump_until([&] { return !backend().requests_to(kSetContext).empty(); });
    loop().advance(std::chrono::seconds(16));
    pump_until([&] { return queries::ui_value("ui/loading-action"_kw, Value()).is_nil(); });
    frames(4);
  }
  Value sent(std::string_view path) {
    const auto requests = backend().requests_to(path);
    return requests.empty() ? Value() : requests.back().parsed_body;
  }
  Value backend_context(const char* attr) {
    return backend().sessions().snapshot(session_id_).get(Value::keyword(attr));
  }

  std::string session_id_;
  std::unique_ptr<zorva::testing::FakePlayback> playback_;
  std::unique_ptr<Canvas> canvas_;
  std::unique_ptr<PointerRouter> router_;
};

}  // namespace zorva::ui::features::session_context::testing
