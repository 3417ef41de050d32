/*
 * Both the live subscription and the one-time id list start from the current session and go
 * through session_history_events_data, which first finds the session's event entities and then
 * pulls them. Without a current session both give an empty vector, so callers need not handle nil.
 */
#include "app/state/queries_history.h"

#include "app/data/data_structures/db/transcript_queries.h"
#include "app/state/connection.h"
#include "app/state/db_api.h"
#include "app/state/queries.h"
#include "app/state/queries_session.h"
#include "core/edn.h"

namespace zorva::app::state::queries {

namespace dq = data_structures::db::queries;

Ref<Cell> subscribe_to_active_session_history_events(const Value& suffix) {
  // The set joins the attributes of the events, the session's link to them and the attributes that
  // decide which session is current. Leaving out the last group would keep showing the old
  // session's events after a switch.
  static const Value watched = edn::read(
                                   "#{:session-history-event/id :session-history-event/type :session-history-event/at"
                                   " :session-history-event/actor-user-id :session-history-event/actor-display-name"
                                   " :session-history-event/label :session-history-event/detail"
                                   " :session/history-events :session/id :ui/current-user-id :ui/current-session-id}")
                                   .make_immortal();
  Value key = Value::vector({"session/active-history-events"_kw});
  if (suffix.truthy()) key = std::move(key).conj(suffix);
  connection::SubscribeOptions options;
  options.watch_attrs = watched;
  return connection::app_subscribe(
      std::move(key),
      [](const Value& db) {
        const Value session_id = db_current_session_id(db);
        if (session_id.is_nil()) return Value::vector();
        return session_history_events_data(db, session_id);
      },
      std::move(options));
}

// Both steps use the same database value, so the ids found are pulled from the state they were
// found in.
Value session_history_events_data(const Value& db, const Value& session_id) {
  const Value ids = query_entity_ids(db, dq::session_history_events_by_session_id(), {session_id});
  return db_api::pull_many(db, dq::session_history_event_pull(), ids);
}

Value current_session_history_event_ids() {
  const Value db = connection::db();
  if (db.is_nil()) return Value::vector();
  const Value session_id = db_current_session_id(db);
  if (session_id.is_nil()) return Value::vector();
  VectorBuilder ids;
  for (const Value& row : session_history_events_data(db, session_id).items()) {
    Value id = row.get("session-history-event/id"_kw);
    // An event pulled without an id is skipped, so the result can be shorter than the list of
    // events.
    if (!id.is_nil()) ids.conj(std::move(id));
  }
  return std::move(ids).build();
}

}  // namespace zorva::app::state::queries
