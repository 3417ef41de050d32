// The Settings tab over a store with a signed-in administrator in a session: every category
// closed; Customization open in the fancy and in the simple style; the Speech Recognition/Audio
// panel open over two microphones and two outputs; Session Management, Help & Feedback and Admin
// open; and the tab filling a short panel.
#include <memory>

#include "app/action/transactions_ui.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/signals.h"
#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "support/fake_settings_audio.h"
#include "support/ui/screenshot_registry.h"
#include "ui/features/session_context_settings_tab.h"
#include "ui/features/session_context_settings_tab_speech.h"
#include "ui/features/settings_sliders.h"
#include "ui/features/settings_state.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/overlay.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
namespace sc = features::session_context;
namespace settings = features::settings;

// No audio runtimes here: the speech host listens to streams that stay quiet and reads the
// settings' stand-in for the audio layer.
void quiet_output_snapshots() {
  // Allocated once and never deleted, so the stream source outlives each tree that listens to it.
  // Nothing in this function adds an event to it.
  static auto* controller = new async::StreamController<audio::OutputRuntimeSnapshot>();
  // The lambda needs no capture because the controller is static.
  sc::output_snapshots_slot().install([] { return controller->stream(); });
  // A new fake state is installed on each call, so changes made to it under one screen do not
  // reach the next.
  settings::audio_slot().install(std::make_shared<zorva::testing::FakeSettingsAudio::State>());
}

// The common start of the tab screens. It ends by resetting the settings cells, so a builder must
// call it first and choose its category or fill its cells afterwards.
void settings_store(const char* style) {
  // Comes first because the rows and UI values below are written to this connection.
  app::state::connection::init(app::state::db::default_conn_config());
  quiet_output_snapshots();
  app::state::connection::app_transact(
      edn::read("[{:user/id \"u-me\" :user/display-name \"Ada Lovelace\"}"
                " {:db/id \"s\" :session/id \"s-1\" :session-settings/prompt-mood-changes? true "
                ":session-settings/mood-change-sensitivity 0.6}]"));
  // The user and session ids match the two rows written above. The e-mail keeps its surrounding
  // spaces, so the tab receives an untrimmed value.
  app::state::transactions::set_ui_many(Value::map({{"ui/current-user-id"_kw, "u-me"},
                                                    {"ui/current-user-email"_kw, "  ada@zorva.test "},
                                                    {"ui/current-user-admin?"_kw, true},
                                                    {"ui/current-session-id"_kw, "s-1"},
                                                    {"ui/visual-style"_kw, Value::keyword(style)},
                                                    {"ui/frame-gap"_kw, 9.0},
                                                    {"ui/frame-border-color"_kw, "gold"_kw},
                                                    {"ui/frame-glass-opacity"_kw, 24.0}}));
  // Uses the same argument as ui/visual-style above, so the stored choice and the style in force
  // agree.
  app::styles::visual_style::sync(style);
  // Replaces the whole struct with defaults, which drops a category or device list set by an
  // earlier screen.
  settings::cells() = settings::Cells{};
}

// The width and height are those of the tab itself. A registered surface adds 16 of padding on
// each side, so a 400 × 700 tab needs 432 × 732; change the two together.
Element tab(Value props, double width, double height) {
  // Aligning to the top left lets the sized box keep its own size and not be stretched to the
  // surface.
  return overlay_host(colored_box(
      app::styles::qcolor(app::styles::themes::bg_primary),
      padding(Insets::all(16), align(Alignment::top_left(), sized_box(width, height, sc::settings_tab(props))))));
}

// Leaves the cells at their defaults, with no category selected.
Element closed() {
  settings_store("fancy");
  return tab(Value::map(), 400, 700);
}

Element customization(const char* style) {
  settings_store(style);
  settings::cells().selected_category = "customization"_kw;
  return tab(Value::map({{"show-title?"_kw, false}}), 400, 1000);
}

// Fills by hand the cells that hold the device lists, so the panel has its content from the first
// build.
Element speech() {
  settings_store("fancy");
  settings::Cells& c = settings::cells();
  c.selected_category = "speech-recognition"_kw;
  // The same id as ui/current-user-id, so the speech cells count as belonging to the signed-in
  // user.
  c.speech_settings_user_id = Value("u-me");
  c.speech_microphones_initialized = true;
  c.speech_microphone_options = edn::read(
      "[{:selection-id \"input:desk\" :title \"Desk microphone\"} {:selection-id \"input:usb\" :title \"USB "
      "headset\"}]");
  // Must equal a :selection-id from the options above; here it picks "Desk microphone". The output
  // selection below follows the same rule.
  c.speech_selected_microphone = Value("input:desk");
  c.speech_output_options = edn::read(
      "[{:selection-id \"route:default\" :title \"System default\"} {:selection-id \"output:hdmi\" :title \"HDMI "
      "monitor\"}]");
  c.speech_selected_output = Value("route:default");
  return tab(Value::map(), 420, 900);
}

// The same width as the other tabs but only 420 high, which gives fill? a short space to fill.
Element filled() {
  settings_store("fancy");
  settings::cells().selected_category = "account"_kw;
  return tab(Value::map({{"fill?"_kw, true}}), 400, 420);
}

// Passes can-control? through the authority prop, which the other tab builders leave out.
Element opened(const char* category) {
  settings_store("fancy");
  settings::cells().selected_category = Value::keyword(category);
  return tab(Value::map({{"authority"_kw, Value::map({{"can-control?"_kw, true}})}}), 400, 1000);
}

// The microphone sensitivity bar with a live level of 0.1 (-20 dB): the shade covers three fifths.
Element level_bar() {
  // Skips settings_store, since the slider is built alone and gets its threshold as a prop.
  app::state::connection::init(app::state::db::default_conn_config());
  app::styles::visual_style::sync("fancy");
  app::state::signals::set_microphone_input_level(Value(0.1));
  // The threshold of -30 lies below the live level of -20 dB, so the two fall at different points
  // of the bar. Padding of 12 leaves it 336 × 24 of the 360 × 48 surface.
  return colored_box(app::styles::qcolor(app::styles::themes::bg_primary),
                     padding(Insets::all(12), settings::sensitivity_slider(Value::map({{"value"_kw, -30.0}}))));
}

const RegisterScreen kLevel("settings_sensitivity_level", {360, 48}, level_bar, 3);
const RegisterScreen kClosed("settings_tab_closed", {432, 732}, closed, 3);
const RegisterScreen kFancy(
    "settings_tab_customization_fancy", {432, 1032}, [] { return customization("fancy"); }, 3);
const RegisterScreen kSimple(
    "settings_tab_customization_simple", {432, 1032}, [] { return customization("simple"); }, 3);
const RegisterScreen kSpeech("settings_tab_speech", {452, 932}, speech, 3);
const RegisterScreen kSessionManagement(
    "settings_tab_session_management", {432, 1032}, [] { return opened("session-management"); }, 3);
const RegisterScreen kHelp(
    "settings_tab_help_feedback", {432, 1032}, [] { return opened("help-feedback"); }, 3);
const RegisterScreen kAdmin(
    "settings_tab_admin", {432, 1032}, [] { return opened("admin"); }, 3);
const RegisterScreen kFilled("settings_tab_filled", {432, 452}, filled, 3);

}  // namespace
}  // namespace zorva::ui::testing
