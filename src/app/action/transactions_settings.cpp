/*
 * Changes shared session settings optimistically: the new value goes into the local store first,
 * then to the backend, and a refusal brings the old one back. Most setters end in submit_noting;
 * the stream-friendly one runs the same steps itself, with its own intent inside a track change.
 * Both paths collect Written records through note_before and hand them to put_back. A record must
 * be taken before its write, otherwise it would hold the new value and put_back would restore
 * nothing. kSettings decides which keys of a settings map reach the store.
 */
#include "app/action/transactions_settings.h"

#include <exception>
#include <utility>
#include <vector>

#include "app/action/session.h"
#include "app/action/transactions_internal.h"
#include "app/action/transactions_ui.h"
#include "app/action/transient.h"
#include "app/audio/playback.h"
#include "app/data/data_structures/session_settings.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries_session.h"

namespace zorva::app::state::transactions {

using namespace internal;

namespace {

struct SettingKey {
  const char* key;
  const char* session_attr;
  // True sends the value through normalized_sensitivity before it is stored; false stores it as
  // given.
  bool sensitivity;
};

// A key without a row here is still sent by submit_noting, but it is neither written locally nor
// noted for putting back.
constexpr SettingKey kSettings[] = {
    {"prompt-mood-changes?", "session-settings/prompt-mood-changes?", false},
    {"prompt-location-changes?", "session-settings/prompt-location-changes?", false},
    {"prompt-scene-changes?", "session-settings/prompt-scene-changes?", false},
    {"guest-audio-prompts-changes?", "session-settings/guest-audio-prompts-changes?", false},
    {"show-transcript-analysis-details?", "session-settings/show-transcript-analysis-details?", false},
    {"mood-change-sensitivity", "session-settings/mood-change-sensitivity", true},
    {"location-change-sensitivity", "session-settings/location-change-sensitivity", true},
};

// What a local write replaced, so that a refused change can show the session's own value again:
// each attribute's value before the write and the value written.
struct Written {
  Value entity;  // lookup ref
  Value attr;
  Value before;  // nil: absent
  Value value;
};

// Reads the database afresh at each call, so put_back sees what snapshots wrote while the request
// was under way. Nil stands for an absent attribute as well as for a store without a database.
Value stored(const Value& entity, const Value& attr) {
  const Value db = connection::db();
  if (db.is_nil()) return Value();
  return db_api::pull(db, Value::vector({attr}), entity).get(attr);
}

// Notes the attributes `attrs` (attribute → value) of `entity` before they are written.
void note_before(std::vector<Written>& out, const Value& entity, const Value& attrs) {
  for (const MapEntry& e : attrs.entries()) out.push_back({entity, e.key, stored(entity, e.key), e.val});
}

// After a refusal: each attribute that still holds what was written gets its earlier value back
// (absent again when it had none); one that a snapshot changed meanwhile already shows the
// session's value and is left alone.
void put_back(const std::vector<Written>& written) {
  VectorBuilder tx;
  // Example: a flag went from false to true and the request is refused. If the store still says
  // true, it gets false again; if a snapshot has made it false meanwhile, the comparison fails and
  // nothing is written for it.
  for (const Written& w : written)
    if (stored(w.entity, w.attr) == w.value) tx.conj(Value::map({{"db/id"_kw, w.entity}, {w.attr, w.before}}));
  Value data = std::move(tx).build();
  // With nothing left to restore, no transaction is made.
  if (!data.empty()) connection::app_transact(data);
}

// Only an exact true counts as success, so a reply that lacks :success is treated as a refusal
// too.
bool refused(const Value& result) { return result.get("success"_kw) != Value(true); }

// submit_session_settings, after which a refusal also puts back the UI flags in `written`.
async::Task<Value> submit_noting(Value settings, std::vector<Written> written) {
  const Value session_id = queries::current_session_id();
  // Leaves before put_back, so a UI flag that flag_setting has already written keeps its new value
  // when there is no session.
  if (session_id.is_nil()) co_return no_active_session("No active session to update settings.");
  // Notes the attributes through the same function that write_session_settings_local uses, so the
  // noted values are the normalized ones that will be stored and put_back can compare them for
  // equality.
  note_before(written, session_ref(session_id), session_settings_local_tx(settings));
  write_session_settings_local(settings);
  // Sends the map as the caller gave it, not the normalized attributes; the sensitivity setters
  // therefore normalize before they call.
  Value payload = settings.assoc("session-id"_kw, session_id);
  Value result = co_await action::session::submit("update-session-settings"_kw, std::move(payload));
  if (refused(result)) put_back(written);
  co_return result;
}

// An ordinary function, not a coroutine: the UI flag is noted and written during the call itself,
// and the records then move into submit_noting, which adds the session's attributes to them.
async::Task<Value> flag_setting(const char* ui_flag, const char* key, Value on) {
  std::vector<Written> written;
  note_before(written, db::ui_ref(), Value::map({{Value::keyword(ui_flag), on}}));
  set_ui_value(Value::keyword(ui_flag), on);
  return submit_noting(Value::map({{Value::keyword(key), on}}), std::move(written));
}

Value normalized_sensitivity(const Value& v) { return Value(data_structures::session_settings::change_sensitivity(v)); }

}  // namespace

Value session_settings_local_tx(const Value& settings) {
  MapBuilder out;
  for (const SettingKey& s : kSettings) {
    // Goes by presence, not truth, so a setting given as false is written as well.
    const Value* v = settings.is_map() ? settings.find(Value::keyword(s.key)) : nullptr;
    if (!v) continue;
    out.assoc(Value::keyword(s.session_attr), s.sensitivity ? normalized_sensitivity(*v) : *v);
  }
  return std::move(out).build();
}

Value write_session_settings_local(const Value& settings) {
  const Value session_id = queries::current_session_id();
  if (session_id.is_nil()) return Value();
  const Value attrs = session_settings_local_tx(settings);
  // Without a known key the transaction would carry nothing but the entity's id, so it is skipped.
  if (attrs.empty()) return Value();
  return connection::app_transact(Value::vector({attrs.assoc("db/id"_kw, session_ref(session_id))}));
}

async::Task<Value> submit_session_settings(Value settings) { return submit_noting(std::move(settings), {}); }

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

async::Task<Value> set_mood_change_sensitivity(Value sensitivity) {
  return submit_session_settings(Value::map({{"mood-change-sensitivity"_kw, normalized_sensitivity(sensitivity)}}));
}

async::Task<Value> set_location_change_sensitivity(Value sensitivity) {
  return submit_session_settings(Value::map({{"location-change-sensitivity"_kw, normalized_sensitivity(sensitivity)}}));
}

async::Task<Value> submit_stream_friendly_selection(Value on) {
  std::vector<Written> written;
  note_before(written, db::ui_ref(), Value::map({{"ui/stream-friendly-mode?"_kw, on}}));
  // Comes before the session check, so the choice shows and stays even when no session is active.
  set_ui_stream_friendly_mode(on);
  const Value session_id = queries::current_session_id();
  if (session_id.is_nil()) co_return no_active_session("No active session to update stream friendly mode.");
  const Value attrs = Value::map({{"session-context/stream-friendly-mode?"_kw, on}});
  // Adds to the same list as the UI flag, so one put_back restores both after a refusal.
  note_before(written, session_ref(session_id), attrs);
  connection::app_transact(Value::vector({attrs.assoc("db/id"_kw, session_ref(session_id))}));
  action::transient::begin("set-stream-friendly-filter"_kw);
  Value result = co_await submit_in_track_change(
      [&session_id, &on] {
        Value payload = Value::map({{"session-id"_kw, session_id}, {"stream-friendly-filter"_kw, on}});
        return action::session::submit("set-stream-friendly-filter"_kw, std::move(payload), {.preserve_loading = true});
      },
      {});
  if (refused(result)) put_back(written);
  co_return result;
}

}  // namespace zorva::app::state::transactions
