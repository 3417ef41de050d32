/*
 * Builds the property maps that the settings sections are made from: values to show, with the
 * callbacks that act on them. Callbacks that change local state capture the rebuild callback,
 * while those that need nothing from the build are made once and reused. A session setting takes
 * one path: the old message is cleared, the transaction starts, and a refusal puts its text into
 * the settings cells, from where the next build hands it to the section. The stored microphone
 * readiness is turned back into a snapshot and completed from the running audio.
 */
#include "ui/features/session_context_settings_tab_props.h"

#include <utility>

#include "app/action/session.h"
#include "app/action/transactions_devices.h"
#include "app/action/transactions_settings.h"
#include "app/action/transactions_ui.h"
#include "app/data/data_structures/customization.h"
#include "app/state/queries.h"
#include "app/state/queries_playback.h"
#include "core/fn.h"
#include "core/text.h"
#include "ui/features/session_prompts.h"
#include "ui/features/settings_account.h"
#include "ui/features/settings_categories.h"
#include "ui/features/settings_indicators.h"
#include "ui/features/settings_selection.h"
#include "ui/features/settings_speech_actions.h"
#include "ui/views/asr_load_test.h"

namespace zorva::ui::features::session_context {
namespace {

using namespace literals;
namespace queries = app::state::queries;
namespace tx = app::state::transactions;
using settings::Rebuild;

Value arg0(std::span<const Value> args) { return args.empty() ? Value() : args[0]; }

// A callback of no arguments.
Value call0(const char* name, std::function<void()> body) {
  return make_fn(name, [body = std::move(body)](std::span<const Value>) {
    body();
    return Value();
  });
}
// A callback of one argument.
Value call1(const char* name, std::function<void(const Value&)> body) {
  // Without an argument the body gets nil instead of a read past the span; further arguments are
  // dropped.
  return make_fn(name, [body = std::move(body)](std::span<const Value> args) {
    body(arg0(args));
    return Value();
  });
}
// Waits for a change of the session's settings; a refusal (or a failure to reach the backend)
// leaves its text in the section.
async::Task<void> settle_session_op(async::Task<Value> running, Rebuild rebuild) {
  // The task and the callback are taken by value so that the coroutine's frame owns them:
  // session_op discards the returned task and does not wait, so references to its arguments would
  // dangle. The message stays nil on success.
  Value message;
  try {
    const Value result = co_await running;
    // Only an exact true under success counts; a result without that key is handled as a refusal.
    if (result.get("success"_kw) != Value(true)) message = app::action::session::failure_message(result);
  } catch (...) {
    // The caller discards this task, so an exception let through here would reach nobody; it
    // becomes the general failure text instead.
    message = Value(app::action::session::kFailedMessage);
  }
  // On success nothing is rebuilt here, since the section's values come from the watched store.
  // The callback runs its step even after the tab has left the screen, so a late refusal is still
  // kept in the cells.
  if (!message.is_nil()) rebuild([message] { settings::cells().session_settings_message = message; });
}

// A session transaction itself: the section calls it with the new value; nothing is added. The
// text of an earlier refusal goes when the next change starts.
Value session_op(const char* name, async::Task<Value> (*op)(Value), Rebuild rebuild) {
  return call1(name, [op, rebuild](const Value& v) {
    // Asks for a rebuild only when there is a text to remove. This comes before op starts, so it
    // cannot wipe out the refusal of this same change.
    if (!settings::cells().session_settings_message.is_nil())
      rebuild([] { settings::cells().session_settings_message = Value(); });
    (void)settle_session_op(op(v), rebuild);
  });
}

// The readiness a stored keyword names (its member name, as the store writes it).
std::optional<audio::ListeningReadiness> readiness_named(const Value& name) {
  if (!name.is_keyword()) return std::nullopt;
  // The loop counts up to failed and so relies on that member having the highest value; one added
  // after it would not be found.
  for (int i = 0; i <= static_cast<int>(audio::ListeningReadiness::failed); ++i) {
    const auto r = static_cast<audio::ListeningReadiness>(i);
    const std::string text = audio::toString(r);
    // For a text like "ListeningReadiness.failed" the dot is at 18, so substr(19) leaves "failed"
    // to compare with the keyword's name. Without a dot, find gives npos, npos + 1 wraps to 0, and
    // the whole text is compared.
    if (name.name() == std::string_view(text).substr(text.find('.') + 1)) return r;
  }
  return std::nullopt;
}

}  // namespace

bool is_playback_busy(const Value& values) {
  if (values.get("playback-transitioning?"_kw).truthy()) return true;
  return queries::is_playback_transition_loading_action(values.get("playback-loading-action"_kw));
}

// The held playback-loading-action is the general ui/loading-action, so a running save of session
// settings shows up there as well.
bool is_settings_saving(const Value& values) {
  return values.get("playback-loading-action"_kw) == "update-session-settings"_kw;
}

std::string account_email(const Value& email) {
  return email.is_string() ? text::trim(email.as_string()) : std::string();
}

Value account_section_props(const SettingsBuild& b) {
  const Value& vs = b.view_state;
  // A copy, because the callbacks below run after b is gone. They also keep the stored display
  // name of this build, which save and cancel are given; the name that the section shows comes
  // from the view state instead.
  const Rebuild rebuild = b.rebuild;
  const Value display_name = b.v("current-user-display-name");
  // Captures nothing, so one callback serves every build. It is given no rebuild callback either:
  // typing changes the draft without asking for a build of the tab body.
  static const Value on_change =
      call1("display-name-draft", [](const Value& t) { settings::set_account_display_name_draft(t); });
  return Value::map(
      {{"display-name"_kw, vs.get("display-name"_kw)},
       {"display-name-editing?"_kw, vs.get("display-name-editing?"_kw)},
       {"display-name-error"_kw, vs.get("display-name-error"_kw)},
       {"sign-out-confirm-visible?"_kw, vs.get("sign-out-confirm-visible?"_kw)},
       {"sign-out-confirm-seq"_kw, vs.get("sign-out-confirm-seq"_kw)},
       {"account-email"_kw, account_email(b.v("current-user-email"))},
       {"mobile?"_kw, b.props.get("mobile?"_kw)},
       {"on-display-name-change"_kw, on_change},
       {"on-display-name-edit"_kw,
        call0("display-name-edit", [rebuild] { settings::begin_account_display_name_edit(rebuild); })},
       {"on-display-name-save"_kw,
        call0("display-name-save",
              [rebuild, display_name] { (void)settings::save_account_display_name(rebuild, display_name); })},
       {"on-display-name-cancel"_kw,
        call0("display-name-cancel",
              [rebuild, display_name] { settings::cancel_account_display_name_edit(rebuild, display_name); })},
       {"on-sign-out"_kw, call0("sign-out", [rebuild] { (void)settings::submit_sign_out(rebuild); })},
       {"on-sign-out-timeout"_kw,
        call0("sign-out-timeout", [rebuild] { settings::cancel_sign_out_confirm(rebuild); })}});
}

Value session_management_section_props(const SettingsBuild& b) {
  const Rebuild& r = b.rebuild;
  // Each entry pairs a callback key of the section with the transaction that receives the new
  // value unchanged. Passing r by reference is enough here, as session_op takes its own copy.
  const Value ops = Value::map(
      {{"on-prompt-mood-changed"_kw, session_op("prompt-mood", tx::set_prompt_mood_changes, r)},
       {"on-prompt-location-changed"_kw, session_op("prompt-location", tx::set_prompt_location_changes, r)},
       {"on-prompt-scene-changed"_kw, session_op("prompt-scene", tx::set_prompt_scene_changes, r)},
       {"on-guest-audio-changed"_kw, session_op("guest-audio", tx::set_guest_audio_prompts_changes, r)},
       {"on-show-transcript-analysis-details-changed"_kw,
        session_op("analysis-details", tx::set_show_transcript_analysis_details, r)},
       {"on-mood-change-sensitivity-end"_kw, session_op("mood-sensitivity", tx::set_mood_change_sensitivity, r)},
       {"on-location-change-sensitivity-end"_kw,
        session_op("location-sensitivity", tx::set_location_change_sensitivity, r)},
       {"on-stream-friendly-changed"_kw, session_op("stream-friendly", tx::submit_stream_friendly_selection, r)}});
  // The loading action does not say which setting is being saved, so the four loading flags below
  // share this answer and go on and off together.
  const bool saving = is_settings_saving(b.values);
  Value out = Value::map({{"can-control?"_kw, b.props.get("authority"_kw).get("can-control?"_kw)},
                          {"stream-friendly-mode"_kw, b.v("stream-friendly-mode?")},
                          {"prompt-mood-changes?"_kw, b.v("prompt-mood-changes?")},
                          {"prompt-location-changes?"_kw, b.v("prompt-location-changes?")},
                          {"prompt-scene-changes?"_kw, b.v("prompt-scene-changes?")},
                          {"guest-audio-prompts-changes?"_kw, b.v("guest-audio-prompts-changes?")},
                          {"show-transcript-analysis-details?"_kw, b.v("show-transcript-analysis-details?")},
                          {"mood-change-sensitivity"_kw, b.v("mood-change-sensitivity")},
                          {"location-change-sensitivity"_kw, b.v("location-change-sensitivity")},
                          {"prompt-mood-loading?"_kw, saving},
                          {"prompt-location-loading?"_kw, saving},
                          {"prompt-scene-loading?"_kw, saving},
                          {"guest-audio-loading?"_kw, saving},
                          {"playback-transitioning?"_kw, is_playback_busy(b.values)},
                          {"message"_kw, b.view_state.get("session-settings-message"_kw)}});
  // The two maps have no key in common, so the merge overwrites nothing; a value added above under
  // a callback's key would be lost here.
  for (const MapEntry& e : ops.entries()) out = std::move(out).assoc(e.key, e.val);
  return out;
}

Value frame_controls_props(const Value& values) {
  // Only whether parsing gave something is used below: an override that parses to nil counts as no
  // override.
  const Value parsed =
      zorva::data_structures::customization::parse_location_style_override(values.get("location-style-override"_kw));
  return Value::map({{"outer-radius"_kw, values.get("frame-outer-radius"_kw)},
                     {"outer-inner-radius"_kw, values.get("frame-outer-inner-radius"_kw)},
                     {"inner-radius"_kw, values.get("frame-inner-radius"_kw)},
                     {"inset"_kw, values.get("frame-inset"_kw)},
                     {"gap"_kw, values.get("frame-gap"_kw)},
                     {"glass-opacity"_kw, values.get("frame-glass-opacity"_kw)},
                     {"outer-line?"_kw, values.get("frame-outer-line?"_kw)},
                     {"border-color"_kw, values.get("frame-border-color"_kw)},
                     {"fill"_kw, values.get("frame-fill"_kw)},
                     {"override-location-styles?"_kw, !parsed.is_nil()}});
}

Value help_feedback_section_props(const SettingsBuild& b) {
  const Rebuild rebuild = b.rebuild;
  return Value::map({{"export-running?"_kw, b.view_state.get("export-running?"_kw)},
                     {"export-message"_kw, b.view_state.get("export-message"_kw)},
                     {"on-export"_kw, call0("export", [rebuild] { (void)settings::export_app_state(rebuild); })}});
}

Value admin_section_props() {
  // This callback needs nothing from the build and is made once, whereas the lab panel beside it
  // is asked for at each build.
  static const Value open_metrics = call0("open-metrics", [] { tx::set_fullscreen_view("admin-metrics"_kw); });
  return Value::map(
      {{"gpu-lab"_kw, views::asr_load_test::gpu_lab_panel().value()}, {"on-open-metrics"_kw, open_metrics}});
}

// Takes each field from the stored map only if it has the expected type; a missing or unknown one
// keeps the default of InputRuntimeSnapshot. An empty result means that no map is stored, which
// callers must tell apart from a snapshot full of defaults.
std::optional<audio::InputRuntimeSnapshot> stored_input_snapshot(const Value& stored) {
  if (!stored.is_map()) return std::nullopt;
  audio::InputRuntimeSnapshot s;
  const Value generation = stored.get("generation"_kw);
  if (auto r = readiness_named(stored.get("readiness"_kw))) s.readiness = *r;
  if (generation.is_int()) s.generation = generation.as_int();
  if (const Value failure = stored.get("failure"_kw); failure.is_map()) {
    audio::InputRuntimeFailure f;
    // The failure starts with the snapshot's own readiness and takes the stage only if that names
    // a known member. A readiness of failed without a stage thus gives a failure whose readiness
    // is failed.
    f.readiness = s.readiness;
    if (auto r = readiness_named(failure.get("stage"_kw))) f.readiness = *r;
    if (const Value m = failure.get("message"_kw); m.is_string()) f.message = std::string(m.as_string());
    s.failure = std::move(f);
  }
  // The store keeps the binding only as a description; the runtime holds the binding itself.
  const audio::InputRuntimeSnapshot live = settings::audio().current_input_snapshot();
  // The live fields are taken only when both sides carry the same generation. With 4 in the store
  // and 5 in the runtime, binding, target, format and endpointLoss keep their defaults, so an old
  // readiness is not joined to a newer device. Without a stored generation, the default number is
  // compared.
  if (live.generation == s.generation) {
    s.binding = live.binding;
    s.target = live.target;
    s.format = live.format;
    s.endpointLoss = live.endpointLoss;
  }
  return s;
}

Value speech_section_props(const SpeechHostValues& h, const settings::OutputSnapshot& output) {
  const Value& vs = h.view_state;
  const Rebuild rebuild = h.rebuild;
  const Value user_id = h.current_user_id;
  const bool locked = queries::is_asr_provider_locked();
  // While the provider is locked, the query's answer replaces the watched value. The switch below
  // is on only for the keyword auto; any other provider, nil included, shows it off.
  const Value provider = locked ? queries::get_asr_provider() : h.asr_provider;
  // Persisting is left to the end of a change. While the value is still moving,
  // on-sensitivity-changed goes through set_microphone_sensitivity_ui with the rebuild callback
  // instead.
  static const Value on_sensitivity_end = call1(
      "sensitivity-end", [](const Value& db) { (void)app::state::transactions::persist_microphone_sensitivity(db); });
  // Options, labels and errors come from the view state, while the two indicators are worked out
  // at this point: the microphone's from the snapshot rebuilt from the store, the output's from
  // the snapshot passed in.
  Value out = Value::map(
      {{"selected-language"_kw, vs.get("selected-language"_kw)},
       {"microphone-options"_kw, vs.get("microphone-options"_kw)},
       {"microphone-loading?"_kw, vs.get("microphone-loading?"_kw)},
       {"microphone-label"_kw, vs.get("selected-microphone-label"_kw)},
       {"microphone-indicator"_kw, settings::microphone_indicator(vs, stored_input_snapshot(h.listening_readiness))},
       {"show-all-input-devices?"_kw, vs.get("show-all-input-devices?"_kw)},
       {"input-has-additional-devices?"_kw, vs.get("input-has-additional-devices?"_kw)},
       {"microphone-permission-required?"_kw, h.microphone_permission_required},
       {"output-options"_kw, vs.get("output-options"_kw)},
       {"output-loading?"_kw, vs.get("output-loading?"_kw)},
       {"output-label"_kw, vs.get("selected-output-label"_kw)},
       {"output-error"_kw, vs.get("output-error"_kw)},
       {"output-indicator"_kw, settings::output_indicator(vs, output)},
       {"output-notice"_kw, settings::output_notice(vs.get("output-options"_kw))},
       {"show-all-output-devices?"_kw, vs.get("show-all-output-devices?"_kw)},
       {"output-has-additional-devices?"_kw, vs.get("output-has-additional-devices?"_kw)},
       {"shared-device-confirmation"_kw, vs.get("shared-device-confirmation"_kw)},
       {"open-dropdown"_kw, vs.get("open-dropdown"_kw)},
       {"microphone-sensitivity-db"_kw, h.microphone_sensitivity_db},
       {"asr-enabled?"_kw, provider == "auto"_kw},
       {"asr-locked?"_kw, locked},
       {"asr-changing?"_kw, vs.get("speech-local-asr-changing?"_kw)},
       {"input-endpoint-loss-prompt"_kw,
        session::input_endpoint_loss_prompt(Value::map({{"inline?"_kw, true}})).value()},
       {"on-select-language"_kw,
        call1("select-language", [rebuild](const Value& l) { (void)settings::select_speech_language(rebuild, l); })},
       {"on-select-microphone"_kw,
        call1("select-microphone",
              [rebuild](const Value& o) { (void)settings::select_speech_microphone(rebuild, o); })},
       {"on-select-output"_kw,
        call1("select-output", [rebuild](const Value& o) { (void)settings::select_speech_output(rebuild, o); })},
       {"on-toggle-dropdown"_kw,
        call1("toggle-dropdown", [rebuild](const Value& d) { settings::toggle_speech_dropdown(rebuild, d); })},
       {"on-toggle-show-all-input-devices"_kw,
        call0("show-all-inputs",
              [rebuild, user_id] { (void)settings::toggle_show_all_input_devices(rebuild, user_id); })},
       {"on-toggle-show-all-output-devices"_kw,
        call0("show-all-outputs",
              [rebuild, user_id] { (void)settings::toggle_show_all_output_devices(rebuild, user_id); })},
       {"on-asr-changed"_kw,
        call1("local-asr", [rebuild](const Value& on) { (void)settings::change_local_asr(rebuild, on.truthy()); })},
       {"on-sensitivity-changed"_kw,
        call1("sensitivity", [rebuild](const Value& db) { settings::set_microphone_sensitivity_ui(rebuild, db); })},
       {"on-sensitivity-change-end"_kw, on_sensitivity_end},
       {"on-confirm-shared-device"_kw,
        call0("confirm-shared", [rebuild] { (void)settings::confirm_shared_device(rebuild); })},
       {"on-cancel-shared-device"_kw, call0("cancel-shared", [rebuild] { settings::cancel_shared_device(rebuild); })}});
  // The key is added only if the audio side has a system picker, so its absence tells the section
  // that there is none to offer.
  if (settings::audio().has_system_output_picker())
    out =
        std::move(out).assoc("on-show-output-picker"_kw,
                             call0("output-picker", [rebuild] { (void)settings::show_system_output_picker(rebuild); }));
  return out;
}

}  // namespace zorva::ui::features::session_context
