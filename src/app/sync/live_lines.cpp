/*
 * Maintains the live transcript lines shown until stored rows replace them.
 * apply_transcript_mini_sync() sends a message to the user's own lines or to those of other
 * speakers. Both paths fetch the published state, merge the update into the line with the same key
 * and publish a new state. prune_replaced_live_lines() removes lines once the session's stored
 * rows cover them. A state belongs to one session, and an update for a different session starts it
 * afresh.
 */
#include "app/sync/live_lines.h"

#include <string>

#include "app/data/data_structures/asr_lifecycle.h"
#include "app/state/connection.h"
#include "app/state/queries_live_transcripts.h"
#include "app/state/queries_session.h"
#include "app/state/queries_transcripts.h"
#include "core/async_loop.h"
#include "core/edn.h"
#include "core/text.h"

namespace zorva::app::sync::reconcile {

namespace queries = state::queries;
using data_structures::asr_lifecycle::metadata_keyword;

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
  // The placeholder for a nil cell has no :session-id, so it normally fails this test and is
  // replaced by a fresh state. Lines of a previous session are discarded the same way.
  if (base.get("session-id"_kw) != session_id)
    return Value::map({{"session-id"_kw, session_id}, {"lines"_kw, Value::map()}});
  return base;
}

Value with_line(const Value& state, const Value& session_id, const Value& key, Value line) {
  Value lines = state.get("lines"_kw);
  // Room is made for a new key only; an update of a line already present drops nothing, even at
  // the limit.
  if (!lines.contains(key) && lines.count() >= kMaxLiveLines) {
    // Oldest first: maps keep the order their keys came in.
    MapBuilder kept;
    // Leaves one place free for the new line: at exactly kMaxLiveLines lines skip is 1. The
    // unsigned subtraction cannot wrap, since the count is at least the limit here.
    std::size_t skip = lines.count() + 1 - kMaxLiveLines;
    for (const MapEntry& e : lines.entries())
      if (skip > 0)
        --skip;
      else
        kept.assoc(e.key, e.val);
    lines = std::move(kept).build();
  }
  return state.assoc("session-id"_kw, session_id).assoc("lines"_kw, std::move(lines).assoc(key, std::move(line)));
}

// The state without the lines `replaced` says yes to; the same value when none is.
template <class Pred>
Value without_lines(const Value& state, Pred replaced) {
  const Value lines = state.get("lines"_kw);
  if (!lines.is_map() || lines.empty()) return state;
  MapBuilder kept;
  bool dropped = false;
  for (const MapEntry& e : lines.entries()) {
    if (replaced(e.key, e.val))
      dropped = true;
    else
      kept.assoc(e.key, e.val);
  }
  // Handing back the original state when nothing was dropped lets the caller compare and skip a
  // needless publish.
  return dropped ? state.assoc("lines"_kw, std::move(kept).build()) : state;
}

}  // namespace

Value segment_key(const Value& segment_id) {
  if (segment_id.is_nil()) return Value();
  // Trimming makes " s1 " and "s1" the same line. A blank id gives nil, which the callers treat as
  // no line at all.
  std::string key = text::trim(to_text(segment_id));
  if (key.empty()) return Value();
  return Value(std::move(key));
}

void apply_transcript_mini_sync(const Value& message) {
  const Value provider = metadata_keyword(message.get("provider"_kw));
  const Value event = metadata_keyword(message.get("event"_kw));
  // Either sign is enough: the flag being exactly true, or the event name.
  const bool final = message.get("final?"_kw) == Value(true) || event == "transcript-final"_kw;
  const Value db = state::connection::db();
  const Value user_id = db.is_nil() ? Value() : queries::db_current_user_id(db);
  const Value session_id = db.is_nil() ? Value() : queries::db_current_session_id(db);
  const Value speaker = message.get("speaker-user-id"_kw);
  // The user's own speech counts here when it comes from a hosted provider. From another provider
  // it matches neither branch, because the second one requires a different speaker, and the
  // message is ignored. A message without a speaker is ignored too.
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
  // An update without text or key changes nothing, so a blank interim result does not wipe the
  // words already shown.
  if (key.is_nil() || text.as_string().empty()) return;
  const Value session_id = update.get("session-id"_kw);
  const Value state = state_for(queries::live_user_transcripts(), session_id);
  const Value existing = state.get("lines"_kw).get(key);
  const bool final = update.get("final?"_kw) == Value(true);
  const Value transcript_id = update.get("transcript-id"_kw);
  const std::string id_text = to_text(transcript_id);
  const Value started = existing.get("started-at"_kw);
  // Merges the update into the existing line. The start time stays that of the first update, a
  // known transcript id survives updates that lack one, and the final flags never go back to
  // false. :server-final? needs a final update that itself carries a transcript id: a final
  // without one sets just :local-final?, and a later final with the id sets both.
  const Value line = Value::map(
      {{"server-transcript-id"_kw,
        !transcript_id.is_nil() && !id_text.empty() ? Value(id_text) : existing.get("server-transcript-id"_kw)},
       {"started-at"_kw, started.is_nil() ? now() : started},
       {"text"_kw, text},
       {"local-final?"_kw, existing.get("local-final?"_kw) == Value(true) || final},
       {"server-final?"_kw, existing.get("server-final?"_kw) == Value(true) || (final && !transcript_id.is_nil())}});
  queries::publish_live_user_transcripts(with_line(state, session_id, key, line));
}

void prune_replaced_live_lines() {
  const Value db = state::connection::db();
  if (db.is_nil()) return;
  const Value session_id = queries::db_current_session_id(db);
  if (session_id.is_nil()) return;
  const Value own = queries::live_user_transcripts();
  const Value remote = queries::remote_live_transcripts();
  const bool own_here = own.get("session-id"_kw) == session_id && own.get("lines"_kw).count() > 0;
  const bool remote_here = remote.get("session-id"_kw) == session_id && remote.get("lines"_kw).count() > 0;
  // Returns before the session's rows are queried when neither cell has a line that could be
  // replaced.
  if (!own_here && !remote_here) return;
  const Value rows = queries::session_transcript_data(db, session_id);
  if (own_here) {
    // As the overlay retires them: the line names an own final row, or one of its time says it.
    const Value user_id = queries::db_current_user_id(db);
    const Value member_id = queries::current_user_speaker_member(db, session_id).get("session-membership/id"_kw);
    VectorBuilder final_rows;
    SetBuilder final_ids;
    for (const Value& row : rows.items())
      if (row.get("session-transcript/final?"_kw) == Value(true) &&
          queries::is_own_transcript(row, user_id, member_id)) {
        final_rows.conj(row);
        final_ids.conj(row.get("session-transcript/id"_kw));
      }
    const Value ids = std::move(final_ids).build();
    const Value finals = std::move(final_rows).build();
    const Value kept = without_lines(own, [&](const Value& key, const Value& line) {
      // An own line does not store its segment id, which exists just as the map key, so it is put
      // into the line for the check.
      return queries::is_live_line_retired(line.assoc("segment-id"_kw, key), ids, finals);
    });
    if (kept != own) queries::publish_live_user_transcripts(kept);
  }
  if (remote_here) {
    const Value kept = without_lines(remote, [&](const Value&, const Value& line) {
      // Remote lines are matched by speaker and normalised text, not by id, since they keep no
      // transcript id.
      return queries::is_durable_speaker_text(rows, line.get("user-id"_kw),
                                              queries::normalized_transcript_text(line.get("text"_kw)));
    });
    if (kept != remote) queries::publish_remote_live_transcripts(kept);
  }
}

void show_remote_live_line(const Value& update) {
  const Value text = trimmed_text(update.get("text"_kw));
  const Value key = segment_key(update.get("segment-id"_kw));
  const Value speaker = update.get("speaker-user-id"_kw);
  if (key.is_nil() || text.as_string().empty() || speaker.is_nil()) return;
  const Value session_id = update.get("session-id"_kw);
  const Value state = state_for(queries::remote_live_transcripts(), session_id);
  // Segment ids of two speakers may coincide, so the speaker is part of the key: "u1:3" and "u2:3"
  // are separate lines.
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
