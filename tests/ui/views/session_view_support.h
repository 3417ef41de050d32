// What the session view's tests share: the store with a current session "s1" hosted by "u1", the
// process's input runtime faked, and the view or one of its parts mounted offscreen on the fake
// clock with presses through the pointer router.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/action/transactions_ui.h"
#include "app/async/ui.h"
#include "app/data/data_structures/db/snapshot.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "core/fn.h"
#include "support/fake_audio.h"
#include "support/ui/ui_harness.h"
#include "ui/composites/context_option_images_internal.h"
#include "ui/styles/style_test_support.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/gestures.h"
#include "ui/views/session_backdrop.h"

namespace zorva::ui::views::session::testing {

using namespace literals;

// The three authorities differ in which keys they carry, and an absent key stands for a right not
// held. Host and collaborator share can-control?, and the view tests expect the change prompt for
// those two but not for the plain member.
inline Value host_authority() {
  return Value::map({{"host?"_kw, true}, {"can-control?"_kw, true}, {"session-id"_kw, "s1"}});
}
inline Value collaborator_authority() {
  return Value::map({{"collaborative-control?"_kw, true}, {"can-control?"_kw, true}, {"session-id"_kw, "s1"}});
}
inline Value member_authority() { return Value::map({{"session-id"_kw, "s1"}}); }

// A session "s1" whose host is `host`, placed as the current one for user "u1".
inline void place_session(const char* host = "u1") {
  // The membership stays with "u1" whatever host is passed, so place_session("u2") changes the
  // host and leaves the member as it was. The ids of the current user and session are set
  // separately, as SessionView's constructor does through set_ui.
  const std::string wire =
      std::string("{:session/id \"s1\" :session/host \"") + host +
      "\" :session/members [{:session-membership/id \"m1\" :session-membership/user {:user/id \"u1\"}"
      " :session-membership/display-name \"Mara\"}]}";
  app::state::connection::app_transact(data_structures::db::snapshot::session_wire_to_upsert_tx(edn::read(wire)),
                                       edn::read("{:resolve-existing-refs? true}"));
}

struct SessionViewTest : ::testing::Test {
  SessionViewTest() {
    // A fresh connection keeps facts from one test out of the next. The tap suppression and the
    // image cells live outside the store, so they are reset by hand, here and again in the
    // destructor.
    app::state::connection::init(app::state::db::default_conn_config());
    background_tap_suppressed_until().reset();
    composites::general::internal::cells() = composites::general::internal::OptionImageCells{};
  }
  ~SessionViewTest() override {
    background_tap_suppressed_until().reset();
    composites::general::internal::cells() = composites::general::internal::OptionImageCells{};
  }

  void set_ui(const char* edn_map) { app::state::transactions::set_ui_many(edn::read(edn_map)); }
  // The function captures the fixture to write to its log, so it must not be called after the
  // fixture is gone. It ignores its arguments and returns nil.
  Value recorder(std::string what) {
    return make_fn(what, [this, what](std::span<const Value>) {
      log.push_back(what);
      return Value();
    });
  }
  // No clock time passes between press and release, or between two calls; a test that needs a
  // pause advances the loop itself.
  void tap(ui::testing::UiHarness& h, QPointF p) {
    PointerRouter& r = router(h);
    r.press(p);
    r.release(p);
  }
  PointerRouter& router(ui::testing::UiHarness& h) {
    // The router is kept between taps so that two taps on one surface pass through the same
    // router, as a double tap needs. A new harness brings another surface and with it a new
    // router.
    if (!router_ || router_surface_ != &h.surface()) {
      router_ = std::make_unique<PointerRouter>(h.surface());
      router_surface_ = &h.surface();
    }
    return *router_;
  }

  SlotScope<app::styles::visual_style::UiValueReader> reader{app::styles::visual_style::ui_value_reader_slot(),
                                                             app::state::queries::ui_value};
  zorva::testing::FakeInputRuntime runtime;
  std::vector<std::string> log;

 private:
  std::unique_ptr<PointerRouter> router_;
  // Used for comparison alone and never dereferenced, so it does not own or extend the life of the
  // surface.
  const Surface* router_surface_ = nullptr;
};

}  // namespace zorva::ui::views::session::testing
