/*
 * Decides which join-request messages change the UI entity. A list is accepted when its session is
 * the current one. A single change is stored through set_pending_join_request() while it is
 * pending, and otherwise has to match the stored request by id before it clears it. Session and
 * stored request are read from the database at the time of the call.
 */
#include "app/sync/join_requests.h"

#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/state/queries_session.h"

namespace zorva::app::sync::reconcile {

namespace connection = state::connection;

namespace {

Value current_session_id() {
  const Value db = connection::db();
  return db.is_nil() ? Value() : state::queries::db_current_session_id(db);
}

Value own_request() {
  const Value db = connection::db();
  return db.is_nil() ? Value() : state::queries::db_ui_value(db, "ui/pending-join-request"_kw, Value());
}

}  // namespace

Value apply_join_requests(const Value& message) {
  if (message.get("session-id"_kw) != current_session_id()) return Value();
  VectorBuilder list;
  const Value requests = message.get("join-requests"_kw);
  if (requests.is_vector() || requests.is_list())
    for (const Value& r : requests.items()) list.conj(r);
  return connection::app_transact(Value::vector(
      {Value::map({{"db/id"_kw, state::db::ui_ref()}, {"ui/join-requests"_kw, std::move(list).build()}})}));
}

Value apply_join_request_changed(const Value& join_request) {
  const Value status = join_request.get("join-request/status"_kw);
  if (status == "pending"_kw) return set_pending_join_request(join_request);
  // A late answer to an earlier request carries another id and must not clear the one now
  // outstanding.
  if (own_request().get("join-request/id"_kw) != join_request.get("join-request/id"_kw)) return Value();
  const Value& ui = state::db::ui_ref();
  // The retraction and the declined text share one transaction, so no database value shows the
  // request gone without its explanation.
  Value tx = Value::vector({Value::vector({"db/retract"_kw, ui, "ui/pending-join-request"_kw})});
  if (status == "rejected"_kw)
    tx = std::move(tx).conj(Value::map({{"db/id"_kw, ui}, {"ui/api-error-message"_kw, kJoinDeclinedMessage}}));
  return connection::app_transact(tx);
}

Value set_pending_join_request(const Value& join_request) {
  const Value requested = join_request.get("join-request/session"_kw).get("session/id"_kw);
  if (requested == current_session_id()) return Value();
  return connection::app_transact(
      Value::vector({Value::map({{"db/id"_kw, state::db::ui_ref()}, {"ui/pending-join-request"_kw, join_request}})}));
}

}  // namespace zorva::app::sync::reconcile
