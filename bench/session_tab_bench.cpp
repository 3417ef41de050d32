// The Session tab at its busiest: a first frame (build, layout, paint) of the open session with 60
// members and 10 join requests while the store holds 200 listed sessions (aim: well under 16 ms),
// the same for the closed session listing the 200 sessions (built as far as they are in view), and
// the frame after the room-code box's hover changes (aim: under half of the first). Process CPU
// time, since Qt's raster engine hands fills to its own threads. Compiled into ui_bench.
#include <benchmark/benchmark.h>

#include <string>

#include "app/action/transactions_ui.h"
#include "app/data/data_structures/db/snapshot.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "support/ui/ui_harness.h"
#include "ui/features/session_context_session_tab.h"
#include "ui/features/session_context_session_tab_state.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/surface.h"

namespace {

using namespace zorva;
using namespace zorva::literals;
using ui::testing::UiHarness;
namespace conn = app::state::connection;
namespace sc = ui::features::session_context;

constexpr QSizeF kPanel(420, 900);

Value user(int i) {
  return Value::map(
      {{"user/id"_kw, "user-" + std::to_string(i)}, {"user/display-name"_kw, "Player " + std::to_string(i)}});
}

// The store: the user hosts an open session of 60 present members, 10 requests wait, and the
// session list holds 200 sessions, half of them the user's.
void make_store(bool open) {
  conn::init(app::state::db::default_conn_config());
  VectorBuilder members;
  for (int i = 0; i < 60; ++i)
    members.conj(Value::map({{"session-membership/id"_kw, "m-" + std::to_string(i)},
                             {"session-membership/user"_kw, user(i)},
                             {"session-membership/status"_kw, "present"_kw},
                             {"session-membership/display-name"_kw, "Player " + std::to_string(i)}}));
  const Value wire = Value::map({{"session/id"_kw, "s-0"},
                                 {"session/code"_kw, "QXZR"},
                                 {"session/name"_kw, "The long campaign"},
                                 {"session/joinable?"_kw, open},
                                 {"session/version"_kw, 1},
                                 {"session/host"_kw, user(0)},
                                 {"session/members"_kw, std::move(members).build()}});
  conn::app_transact(zorva::data_structures::db::snapshot::session_wire_to_upsert_tx(wire),
                     Value::map({{"resolve-existing-refs?"_kw, true}}));
  VectorBuilder requests, listed;
  for (int i = 0; i < 10; ++i)
    requests.conj(
        Value::map({{"join-request/id"_kw, "jr-" + std::to_string(i)}, {"join-request/user"_kw, user(100 + i)}}));
  for (int i = 0; i < 200; ++i)
    listed.conj(Value::map({{"session/id"_kw, "l-" + std::to_string(i)},
                            {"session/name"_kw, "Listed session " + std::to_string(i)},
                            {"session/location"_kw, i % 2 ? "Forest" : "Tavern"},
                            {"session/host"_kw, i % 2 ? user(0) : user(200 + i)}}));
  app::state::transactions::set_ui_many(Value::map({{"ui/current-user-id"_kw, "user-0"},
                                                    {"ui/current-session-id"_kw, "s-0"},
                                                    {"ui/join-requests"_kw, std::move(requests).build()},
                                                    {"ui/session-list"_kw, std::move(listed).build()},
                                                    {"ui/session-list-status"_kw, "loaded"_kw}}));
  // The list was asked for already: a frame sends nothing.
  sc::reset_tab_cells();
  sc::tab_cells().session_list_requested_for_user_id = Value("user-0");
}

ui::Element tab() {
  return ui::overlay_host(
      ui::sized_box(kPanel.width(), kPanel.height(),
                    sc::in_session_tab(Value::map({{"host?"_kw, true}, {"can-control?"_kw, true}}), false)));
}

void first_frame(benchmark::State& state, bool open) {
  UiHarness h(kPanel);
  make_store(open);
  for (auto _ : state) {
    h.mount(tab());
    state.PauseTiming();
    h.mount(ui::sized_box(1, 1));
    state.ResumeTiming();
  }
}

void BM_SessionTabFirstFrameOpen60Members10Requests(benchmark::State& state) { first_frame(state, true); }
BENCHMARK(BM_SessionTabFirstFrameOpen60Members10Requests)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_SessionTabFirstFrameClosed200Listed(benchmark::State& state) { first_frame(state, false); }
BENCHMARK(BM_SessionTabFirstFrameClosed200Listed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// One frame per iteration, the pointer moving onto and off the room-code box in turn.
void BM_SessionTabFrameAfterRoomCodeHover(benchmark::State& state) {
  UiHarness h(kPanel);
  make_store(true);
  h.mount(tab());
  h.settle();
  ui::PointerRouter router(h.surface());
  bool inside = false;
  for (auto _ : state) {
    inside = !inside;
    router.move(inside ? QPointF(200, 90) : QPointF(200, 600), false);
    h.step();
  }
  state.counters["hovered"] = sc::tab_cells().invite_code_hovered ? 1 : 0;
}
BENCHMARK(BM_SessionTabFrameAfterRoomCodeHover)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
