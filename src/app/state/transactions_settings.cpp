/*
 * Writes session settings to the local store first and then submits them as intents through
 * action::session::submit. A setter puts its value in a small map; submit_session_settings writes
 * the entries it knows on the current session's entity, and the same map plus the session id
 * becomes the payload. The four prompt flags also have a copy on the UI entity, written before the
 * session is looked up, so that copy changes even when the result is the no-active-session error.
 * The stream friendly switch has its own path: UI value, session entity, transient operation, then
 * a request wrapped in submit_in_track_change.
 */
#include "app/state/transactions_settings.h"

#include <exception>
#include <utility>

#include "app/action/session.h"
#include "app/action/transient.h"
#include "app/audio/playback.h"
#include "app/data/data_structures/session_settings.h"
#include "app/state/connection.h"
#include "app/state/queries_session.h"
#include "app/state/transactions_internal.h"
#include "app/state/transactions_ui.h"

namespace zorva::app::state::transactions {

using namespace internal;

namespace {

struct SettingKey {
  const char* key;
  const char* session_attr;
  bool sensitivity;
};

// The settings that reach the local session entity. A key without a row is left out of the local
// write but still travels in the payload. The last column sends the value through
// normalized_sensitivity on its way to the entity.
constexpr SettingKey kSettings[] = {
    {"prompt-mood-changes?", "session-settings/prompt-mood-changes?", false},
    {"prompt-location-changes?", "session-settings/prompt-location-changes?", false},
    {"prompt-scene-changes?", "session-settings/prompt-scene-changes?", false},
    {"guest-audio-prompts-changes?", "session-settings/guest-audio-prompts-changes?", false},
    {"show-transcript-analysis-details?", "session-settings/show-transcript-analysis-details?", false},
    {"mood-change-sensitivity", "session-settings/mood-change-sensitivity", true},
    {"location-change-sensitivity", "session-settings/location-change-sensitivity", true},
};

// A lookup ref, [:session/id id], so a transaction can name the session without knowing its entity
// number.
Value session_ref(const Value& id) { return Value::vector({"session/id"_kw, id}); }

// Not a coroutine: the UI flag is written during the call itself, and the task handed back is that
// of submit_session_settings. Both names are read before the return, so no pointer has to outlive
// the call.
async::Task<Value> flag_setting(const char* ui_flag, const char* key, Value on) {
  set_ui_value(Value::keyword(ui_flag), on);
  return submit_session_settings(Value::map({{Value::keyword(key), on}}));
}

Value normalized_sensitivity(const Value& v) { return Value(data_structures::session_settings::change_sensitivity(v)); }

}  // namespace

// Walks kSettings rather than the input, so unknown keys drop out: {:prompt-scene-changes? false,
// :volume 3} gives {:session-settings/prompt-scene-changes? false}. Anything but a map gives an
// empty map.
Value session_settings_local_tx(const Value& settings) {
  MapBuilder out;
  for (const SettingKey& s : kSettings) {
    const Value* v = settings.is_map() ? settings.find(Value::keyword(s.key)) : nullptr;
    // Tests whether the key was found, not what it holds, so a flag switched to false is still
    // written.
    if (!v) continue;
    out.assoc(Value::keyword(s.session_attr), s.sensitivity ? normalized_sensitivity(*v) : *v);
  }
  return std::move(out).build();
}

Value write_session_settings_local(const Value& settings) {
  const Value session_id = queries::current_session_id();
  if (session_id.is_nil()) return Value();
  const Value attrs = session_settings_local_tx(settings);
  // Without this, settings with no known key would transact a map holding nothing but :db/id.
  if (attrs.empty()) return Value();
  return connection::app_transact(Value::vector({attrs.assoc("db/id"_kw, session_ref(session_id))}));
}

async::Task<Value> submit_session_settings(Value settings) {
  const Value session_id = queries::current_session_id();
  if (session_id.is_nil()) co_return no_active_session("No active session to update settings.");
  // The result is dropped on purpose of the flow: nil here only means that no known key was
  // present, and the request below goes out all the same.
  write_session_settings_local(settings);
  Value payload = settings.assoc("session-id"_kw, session_id);
  co_return co_await action::session::submit("update-session-settings"_kw, std::move(payload));
}

async::Task<Value> set_prompt_mood_changes(Value on) {
  return flag_setting("ui/prompt-mood-changes?", "prompt-mood-changes?", std::move(on));
}
async::Task<Value> set_prompt_location_changes(Value on) {
  return flag_setting("ui/prompt-location-changes?", "prompt-location-changes?", std::move(on));
}
async::Task<Value> set_prompt_scene_changes(Value on) {
  return flag_setting("ui/prompt-scene-changes?", "prompt-scene-changes?", std::move(on));
}
async::Task<Value> set_guest_audio_prompts_changes(Value on) {
  return flag_setting("ui/guest-audio-prompts-changes?", "guest-audio-prompts-changes?", std::move(on));
}

async::Task<Value> set_show_transcript_analysis_details(Value on) {
  return submit_session_settings(Value::map({{"show-transcript-analysis-details?"_kw, std::move(on)}}));
}

// Normalises before submitting because submit_session_settings puts the settings into the payload
// as given and adjusts sensitivities only in its local write. This way the entity and the request
// start from the same value.
async::Task<Value> set_mood_change_sensitivity(Value sensitivity) {
  return submit_session_settings(Value::map({{"mood-change-sensitivity"_kw, normalized_sensitivity(sensitivity)}}));
}

async::Task<Value> set_location_change_sensitivity(Value sensitivity) {
  return submit_session_settings(Value::map({{"location-change-sensitivity"_kw, normalized_sensitivity(sensitivity)}}));
}

async::Task<Value> submit_stream_friendly_selection(Value on) {
  set_ui_stream_friendly_mode(on);
  const Value session_id = queries::current_session_id();
  if (session_id.is_nil()) co_return no_active_session("No active session to update stream friendly mode.");
  connection::app_transact(Value::vector(
      {Value::map({{"db/id"_kw, session_ref(session_id)}, {"session-context/stream-friendly-mode?"_kw, on}})}));
  // Begun only after the session check, so the early return above leaves no transient operation
  // open.
  action::transient::begin("set-stream-friendly-filter"_kw);
  // The lambda captures locals by reference. They live in this coroutine's frame, which lasts
  // until the await is over, so the request may be started after a suspension.
  co_return co_await submit_in_track_change(
      [&session_id, &on] {
        Value payload = Value::map({{"session-id"_kw, session_id}, {"stream-friendly-filter"_kw, on}});
        return action::session::submit("set-stream-friendly-filter"_kw, std::move(payload), {.preserve_loading = true});
      },
      {});
}

}  // namespace zorva::app::state::transactions
