/*
 * Shapes the current session's memberships and the join requests into plain maps for display. The
 * member list and own_membership_status() share one query and one pull pattern, but only the list
 * filters by status, so the status read can also report a user who is no longer present. Join
 * requests come from UI values, not from memberships. The subscriptions reuse the plain read
 * functions as selectors and pair them with a set of watched attributes, so a selector that starts
 * reading another attribute needs it added to its set.
 */
#include "app/state/queries_members.h"

#include "app/data/data_structures/db/queries_entities.h"
#include "app/data/data_structures/display_color.h"
#include "app/state/db_api.h"
#include "app/state/queries.h"
#include "app/state/queries_internal.h"
#include "app/state/queries_session.h"

namespace zorva::app::state::queries {

using internal::form;

// The user part comes from the data layer's own pull. It has to stay in the pattern, because host,
// self and own-status checks all compare the nested :user/id.
const Value& session_member_pull() {
  static const Value p = [] {
    VectorBuilder b;
    for (const char* attr :
         {"db/id", "session-membership/id", "session-membership/status", "session-membership/display-name",
          "session-membership/display-color-h", "session-membership/display-color-s",
          "session-membership/display-color-v", "session-membership/collaborative-control?"})
      b.conj(Value::keyword(attr));
    b.conj(Value::map({{"session-membership/user"_kw, data_structures::db::queries::user_pull()}}));
    return std::move(b).build().make_immortal();
  }();
  return p;
}

const Value& session_members_by_session_id() {
  static const Value q = form(
      "[:find ?member :in $ ?session-id :where [?session :session/id ?session-id] [?session :session/members "
      "?member]]");
  return q;
}

Value session_members(const Value& db) {
  const Value session_id = db_current_session_id(db);
  if (!session_id.truthy()) return Value::vector();
  const Value ids = query_entity_ids(db, session_members_by_session_id(), {session_id});
  const Value user_id = db_current_user_id(db);
  // Host and user are looked up once, before the loop, since every member's flags are worked out
  // against the same two ids.
  const Value host_id = db_current_session_host_user_id(db);
  // A missing id matches nothing: nobody signed in is no host, and a membership without its user is
  // nobody's own row.
  auto same = [](const Value& a, const Value& b) { return !a.is_nil() && a == b; };
  const bool user_is_host = same(user_id, host_id);
  VectorBuilder out;
  for (const Value& m : db_api::pull_many(db, session_member_pull(), ids).items()) {
    // Compares with :present exactly, so a membership without a status is left out as well.
    if (!(m.get("session-membership/status"_kw) == "present"_kw)) continue;
    const Value member_user_id = m.get("session-membership/user"_kw).get("user/id"_kw);
    const bool self = same(member_user_id, user_id);
    // With u1 as signed-in host and u2 present, u1's view has :host? and :self? true but
    // :can-manage? false, while u2's has only :can-manage? true of those three. When u2 is signed
    // in, nobody has :can-manage? true.
    out.conj(Value::map({
        {"id"_kw, m.get("session-membership/id"_kw)},
        {"user-id"_kw, member_user_id},
        {"display-name"_kw, m.get("session-membership/display-name"_kw)},
        {"display-color"_kw, data_structures::display_color::normalize(
                                 Value::map({{"hue"_kw, m.get("session-membership/display-color-h"_kw)},
                                             {"saturation"_kw, m.get("session-membership/display-color-s"_kw)},
                                             {"brightness"_kw, m.get("session-membership/display-color-v"_kw)}}))},
        {"status"_kw, m.get("session-membership/status"_kw)},
        {"host?"_kw, same(member_user_id, host_id)},
        {"self?"_kw, self},
        {"can-manage?"_kw, user_is_host && !self},
        {"collaborative-control?"_kw, m.get("session-membership/collaborative-control?"_kw)},
    }));
  }
  return std::move(out).build();
}

// The set covers what selects the session, user and host as well as the membership fields shown.
// Of the pulled user the view takes only :user/id, so that is the one user attribute watched.
Ref<Cell> subscribe_to_session_members() {
  static const Value watch = form(
      "#{:ui/current-session-id :ui/current-user-id :session/id :session/host :session/members :user/id"
      " :session-membership/id :session-membership/session :session-membership/user :session-membership/status"
      " :session-membership/display-name :session-membership/display-color-h :session-membership/display-color-s"
      " :session-membership/display-color-v :session-membership/collaborative-control?}");
  return internal::subscribe(Value::vector({"session/members"_kw}), watch, session_members);
}

Value own_membership_status(const Value& db, const Value& session_id) {
  const Value user_id = db_current_user_id(db);
  // The nil test must come before the loop: a nil user id would equal the missing id of a
  // membership without a user and return a stranger's status.
  if (!session_id.truthy() || user_id.is_nil()) return Value();
  // Works for the session passed in, which need not be the current one.
  const Value ids = query_entity_ids(db, session_members_by_session_id(), {session_id});
  for (const Value& m : db_api::pull_many(db, session_member_pull(), ids).items())
    if (m.get("session-membership/user"_kw).get("user/id"_kw) == user_id) return m.get("session-membership/status"_kw);
  return Value();
}

// The empty-vector default lets the loop run when no requests are stored. Each request is reshaped
// without filtering, so the result has as many entries as the stored value.
Value session_pending_join_requests(const Value& db) {
  VectorBuilder out;
  for (const Value& request : db_ui_value(db, "ui/join-requests"_kw, Value::vector()).items()) {
    const Value user = request.get("join-request/user"_kw);
    out.conj(Value::map({{"id"_kw, request.get("join-request/id"_kw)},
                         {"user-id"_kw, user.get("user/id"_kw)},
                         {"display-name"_kw, user.get("user/display-name"_kw)}}));
  }
  return std::move(out).build();
}

// One watched attribute is enough, because the requests and their users are read as nested data
// inside that value.
Ref<Cell> subscribe_to_pending_join_requests() {
  return internal::subscribe(Value::vector({"session/pending-join-requests"_kw}), Value::set({"ui/join-requests"_kw}),
                             session_pending_join_requests);
}

Value pending_join_request() { return ui_value("ui/pending-join-request"_kw, Value()); }

// Uses the same key and nil default as pending_join_request(), so the direct read and the
// subscription agree on what absence looks like.
Ref<Cell> subscribe_to_pending_join_request() { return subscribe_to_ui_value("ui/pending-join-request"_kw, Value()); }

}  // namespace zorva::app::state::queries
