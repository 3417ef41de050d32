// Start-up to the first drawn frame of the sign-in form (aim: under 250 ms): the whole start-up
// (store, saved settings from an empty preferences store, the root view, the sign-in restore
// finding nobody remembered) on the real clock in an offscreen window, timed from the call of
// the entry until a frame with the form has been drawn. The first run in a process (fonts, first
// text layouts, the first paint) and later runs (a fresh store and window each time). There is
// no peer doing the same work.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <memory>

#include "app/action/sign_in_flow.h"
#include "app/api/auth/firebase.h"
#include "app/api/auth/firebase_rest.h"
#include "app/session/lifecycle.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/preferences.h"
#include "core/qtloop/qt_loop.h"
#include "platform/credential_store.h"
#include "platform/preferences.h"
#include "shell/init.h"
#include "shell/login.h"
#include "shell/screen.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/render_node.h"

namespace {

using namespace zorva;
using namespace zorva::literals;
using Clock = std::chrono::steady_clock;

QApplication& app() {
  static QApplication* made = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "app_entry_bench";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *made;
}

bool has_key(ui::RenderNode* n, const Value& key) {
  if (n == nullptr) return false;
  if (n->element().key() == key) return true;
  for (std::size_t i = 0; i < n->child_count(); ++i)
    if (has_key(&n->child(i), key)) return true;
  return false;
}

// One start-up in a fresh window over a fresh store; the seconds from the entry to the first
// frame showing the form, or a negative number when it never showed.
double one_start(bool first) {
  async::QtLoop loop;
  auto prefs = std::make_shared<platform::MemoryPreferences>();
  auto credentials = std::make_shared<platform::MemoryCredentialStore>();
  SlotScope<std::shared_ptr<platform::Preferences>> settings(app::state::preferences::store_slot(), prefs);
  SlotScope<api::auth::firebase_rest::Stores> stores(api::auth::firebase_rest::stores_slot(), {prefs, credentials});
  api::auth::firebase::install(prefs, credentials);
  app::auth::reset_for_testing();
  app::session::lifecycle::reset_for_testing();
  shell::reset_orientation_policy_for_testing();
  shell::clear_login_fields();
  // The first start-up makes the store; later ones find a fresh one made before the clock starts.
  if (!first) app::state::connection::init(app::state::db::default_conn_config());
  ui::Canvas canvas;
  canvas.resize(1280, 720);
  canvas.show();
  SlotScope<shell::Binding> binding(
      shell::binding_slot(), shell::Binding{[] {}, [&canvas](ui::Element root) { canvas.set_root(std::move(root)); }});

  const Clock::time_point start = Clock::now();
  const async::Future<void> started = shell::main();
  const bool shown =
      loop.pump_until([&] { return has_key(canvas.surface().root_node(), "login-form"_kw); }, std::chrono::seconds(10));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  loop.pump_until([&] { return started.is_ready(); }, std::chrono::seconds(10));
  canvas.set_root(ui::Element());
  return shown ? seconds : -1;
}

void run(benchmark::State& state, bool first) {
  app();
  for (auto _ : state) {
    const double seconds = one_start(first);
    first = false;
    if (seconds < 0) {
      state.SkipWithError("the sign-in form was never drawn");
      return;
    }
    state.SetIterationTime(seconds);
  }
}

void BM_EntryToSignInFrame_FirstInProcess(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_EntryToSignInFrame_FirstInProcess)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EntryToSignInFrame(benchmark::State& state) {
  // A start-up before the timed ones: the process's first costs are the other benchmark's.
  app();
  if (one_start(false) < 0) state.SkipWithError("the sign-in form was never drawn");
  run(state, false);
}
BENCHMARK(BM_EntryToSignInFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
