/*
 * Keeps live transcript lines in two process-wide cells and merges them into the stored transcript
 * rows for display. overlay_live_transcripts() takes one database value and one session id, runs
 * the rows through the own-line merge, then hands that result to the remote-line merge, so the
 * remote pass already sees the own live rows. Each merge returns its input rows when its state
 * does not apply. Matching live against stored speech rests on two shared tests: text overlap
 * after trimming and, for retiring own lines, closeness of start times.
 */
#include "app/state/queries_live_transcripts.h"

#include <string>
#include <string_view>

#include "app/data/util/text_forms.h"
#include "app/state/connection.h"
#include "app/state/db_api.h"
#include "app/state/queries.h"
#include "app/state/queries_internal.h"
#include "app/state/queries_session.h"
#include "core/edn.h"
#include "core/time.h"

namespace zorva::app::state::queries {

using internal::form;

namespace {

// Numbers up to this size are not taken for epoch milliseconds (they would fall before 1973).
constexpr std::int64_t kEpochMsFloor = 100000000000;

// Leaves out the user, so an own live row built from this pull has no :user/id under its speaker,
// and speaker_user_id() gives nil for it.
const Value& member_pull() {
  static const Value p = form(
      "[:session-membership/id :session-membership/display-name :session-membership/display-color-h"
      " :session-membership/display-color-s :session-membership/display-color-v]");
  return p;
}
// Extends a copy of member_pull(), so an attribute added there also reaches remote speakers.
const Value& member_with_user_pull() {
  static const Value p = [] {
    return Value(member_pull()).conj(form("{:session-membership/user [:user/id]}")).make_immortal();
  }();
  return p;
}
// Finds the membership entity itself; the arguments must be passed as session id, then user id, to
// match the :in clause.
const Value& user_member_query() {
  static const Value q = form(
      "[:find ?member :in $ ?session-id ?user-id :where [?session :session/id ?session-id]"
      " [?member :session-membership/session ?session] [?member :session-membership/user ?user]"
      " [?user :user/id ?user-id]]");
  return q;
}
// Finds the :session-membership/id instead of the entity, so a membership lacking that attribute
// gives no result here, though user_member_query() would find it.
const Value& user_member_id_query() {
  static const Value q = form(
      "[:find ?member-id :in $ ?session-id ?user-id :where [?session :session/id ?session-id]"
      " [?member :session-membership/session ?session] [?member :session-membership/id ?member-id]"
      " [?member :session-membership/user ?user] [?user :user/id ?user-id]]");
  return q;
}

bool has_visible_text(const Value& text) { return !normalized_transcript_text(text).as_string().empty(); }

// Strict comparison: a nil, absent or other non-boolean flag counts as not final.
bool is_true(const Value& v) { return v == Value(true); }

// Callers must test for nil before comparing, since a row without a speaker or user names nobody.
Value speaker_user_id(const Value& row) {
  return row.get("session-transcript/speaker-member"_kw).get("session-membership/user"_kw).get("user/id"_kw);
}

Value live_row(Value id, const Value& text, Value started_at, bool final, Value speaker) {
  return Value::map({{"session-transcript/id"_kw, std::move(id)},
                     {"session-transcript/text"_kw, text},
                     {"session-transcript/stable-prefix"_kw, text},
                     {"session-transcript/started-at"_kw, std::move(started_at)},
                     {"session-transcript/final?"_kw, final},
                     {"session-transcript/speaker-member"_kw, std::move(speaker)}});
}

// Stands in when no membership is found for a remote line's user. It has no membership id or
// colours, but keeps the user id so that the row still names its speaker.
Value guest_member(const Value& user_id) {
  return Value::map({{"session-membership/display-name"_kw, "Guest"},
                     {"session-membership/user"_kw, Value::map({{"user/id"_kw, user_id}})}});
}

}  // namespace

Value initial_live_line_state() { return Value::map({{"session-id"_kw, Value()}, {"lines"_kw, Value::map()}}); }

// The Ref is created on the first call and never deleted, so the returned reference stays valid
// until the process ends, even while other statics are destroyed.
const Ref<Cell>& live_user_transcripts_cell() {
  static const Ref<Cell>* cell = new Ref<Cell>(make_cell(initial_live_line_state()));
  return *cell;
}

const Ref<Cell>& remote_live_transcripts_cell() {
  static const Ref<Cell>* cell = new Ref<Cell>(make_cell(initial_live_line_state()));
  return *cell;
}

Value live_user_transcripts() { return live_user_transcripts_cell()->value(); }

Value remote_live_transcripts() { return remote_live_transcripts_cell()->value(); }

// A cleared state becomes the initial map rather than nil, so readers still find a map under
// :lines. Since nothing is merged with the old content, a publisher must pass every line it wants
// to keep.
void publish_live_user_transcripts(const Value& state) {
  live_user_transcripts_cell()->reset(state.truthy() ? state : initial_live_line_state());
}

void publish_remote_live_transcripts(const Value& state) {
  remote_live_transcripts_cell()->reset(state.truthy() ? state : initial_live_line_state());
}

// --- text and time ---------------------------------------------------------------------------

Value normalized_transcript_text(const Value& text) {
  if (text.is_nil()) return Value("");
  if (text.is_string()) return Value(util::trim_unicode_white_space(text.as_string()));
  // Values that are not text are printed first, so callers can use as_string() on the result
  // without checking its type.
  const std::string s = to_text(text);
  return Value(util::trim_unicode_white_space(s));
}

// "Hello" and " Hello wor" overlap, because a transcript grows at its end; "hello" and "Hello wor"
// do not, because case counts.
bool is_overlapping_text(const Value& a, const Value& b) {
  const Value na = normalized_transcript_text(a);
  const Value nb = normalized_transcript_text(b);
  const std::string_view x = na.as_string();
  const std::string_view y = nb.as_string();
  // An empty text is a prefix of every text, so without this test a blank line would match every
  // row.
  if (x.empty() || y.empty()) return false;
  return x.starts_with(y) || y.starts_with(x);
}

// The size floor applies to plain numbers only: the integer 100000000000 gives nil and
// 100000000001 is kept, while an instant or ISO text from 1970 still gives its small count.
Value epoch_ms(const Value& v) {
  if (v.is_instant()) return Value(v.as_instant().millis());
  if (v.is_int()) return v.as_int() > kEpochMsFloor ? v : Value();
  if (v.is_double()) {
    const double d = v.as_double();
    // Beyond the 64-bit range there is no whole number to give (and NaN compares false).
    if (!(d > static_cast<double>(kEpochMsFloor)) || d >= 9.2e18) return Value();
    // The range test above keeps this cast defined; 1700000000000.7 becomes 1700000000000.
    return Value(static_cast<std::int64_t>(d));
  }
  if (v.is_string()) {
    const auto t = parse_iso8601(v.as_string());
    return t ? Value(t->millis()) : Value();
  }
  return Value();
}

// The first row with a start decides the form, so live and stored starts can be compared as one
// kind. With no such row, the instant is kept as it is.
Value live_started_at(const Value& time, const Value& rows) {
  if (!time.is_instant()) return time;
  for (const Value& row : rows.items()) {
    const Value start = row.get("session-transcript/started-at"_kw);
    if (start.is_nil()) continue;
    if (start.is_string()) return Value(format_iso8601(time.as_instant()));
    if (start.is_number()) return Value(time.as_instant().millis());
    return time;
  }
  return time;
}

// Both ends are included: for a line starting at 1700000100000 and a window of 45000, rows from
// 1700000098000 to 1700000145000 match. A start that epoch_ms() cannot read on either side means
// no match.
bool is_utterance_time_within(const Value& row, const Value& line, std::int64_t window_ms) {
  const Value r = epoch_ms(row.get("session-transcript/started-at"_kw));
  const Value l = epoch_ms(line.get("started-at"_kw));
  if (r.is_nil() || l.is_nil()) return false;
  return l.as_int() - kEarlyStartMs <= r.as_int() && r.as_int() <= l.as_int() + window_ms;
}

bool is_same_final_time(const Value& row, const Value& line) {
  return is_utterance_time_within(row, line, kFinalMatchWindowMs);
}

// --- speakers --------------------------------------------------------------------------------

Value current_user_speaker_member(const Value& db, const Value& session_id) {
  const Value user_id = db_current_user_id(db);
  if (user_id.is_nil()) return Value();
  const Value ids = query_entity_ids(db, user_member_query(), {session_id, user_id});
  // If the query finds several memberships, the first one in its result is used.
  if (ids.empty()) return Value();
  return db_api::pull(db, member_pull(), ids.nth(0));
}

Value speaker_member_for_user(const Value& db, const Value& session_id, const Value& user_id) {
  const Value member_id = single_db_query_value(db, user_member_id_query(), {session_id, user_id});
  if (member_id.is_nil()) return Value();
  // Pulls through a lookup ref, because the query returned the membership's id and not its entity.
  return db_api::pull(db, member_with_user_pull(), Value::vector({"session-membership/id"_kw, member_id}));
}

// Either identity is enough. The nil guards matter because a nil id would otherwise equal the
// missing id of a row without a speaker and claim that row as the user's own.
bool is_own_transcript(const Value& row, const Value& user_id, const Value& member_id) {
  const Value speaker = row.get("session-transcript/speaker-member"_kw);
  if (!member_id.is_nil() && member_id == speaker.get("session-membership/id"_kw)) return true;
  return !user_id.is_nil() && user_id == speaker_user_id(row);
}

bool is_live_line_retired(const Value& line, const Value& own_final_ids, const Value& own_final_rows) {
  const Value server_id = line.get("server-transcript-id"_kw);
  // The server id is turned into text before the lookup, so an id stored in another type can still
  // match a text row id.
  if (!server_id.is_nil() && own_final_ids.contains(Value(to_text(server_id)))) return true;
  const Value text = line.get("text"_kw);
  // This fallback also runs when a server id is known but not among the final rows. Time and text
  // must both agree: a live "Yes" is not retired by a final "Yes" that started 60 seconds earlier,
  // as that is outside the 2-second allowance.
  for (const Value& row : own_final_rows.items())
    if (is_same_final_time(row, line) && is_overlapping_text(row.get("session-transcript/text"_kw), text)) return true;
  return false;
}

// Rows without a known user are skipped, which includes the own live rows added by the earlier
// pass. Start times play no part here.
bool is_durable_speaker_text(const Value& rows, const Value& user_id, const Value& text) {
  for (const Value& row : rows.items()) {
    const Value speaker = speaker_user_id(row);
    if (!speaker.is_nil() && speaker == user_id && is_overlapping_text(row.get("session-transcript/text"_kw), text))
      return true;
  }
  return false;
}

// --- the overlay -----------------------------------------------------------------------------

Value with_live_user_transcripts(const Value& db, const Value& session_id, const Value& rows, const Value& own_state) {
  const Value state_session = own_state.get("session-id"_kw);
  const Value lines = own_state.get("lines"_kw);
  // A nil session in the state is accepted here, unlike in the remote merge, but the requested
  // session must still be the current one.
  if (session_id != db_current_session_id(db) || (!state_session.is_nil() && state_session != session_id) ||
      !lines.is_map() || lines.empty())
    return rows;
  const Value user_id = db_current_user_id(db);
  const Value member = current_user_speaker_member(db, session_id);
  const Value member_id = member.get("session-membership/id"_kw);

  VectorBuilder final_rows;
  SetBuilder final_ids;
  // The first pass gathers the own final rows, which must be complete before the lines are
  // examined, since any one of them may retire a line.
  for (const Value& row : rows.items()) {
    if (is_true(row.get("session-transcript/final?"_kw)) && is_own_transcript(row, user_id, member_id)) {
      final_rows.conj(row);
      final_ids.conj(row.get("session-transcript/id"_kw));
    }
  }
  const Value own_final_rows = std::move(final_rows).build();
  const Value own_final_ids = std::move(final_ids).build();

  std::vector<Value> visible;
  for (const MapEntry& entry : lines.entries()) {
    const Value stored = entry.val.is_nil() ? Value::map() : entry.val;
    // The map key becomes the line's :segment-id, replacing any stored one, because the live row's
    // id is built from it below.
    Value line = stored.assoc("segment-id"_kw, entry.key);
    if (!has_visible_text(line.get("text"_kw))) continue;
    if (is_live_line_retired(line, own_final_ids, own_final_rows)) continue;
    // Only lines that survive both tests go in, so a blank or retired line cannot push out a
    // provisional row in the next pass.
    visible.push_back(std::move(line));
  }

  VectorBuilder out;
  for (const Value& row : rows.items()) {
    bool continued = false;
    if (!is_true(row.get("session-transcript/final?"_kw)) && is_own_transcript(row, user_id, member_id)) {
      for (const Value& line : visible) {
        if (is_overlapping_text(row.get("session-transcript/text"_kw), line.get("text"_kw))) {
          continued = true;
          break;
        }
      }
    }
    if (!continued) out.conj(row);
  }
  for (const Value& line : visible) {
    // Time form is taken from the incoming rows, including any provisional row just dropped. The
    // text goes in as stored, while the remote merge puts in the trimmed text.
    out.conj(live_row(Value("live-" + to_text(line.get("segment-id"_kw))), line.get("text"_kw),
                      live_started_at(line.get("started-at"_kw), rows), is_true(line.get("local-final?"_kw)), member));
  }
  return std::move(out).build();
}

Value with_remote_live_transcripts(const Value& db, const Value& rows, const Value& remote_state) {
  const Value session_id = db_current_session_id(db);
  const Value lines = remote_state.get("lines"_kw);
  if (session_id.is_nil() || session_id != remote_state.get("session-id"_kw) || !lines.is_map() || lines.empty())
    return rows;
  const Value current_user = db_current_user_id(db);
  std::vector<Value> added;
  for (const MapEntry& entry : lines.entries()) {
    const Value& line = entry.val;
    const Value text = normalized_transcript_text(line.get("text"_kw));
    const Value user_id = line.get("user-id"_kw);
    // The current user's speech is skipped here because the own-line merge handles it.
    if (text.as_string().empty() || user_id.is_nil() || user_id == current_user) continue;
    if (is_durable_speaker_text(rows, user_id, text)) continue;
    Value speaker = speaker_member_for_user(db, session_id, user_id);
    if (speaker.is_nil()) speaker = guest_member(user_id);
    // The user id is part of the row id because segment ids of different users may coincide:
    // segment s1 of users u1 and u2 gives remote-u1-s1 and remote-u2-s1.
    added.push_back(live_row(Value("remote-" + to_text(user_id) + "-" + to_text(line.get("segment-id"_kw))), text,
                             live_started_at(line.get("started-at"_kw), rows), is_true(line.get("final?"_kw)),
                             std::move(speaker)));
  }
  if (added.empty()) return rows;
  VectorBuilder out;
  for (const Value& row : rows.items()) out.conj(row);
  for (Value& row : added) out.conj(std::move(row));
  return std::move(out).build();
}

Value overlay_live_transcripts(const Value& rows, const Value& own_state, const Value& remote_state) {
  const Value db = connection::db();
  if (db.is_nil()) return rows;
  const Value session_id = db_current_session_id(db);
  if (session_id.is_nil()) return rows;
  // Nesting the calls this way puts own live rows before remote ones; swapping them would change
  // the order of the result.
  return with_remote_live_transcripts(db, with_live_user_transcripts(db, session_id, rows, own_state), remote_state);
}

}  // namespace zorva::app::state::queries
