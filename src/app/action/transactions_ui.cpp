/*
 * Turns changes to the UI entity into single transactions on db::ui_ref(). One attribute goes
 * through set_ui_value, several through set_ui_many, which first lets normalize_ui_values unfold
 * the :ui/api-state shorthand. The named setters only fix the attribute, and the ones that clear
 * either pass nil or use retract_ui.
 */
#include "app/action/transactions_ui.h"

#include <utility>

#include "app/state/connection.h"
#include "app/state/db.h"
#include "core/edn.h"

namespace zorva::app::state::transactions {

namespace {

Value retract_ui(const Value& attr) {
  return connection::app_transact(Value::vector({Value::vector({"db/retract"_kw, db::ui_ref(), attr})}));
}

}  // namespace

Value set_ui_value(const Value& attr, const Value& value) {
  return connection::app_transact(Value::vector({Value::map({{"db/id"_kw, db::ui_ref()}, {attr, value}})}));
}

Value api_error_message(const Value& error) {
  if (error.is_nil() || error.is_string()) return error;
  // A map without :message gives nil, which removes the shown error rather than printing the map.
  if (error.is_map()) return error.get("message"_kw);
  return Value(to_edn(error));
}

Value normalize_ui_values(const Value& values) {
  const Value state = values.get("ui/api-state"_kw);
  if (!state.truthy()) return values;
  // Example: {:ui/api-state {:error {:message "Busy"}}} becomes :ui/api-error-message "Busy" with
  // nil for the loading action and the diagnostic, so an older diagnostic does not linger beside a
  // new error.
  return values.dissoc("ui/api-state"_kw)
      .assoc("ui/loading-action"_kw, state.get("loading-action"_kw))
      .assoc("ui/api-error-message"_kw, api_error_message(state.get("error"_kw)))
      .assoc("ui/api-diagnostic"_kw, state.get("diagnostic"_kw));
}

Value set_ui_many(const Value& values) {
  // The id is added last, so a :db/id in the caller's map cannot direct the write to another
  // entity.
  Value entity = normalize_ui_values(values).assoc("db/id"_kw, db::ui_ref());
  return connection::app_transact(Value::vector({std::move(entity)}));
}

Value set_listening(const Value& on) { return set_ui_value("ui/listening?"_kw, on); }
Value set_listening_transitioning(const Value& on) { return set_ui_value("ui/listening-transitioning?"_kw, on); }
Value set_listening_error(const Value& message) { return set_ui_value("ui/listening-error-message"_kw, message); }
Value clear_listening_error() { return set_listening_error(Value()); }
Value set_listening_readiness(const Value& snapshot) { return set_ui_value("ui/listening-readiness"_kw, snapshot); }
Value set_fullscreen_view(const Value& view) { return set_ui_value("ui/fullscreen-view"_kw, view); }
Value close_fullscreen_view() { return set_fullscreen_view(Value()); }
Value set_context_tab(const Value& tab) { return set_ui_value("ui/context-tab"_kw, tab); }
Value set_session_stage(const Value& stage) { return set_ui_value("ui/session-stage"_kw, stage); }
Value set_ui_stream_friendly_mode(const Value& on) { return set_ui_value("ui/stream-friendly-mode?"_kw, on); }
Value clear_current_user_email() { return retract_ui("ui/current-user-email"_kw); }
Value clear_current_user_id() { return retract_ui("ui/current-user-id"_kw); }

Value publish_signed_in(const Value& user_id, const Value& email) {
  // One transaction, so nobody observes an authenticated user without an id. The API state names
  // no :diagnostic, yet the expansion still yields nil for it and so clears it.
  return set_ui_many(
      Value::map({{"ui/loading-stage"_kw, Value()},
                  {"ui/authenticated?"_kw, true},
                  {"ui/listening?"_kw, true},
                  {"ui/api-state"_kw, Value::map({{"error"_kw, Value()}, {"loading-action"_kw, Value()}})},
                  {"ui/current-user-id"_kw, user_id},
                  {"ui/current-user-email"_kw, email}}));
}

}  // namespace zorva::app::state::transactions
