/*
 * Wipes a signing-out account's data from the local store. Cached queries collect ids from one
 * database snapshot, retract_entities_tx turns each id list into retraction operations, and
 * reset_account_state gathers them in one builder and transacts them together. The user's own rows
 * are found through the user id, while the session kinds and asset lists are cleared for everyone
 * by identity attribute alone.
 */
#include "app/state/account_reset.h"

#include <string_view>

#include "app/state/connection.h"
#include "core/edn.h"

namespace zorva::app::state::connection {

namespace {

// Each query is parsed once, on first use, and then held in a function-level static for the rest
// of the process.
Value form(std::string_view text) { return edn::read(text).make_immortal(); }

const Value& user_scenes_query() {
  static const Value q = form(
      "[:find ?scene-id :in $ ?user-id :where [?user :user/id ?user-id] [?scene :scene/creator ?user]"
      " [?scene :scene/id ?scene-id]]");
  return q;
}
const Value& user_scene_triggers_query() {
  static const Value q = form(
      "[:find ?trigger-id :in $ ?user-id :where [?user :user/id ?user-id] [?scene :scene/creator ?user]"
      " [?scene :scene/triggers ?trigger] [?trigger :scene-trigger/id ?trigger-id]]");
  return q;
}
const Value& user_usage_events_query() {
  static const Value q = form(
      "[:find ?event-id :in $ ?user-id :where [?user :user/id ?user-id] [?event :usage-event/user ?user]"
      " [?event :usage-event/id ?event-id]]");
  return q;
}
// Unlike the other user queries, this one matches the id stored on the event itself, so it needs
// no user entity to find them.
const Value& user_intent_events_query() {
  static const Value q = form(
      "[:find ?event-id :in $ ?user-id :where [?event :intent-event/actor-user-id ?user-id]"
      " [?event :intent-event/id ?event-id]]");
  return q;
}
// Every value of one identity attribute: every entity of that kind.
const Value& all_ids_query() {
  static const Value q = form("[:find ?id :in $ ?attr :where [?e ?attr ?id]]");
  return q;
}

void append(VectorBuilder& out, const Value& ops) {
  for (const Value& op : ops.items()) out.conj(op);
}

}  // namespace

Value retract_entities_tx(const Value& attr, const Value& values) {
  VectorBuilder ops(values.count());
  for (const Value& v : values.items()) ops.conj(Value::vector({"db/retractEntity"_kw, Value::vector({attr, v})}));
  return std::move(ops).build();
}

Value reset_account_state(const Value& user_id) {
  // All ids come from this snapshot, taken before anything is retracted, so scenes and triggers
  // can still be reached through the user entity.
  const Value current = db();
  if (current.is_nil()) return Value();
  VectorBuilder tx;
  if (!user_id.is_nil()) {
    append(tx, retract_entities_tx("scene-trigger/id"_kw, query_ids(current, user_scene_triggers_query(), {user_id})));
    append(tx, retract_entities_tx("scene/id"_kw, query_ids(current, user_scenes_query(), {user_id})));
    append(tx, retract_entities_tx("usage-event/id"_kw, query_ids(current, user_usage_events_query(), {user_id})));
    append(tx, retract_entities_tx("intent-event/id"_kw, query_ids(current, user_intent_events_query(), {user_id})));
  }
  for (const char* attr :
       {"session-transcript-analysis-change/id", "session-transcript-analysis/id", "session-context-pending-changes/id",
        "session-history-event/id", "session-transcript/id", "session-membership/id", "asset-list/id", "session/id"}) {
    const Value a = Value::keyword(attr);
    append(tx, retract_entities_tx(a, query_ids(current, all_ids_query(), {a})));
  }
  if (!user_id.is_nil()) tx.conj(Value::vector({"db/retractEntity"_kw, Value::vector({"user/id"_kw, user_id})}));
  // Counted before build() moves the contents out. A user with 3 triggers and 2 scenes, plus one
  // session and nothing else stored, gives 3 + 2 + 1 + 1 = 7, the last being the user entity.
  const std::size_t count = tx.count();
  Value ops = std::move(tx).build();
  if (count > 0) app_transact(ops);
  return Value::map({{"retracted-count"_kw, static_cast<std::int64_t>(count)}});
}

}  // namespace zorva::app::state::connection
