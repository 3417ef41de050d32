/*
 * Clears the signed-in user's traces from the local store in a fixed order: remember the user id,
 * stop the volume animations, reset the UI entity, empty the scene builder's working scene, then
 * reset the account's data. The later steps depend on the earlier ones, since the UI write removes
 * the id that the last step needs and a running animation could write over the volumes just reset.
 * The store writes are separate transactions, so an observer can see the states between them.
 */
#include "app/action/transactions_sign_out.h"

#include "app/action/transactions_internal.h"
#include "app/action/transactions_ui.h"
#include "app/action/transactions_volumes.h"
#include "app/state/account_reset.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries_session.h"

namespace zorva::app::state::transactions {

namespace {

using internal::kw;

}  // namespace

const Value& signed_out_ui_values() {
  // Built once and shared by later calls. The nil entries matter as much as the others: they make
  // set_ui_many retract what the previous user left, whereas an attribute missing from this map
  // would keep its value.
  static const Value v = Value::map({
                                        {kw("ui/authenticated?"), false},
                                        {kw("ui/current-user-id"), Value()},
                                        {kw("ui/current-user-email"), Value()},
                                        {kw("ui/current-user-admin?"), false},
                                        {kw("ui/current-session-id"), Value()},
                                        {kw("ui/session-stage"), kw("chooser")},
                                        {kw("ui/moving"), Value()},
                                        {kw("ui/pending-join-request"), Value()},
                                        {kw("ui/join-requests"), Value()},
                                        {kw("ui/selected-scene"), Value()},
                                        {kw("ui/selected-mood"), Value()},
                                        {kw("ui/selected-location"), Value()},
                                        {kw("ui/scene-builder-selected-scene"), Value()},
                                        {kw("ui/fullscreen-view"), Value()},
                                        {kw("ui/cinematic-mode?"), false},
                                        {kw("ui/loading-action"), Value()},
                                        {kw("ui/api-error-message"), Value()},
                                        {kw("ui/api-diagnostic"), Value()},
                                        {kw("ui/music-volume"), 75.0},
                                        {kw("ui/music-ghost-volume"), 75.0},
                                        {kw("ui/ambience-volume"), 50.0},
                                        {kw("ui/ambience-ghost-volume"), 50.0},
                                        {kw("ui/music-mute-state"), kw("unmuted")},
                                        {kw("ui/ambience-mute-state"), kw("unmuted")},
                                    })
                             .make_immortal();
  return v;
}

Value sign_out() {
  // Read first: the account's data is retracted for this user after its id has left the UI.
  const Value db = connection::db();
  // Nil when the store has no database.
  const Value user_id = db.is_nil() ? Value() : queries::db_current_user_id(db);
  // An animate_live_volume still waiting for its fade would write its own volume and mute state
  // when it resumes. Cancelling makes it outdated, so the 75, 50 and unmuted values written next
  // stay in place.
  cancel_volume_animation(kw("music"));
  cancel_volume_animation(kw("ambience"));
  set_ui_many(signed_out_ui_values());
  // An earlier sign-out may have taken the working scene with that account's scenes, and nothing
  // has opened the scene builder since: it is made again with its starting values.
  if (db_api::pull(connection::db(), Value::vector({kw("scene/id")}), db::ui_scene_ref()).is_nil()) {
    connection::app_transact(Value::vector({db::init_ui_scene_seed_entity(db::ui_scene_defaults())}));
    // The new scene already has its starting values, so the emptying below is not needed on this
    // path.
    return connection::reset_account_state(user_id);
  }
  // Reached only when the working scene exists, so it is emptied in place. The three texts become
  // "" and the scene is active again, whatever the last user had entered.
  connection::app_transact(Value::vector({Value::map({{kw("db/id"), db::ui_scene_ref()},
                                                      {kw("scene/name"), ""},
                                                      {kw("scene/icon"), ""},
                                                      {kw("scene/description"), ""},
                                                      {kw("scene/active?"), true},
                                                      {kw("scene/moods"), Value::vector()},
                                                      {kw("scene/locations"), Value::vector()},
                                                      {kw("scene/triggers"), Value::vector()}})}));
  // Uses the id kept from the start; asking the store again here would find no current user.
  return connection::reset_account_state(user_id);
}

}  // namespace zorva::app::state::transactions
