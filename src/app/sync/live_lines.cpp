#include "app/sync/live_lines.h"

#include <string>

#include "app/audio/asr_lifecycle_controller.h"
#include "app/data/data_structures/asr_lifecycle.h"
#include "app/state/connection.h"
#include "app/state/queries_live_transcripts.h"
#include "app/state/queries_session.h"
#include "core/async_loop.h"
#include "core/edn.h"
#include "core/text.h"

namespace zorva::app::sync::reconcile {

namespace queries = state::queries;
using audio::asr_lifecycle_controller::metadata_keyword;

namespace {

Value trimmed_text(const Value& v) { return Value(text::trim(to_text(v))); }

// The local date and time of now, on the loop's clock.
Value now() {
  const auto wall = async::Loop::current().clock().wall_now();
  return Value(Instant{wall.time_since_epoch().count()});
}

// The cell's state for `session_id`: as it is when it belongs to that session, else a fresh one.
Value state_for(const Value& current, const Value& session_id) {
  const Value base = current.is_nil() ? Value::map({{"lines"_kw, Value::map()}}) : current;
  if (base.get("session-id"_kw) != session_id)
    return Value::map({{"session-id"_kw, session_id}, {"lines"_kw, Value::map()}});
  return base;
}

Value with_line(const Value& state, const Value& session_id, const Value& key, Value line) {
  return state.assoc("session-id"_kw, session_id).assoc("lines"_kw, state.get("lines"_kw).assoc(key, std::move(line)));
}

}  // namespace

Value segment_key(const Value& segment_id) {
  if (segment_id.is_nil()) return Value();
  std::string key = text::trim(to_text(segment_id));
  if (key.empty()) return Value();
  return Value(std::move(key));
}

void apply_transcript_mini_sync(const Value& message) {
  const Value provider = metadata_keyword(message.get("provider"_kw));
  const Value event = metadata_keyword(message.get("event"_kw));
  const bool final = message.get("final?"_kw) == Value(true) || event == "transcript-final"_kw;
  const Value db = state::connection::db();
  const Value user_id = db.is_nil() ? Value() : queries::db_current_user_id(db);
  const Value session_id = db.is_nil() ? Value() : queries::db_current_session_id(db);
  const Value speaker = message.get("speaker-user-id"_kw);
  const bool own =
      !speaker.is_nil() && speaker == user_id && data_structures::asr_lifecycle::is_hosted_provider(provider);
  if (own) {
    show_own_live_line(Value::map({{"session-id"_kw, message.get("session-id"_kw)},
                                   {"text"_kw, message.get("text"_kw)},
                                   {"segment-id"_kw, message.get("segment-id"_kw)},
                                   {"final?"_kw, final},
                                   {"transcript-id"_kw, message.get("transcript-id"_kw)}}));
    return;
  }
  if (message.get("session-id"_kw) == session_id && !speaker.is_nil() && speaker != user_id) {
    show_remote_live_line(Value::map({{"session-id"_kw, message.get("session-id"_kw)},
                                      {"speaker-user-id"_kw, speaker},
                                      {"text"_kw, message.get("text"_kw)},
                                      {"segment-id"_kw, message.get("segment-id"_kw)},
                                      {"final?"_kw, final}}));
  }
}

void show_own_live_line(const Value& update) {
  const Value text = trimmed_text(update.get("text"_kw));
  const Value key = segment_key(update.get("segment-id"_kw));
  if (key.is_nil() || text.as_string().empty()) return;
  const Value session_id = update.get("session-id"_kw);
  const Value state = state_for(queries::live_user_transcripts(), session_id);
  const Value existing = state.get("lines"_kw).get(key);
  const bool final = update.get("final?"_kw) == Value(true);
  const Value transcript_id = update.get("transcript-id"_kw);
  const std::string id_text = to_text(transcript_id);
  const Value started = existing.get("started-at"_kw);
  const Value line = Value::map(
      {{"server-transcript-id"_kw,
        !transcript_id.is_nil() && !id_text.empty() ? Value(id_text) : existing.get("server-transcript-id"_kw)},
       {"started-at"_kw, started.is_nil() ? now() : started},
       {"text"_kw, text},
       {"local-final?"_kw, existing.get("local-final?"_kw) == Value(true) || final},
       {"server-final?"_kw, existing.get("server-final?"_kw) == Value(true) || (final && !transcript_id.is_nil())}});
  queries::publish_live_user_transcripts(with_line(state, session_id, key, line));
}

void show_remote_live_line(const Value& update) {
  const Value text = trimmed_text(update.get("text"_kw));
  const Value key = segment_key(update.get("segment-id"_kw));
  const Value speaker = update.get("speaker-user-id"_kw);
  if (key.is_nil() || text.as_string().empty() || speaker.is_nil()) return;
  const Value session_id = update.get("session-id"_kw);
  const Value state = state_for(queries::remote_live_transcripts(), session_id);
  const Value line_key = Value(to_text(speaker) + ":" + std::string(key.as_string()));
  const Value existing = state.get("lines"_kw).get(line_key);
  const Value started = existing.get("started-at"_kw);
  const Value line =
      Value::map({{"started-at"_kw, started.is_nil() ? now() : started},
                  {"text"_kw, text},
                  {"user-id"_kw, speaker},
                  {"segment-id"_kw, key},
                  {"final?"_kw, update.get("final?"_kw) == Value(true) ? Value(true) : existing.get("final?"_kw)}});
  queries::publish_remote_live_transcripts(with_line(state, session_id, line_key, line));
}

}  // namespace zorva::app::sync::reconcile
