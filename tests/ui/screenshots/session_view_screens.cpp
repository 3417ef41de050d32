// The desktop session view at 1280 × 720 with a hosted session: a song and an image credited, a
// few transcript lines, a catalog of four moods and four locations with one of each set, audio
// ready; in the fancy and the simple style, in cinematic mode, with proposed changes awaiting the
// host, with the Mood, Location and Scene tabs of the context panel open (their pictures decoded),
// and with the history button's tooltip.
#include <functional>

#include "app/action/transactions_ui.h"
#include "app/data/data_structures/db/snapshot.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "session_fixture.h"
#include "shell/session_screen.h"
#include "support/fake_audio.h"
#include "support/ui/screenshot_registry.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"
#include "ui/views/session.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
namespace state = app::state;

constexpr const char* kWire =
    "{:session/id \"s1\" :session/host \"u1\" :session/name \"The Drowned Chapel\""
    " :session/members [{:session-membership/id \"m1\" :session-membership/user {:user/id \"u1\"}"
    "                    :session-membership/display-name \"Mara\" :session-membership/display-color-h 32.0"
    "                    :session-membership/display-color-s 0.8 :session-membership/display-color-v 1.0}"
    "                   {:session-membership/id \"m2\" :session-membership/user {:user/id \"u2\"}"
    "                    :session-membership/display-name \"Tobin\" :session-membership/display-color-h 150.0}]"
    " :session/transcripts"
    " [{:session-transcript/id \"t1\" :session-transcript/text \"The rain hasn't let up since we left the harbour.\""
    "   :session-transcript/started-at #inst \"2024-01-01T00:00:01Z\" :session-transcript/final? true "
    ":session-transcript/speaker-member \"m1\"}"
    "  {:session-transcript/id \"t2\" :session-transcript/text \"Let's find shelter in the old chapel.\""
    "   :session-transcript/started-at #inst \"2024-01-01T00:00:02Z\" :session-transcript/final? true "
    ":session-transcript/speaker-member \"m2\"}]}";

Element view(const char* style, bool cinematic, bool pending, std::int64_t context_tab = 3) {
  static auto& runtime = kept_input_runtime();
  (void)runtime;
  state::connection::init(state::db::default_conn_config());
  app::styles::visual_style::ui_value_reader_slot().install(state::queries::ui_value);
  state::connection::app_transact(edn::read(R"([
    {:asset/id "ballad" :asset/name "Harbour Ballad" :asset/artist "The Bards"}
    {:asset/id "chapel" :asset/name "Chapel" :asset/artist "Ilse Maren"}])"));
  state::connection::app_transact(data_structures::db::snapshot::session_wire_to_upsert_tx(edn::read(kWire)),
                                  edn::read("{:resolve-existing-refs? true}"));
  state::connection::app_transact(edn::read(R"([{:session/id "s1"
      :session-playback/current-song-asset [:asset/id "ballad"]
      :session-playback/current-image-asset [:asset/id "chapel"]}])"));
  add_ready_catalog("s1");
  if (pending)
    state::connection::app_transact(edn::read(R"([{:session/id "s1" :session/pending-context-changes
        {:session-context-pending-changes/id "p1"
         :session-context-pending-changes/created-at #inst "2026-01-02T03:04:05Z"
         :session-context-pending-changes/mood [:context-value/id "mood/tense"]}}])"));
  state::transactions::set_ui_many(Value::map({{"ui/authenticated?"_kw, true},
                                               {"ui/current-user-id"_kw, "u1"},
                                               {"ui/current-session-id"_kw, "s1"},
                                               {"ui/visual-style"_kw, Value::keyword(style)},
                                               {"ui/cinematic-mode?"_kw, cinematic},
                                               {"ui/context-tab"_kw, context_tab}}));
  return shell::zorva_session_screen();
}

// Past the typewriter and the fades of the first frames.
constexpr int kSettled = 240;

// Shot once settled and every picture its frames asked for is drawn.
ScreenEntry settled(const char* name, std::function<Element()> build, std::function<void(Surface&)> act = {}) {
  return once_pictures_drawn(name, {1280, 720}, std::move(build), kSettled, std::move(act));
}

ScreenEntry tab(const char* name, std::int64_t index) {
  return settled(name, [index] { return view("fancy", false, false, index); });
}

// A pointer over the history button, held past the tooltip's delay.
void hover_history_button(Surface& surface) {
  static std::unique_ptr<PointerRouter> router;
  router = std::make_unique<PointerRouter>(surface);
  const RenderNode* anchor = UiHarness::find_in(surface.root_node(), [](const RenderNode& n) {
    return n.element().kind_name() == "tooltip"_kw && n.element().prop("text"_kw) == Value("Open session history");
  });
  if (anchor != nullptr) router->move(UiHarness::rect(anchor).center(), false);
}

const RegisterScreen kFancy(settled("session_view_fancy", [] { return view("fancy", false, false); }));
const RegisterScreen kSimple(settled("session_view_simple", [] { return view("simple", false, false); }));
const RegisterScreen kCinematic(settled("session_view_cinematic", [] { return view("fancy", true, false); }));
const RegisterScreen kPrompted(settled("session_view_prompted", [] { return view("fancy", false, true); }));
const RegisterScreen kMoodTab(tab("session_view_mood_tab", 0));
const RegisterScreen kLocationTab(tab("session_view_location_tab", 1));
const RegisterScreen kSceneTab(tab("session_view_scene_tab", 2));
const RegisterScreen kTooltip(settled(
    "session_view_history_tooltip", [] { return view("fancy", false, false); }, hover_history_button));

}  // namespace
}  // namespace zorva::ui::testing
