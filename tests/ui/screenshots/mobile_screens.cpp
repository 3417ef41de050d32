// The phone layout at the reference phone size: the playback bar at the foot of a dark-blue page in
// each style, for a user who controls the session and for one who does not; the whole session
// screen in both styles, with the mood list open and with either side panel; the narrow scene
// builder's editor on two of its tabs. The bar and the session screen show the catalog of the
// desktop session view with Calm and Forest chosen and audio ready, their pictures drawn.
#include <utility>

#include "app/action/transactions_ui.h"
#include "app/audio/playback.h"
#include "app/data/data_structures/db/snapshot.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "core/fn.h"
#include "session_fixture.h"
#include "support/fake_audio.h"
#include "support/ui/screenshot_registry.h"
#include "ui/components/general_mobile.h"
#include "ui/composites/context_option_images.h"
#include "ui/composites/context_option_images_internal.h"
#include "ui/features/session_context_mobile.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/views/context_option_values.h"
#include "ui/views/mobile_playback_panel.h"
#include "ui/views/mobile_session_layout.h"
#include "ui/views/mobile_session_view.h"
#include "ui/views/scene_builder_editor.h"
#include "ui/views/scene_builder_main_content.h"
#include "ui/views/scene_builder_triggers.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
namespace visual_style = app::styles::visual_style;

// Fills the application's state store with fixtures and draws the phone views from it at one phone
// size. store_with() comes first in each builder, because the catalog, session and interface
// values added afterwards go into the store it initialises. mobile_panel() reads the catalog back
// and assembles the playback bar's input itself, whereas phone_screen() stores a session and lets
// the whole view find it. narrow_builder() passes its scene directly as props. Open panels and the
// trigger being edited live in global cells, which the builders assign before they build the view.
void store_with(const char* style) {
  app::state::connection::init(app::state::db::default_conn_config());
  // Connects the style lookup to the store's interface values, so that the :ui/visual-style
  // written in the next statement can reach the views.
  visual_style::ui_value_reader_slot().install(app::state::queries::ui_value);
  app::state::connection::app_transact(Value::vector({Value::map({{"db/id"_kw, app::state::db::ui_ref()},
                                                                  {"ui/visual-style"_kw, Value::keyword(style)},
                                                                  {"ui/frame-border-color"_kw, "gold"_kw},
                                                                  {"ui/music-volume"_kw, 70.0},
                                                                  {"ui/ambience-volume"_kw, 35.0}})}));
  for (const char* channel : {"music", "ambience"})
    app::audio::channels::set_runtime_output_volume(Value::keyword(channel), Value());
}

// The store and the catalog must be in place before the subscriptions below are read, since their
// values are taken at once. can_control goes to two places, the tiles' "enabled?" and the
// authority's "can-control?", so the member's picture has both switched off.
Element mobile_panel(const char* style, bool can_control) {
  store_with(style);
  add_ready_catalog();
  // Arguments arrive by position: the panel calls this with the scale alone, and calls the
  // selectors function further down with the width and then the scale.
  const Value menu = make_fn("menu", [](std::span<const Value> a) {
    return components::general::mobile_menu_button(Value::map({{"scale"_kw, a[0]}})).value();
  });
  // The tiles of the catalog's chosen mood and location, and of no scene.
  namespace queries = app::state::queries;
  // These are plain values read once, not live subscriptions. The same two lists supply the tiles
  // and the lookup of the selected index, so an index always refers to the list that is shown.
  const Value moods = queries::subscribe_to_catalog_moods(views::session::default_moods())->value();
  const Value locations = queries::subscribe_to_catalog_locations(views::session::default_locations())->value();
  const Value tiles =
      Value::map({{"moods"_kw, moods},
                  {"locations"_kw, locations},
                  {"scenes"_kw, Value::vector({"No Scene"})},
                  {"selected-mood"_kw,
                   views::session::option_index(moods, Value(), queries::subscribe_to_selected_mood()->value())},
                  {"selected-location"_kw, views::session::option_index(
                                               locations, Value(), queries::subscribe_to_selected_location()->value())},
                  {"selected-scene"_kw, std::int64_t{0}},
                  {"enabled?"_kw, can_control}});
  // The tiles map is captured by value because the function is called after this scope's locals
  // may be gone. Each call adds its width and scale to a new map, so nothing carries over from one
  // call to the next.
  const Value selectors = make_fn("selectors", [tiles](std::span<const Value> a) {
    return features::session_context::mobile_context_selection_dropdown_buttons(
               tiles.assoc("width"_kw, a[0]).assoc("scale"_kw, a[1]))
        .value();
  });
  // The colour is written as 0xAARRGGBB. With full alpha it exceeds a signed 32-bit integer, so it
  // is widened to 64 bits and stays the positive number 4280562762.
  const Value input =
      Value::map({{"menu-control"_kw, menu},
                  {"selection-controls"_kw, selectors},
                  {"playback-visual"_kw, Value::map({{"base-color"_kw, static_cast<std::int64_t>(0xFF24344A)}})},
                  {"authority"_kw, Value::map({{"can-control?"_kw, can_control}})}});
  return colored_box(QColor(0x1c, 0x2a, 0x3c),
                     align(Alignment{0, 1}, views::session::mobile_playback_control_panel(input)));
}

// About 914.3 × 411.4, a 20:9 screen lying on its side. The .0 matters: 6400 / 7 in whole numbers
// would give 914 and lose the fraction.
const QSizeF kPhone{6400.0 / 7, 2880.0 / 7};
// The builder is a lambda, so the store is set up when the screen is built and each screen gets
// its own style. It keeps the bare style pointer, which is fine for the string literals passed
// below; a temporary string's c_str() would dangle.
ScreenEntry panel(const char* name, const char* style, bool can_control) {
  return once_pictures_drawn(
      name, kPhone, [style, can_control] { return mobile_panel(style, can_control); }, 20);
}

const RegisterScreen kPanelFancy(panel("mobile_playback_panel_fancy", "fancy", true));
const RegisterScreen kPanelSimple(panel("mobile_playback_panel_simple", "simple", true));
const RegisterScreen kPanelMember(panel("mobile_playback_panel_member", "fancy", false));

// --- the phone session screen ---------------------------------------------------------------------

const Value kHostAuthority = Value::map({{"host?"_kw, true}, {"can-control?"_kw, true}});

// The ids tie the fixture together: host "u1" is the user of membership "m1", and "m1" is the
// speaker of the transcript. phone_screen() makes "u1" the current user, so the picture shows the
// host's own view.
constexpr const char* kPhoneSession =
    "{:session/id \"s1\" :session/host \"u1\""
    " :session/members [{:session-membership/id \"m1\" :session-membership/user {:user/id \"u1\"} "
    ":session-membership/display-name \"Mara\"}]"
    " :session/transcripts"
    " [{:session-transcript/id \"t1\" :session-transcript/text \"The fog lifts as the ship reaches the harbour.\""
    "   :session-transcript/started-at #inst \"2024-01-01T00:00:01Z\" :session-transcript/final? true "
    ":session-transcript/speaker-member \"m1\"}]}";

// The steps build on each other: the store, then the session, then the ids that make it current,
// then the catalog for that session, then the panel cells, and last the view that reads them all.
Element phone_screen(const char* style, views::session::MobilePanelCells cells) {
  // The static reference is bound on the first call only, so later phone screens reuse the same
  // runtime. The cast to void just quiets the unused-variable warning.
  static auto& runtime = kept_input_runtime();  // the listen control reads it
  (void)runtime;
  store_with(style);
  app::state::connection::app_transact(
      data_structures::db::snapshot::session_wire_to_upsert_tx(edn::read(kPhoneSession)),
      edn::read("{:resolve-existing-refs? true}"));
  // Both ids must be those in kPhoneSession, and the catalog call that follows names the same
  // session; a different id here would leave the view without its current session.
  app::state::transactions::set_ui_many(edn::read("{:ui/current-user-id \"u1\" :ui/current-session-id \"s1\"}"));
  add_ready_catalog("s1");
  // The cells are global and outlive a screen. Assigning them on each build keeps a panel opened
  // by one screen from showing up in the next.
  views::session::mobile_panel_cells() = std::move(cells);
  return views::session::mobile_session_view(kHostAuthority);
}

// Ready a few polls after the mood list's pictures are, so that the column has been built with them.
bool mood_pictures_ready() {
  static int polls_since_ready = 0;
  const bool ready = composites::general::is_context_option_images_ready(
      app::state::queries::subscribe_to_catalog_moods(views::session::default_moods())->value());
  // A single poll that is not ready sets the count back to zero, so the ready polls must be
  // consecutive. With "> 5" the sixth one in a row is the first to return true.
  polls_since_ready = ready ? polls_since_ready + 1 : 0;
  return polls_since_ready > 5;
}

// The cells are captured by value and copied again into phone_screen(), which moves from its own
// copy. The lambda's cells stay intact, so it can be called more than once.
ScreenEntry phone(const char* name, const char* style, views::session::MobilePanelCells cells) {
  return once_pictures_drawn(
      name, kPhone, [style, cells] { return phone_screen(style, cells); }, 30);
}

const RegisterScreen kPhoneFancy(phone("mobile_session_fancy", "fancy", {}));
const RegisterScreen kPhoneSimple(phone("mobile_session_simple", "simple", {}));
// Registered directly instead of through phone(), because it needs its own preparation and waits
// for mood_pictures_ready. The manifest and the fresh image cells have to be in place before
// phone_screen() builds the view.
const RegisterScreen kPhoneMoodList(
    "mobile_session_mood_list", kPhone,
    [] {
      // The list opens once its pictures are prepared; with no pictures listed that is at once (the
      // tiles still draw theirs).
      composites::general::asset_manifest_slot().install([] { return std::vector<QString>{}; });
      // Drops whatever picture preparation an earlier screen left in the global cells, so the list
      // is prepared against the empty manifest just installed.
      composites::general::internal::cells() = composites::general::internal::OptionImageCells{};
      return phone_screen("fancy", {"mood"_kw, false, false});
    },
    mood_pictures_ready);
// The cells are, in order, the open selection list, the settings panel and the session panel. A
// nil first cell means no list is open, and the two screens here differ in which flag is true.
const RegisterScreen kPhoneSessionPanel(phone("mobile_session_session_panel", "fancy", {Value(), false, true}));
const RegisterScreen kPhoneSettingsPanel(phone("mobile_session_settings_panel", "simple", {Value(), true, false}));

// --- the narrow scene builder -----------------------------------------------------------------------

Element narrow_builder(const Value& tab) {
  // The entry cells describe trigger "b" while it is being edited, so its id and phrase match the
  // second trigger of the scene below, and "s2" matches the "selected-scene-id" prop.
  store_with("fancy");
  views::scene_builder::trigger_entry() = views::scene_builder::TriggerEntryCells{
      Value("smugglers"), true, edn::read(R"({:scene-trigger/id "b" :scene-trigger/phrase "smugglers"})"), Value("s2")};
  const Value scene =
      edn::read(R"({:scene/id "scene-builder-ui" :scene/name "Moonlit Harbor" :scene/moods ["Calm" "Eerie"]
      :scene/locations ["Ocean"] :scene/description "Fog rolls over the docks while the lanterns sway."
      :scene/triggers [{:scene-trigger/id "a" :scene-trigger/phrase "ship's bell"}
                       {:scene-trigger/id "b" :scene-trigger/phrase "smugglers" :scene-trigger/mood "Eerie"}]})");
  // The tab list and the tab index further down are both computed with true. The flag must be the
  // same in both places, or the index could point into a different list.
  const Value tabs = views::scene_builder::content_tabs(Value(true));
  return colored_box(
      QColor(0x0D, 0x10, 0x15),
      padding(Insets::all(8),
              views::scene_builder::scene_editor_pane(Value::map(
                  {{"ui-scene"_kw, scene},
                   {"selected-scene-id"_kw, "s2"},
                   {"scene-builder-tab"_kw, "custom"_kw},
                   {"editor-enabled?"_kw, true},
                   {"mobile?"_kw, true},
                   {"content-tabs"_kw, tabs},
                   {"active-content-tab"_kw, tab},
                   {"active-content-tab-index"_kw, views::scene_builder::content_tab_index(tab, Value(true))},
                   {"all-moods"_kw, edn::read(R"(["Calm" "Casual" "Eerie" "Tense"])")},
                   {"all-locations"_kw, edn::read(R"(["Ocean" "Forest" "Tavern"])")}}))));
}

const RegisterScreen kNarrowMoods(
    "mobile_scene_builder_moods", kPhone, [] { return narrow_builder("moods-locations"_kw); }, 2, true);
const RegisterScreen kNarrowDescription(
    "mobile_scene_builder_description", kPhone, [] { return narrow_builder("description"_kw); }, 2, true);
const RegisterScreen kNarrowTriggers(
    "mobile_scene_builder_triggers", kPhone, [] { return narrow_builder("triggers"_kw); }, 2, true);

}  // namespace
}  // namespace zorva::ui::testing
