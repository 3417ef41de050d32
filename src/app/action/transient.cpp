/*
 * Turns each flag change into one entity map under the UI entity's reference and transacts it, so
 * that attributes named in one call change together; only the end of a move reads the store before
 * it writes.
 */
#include "app/action/transient.h"

#include <initializer_list>
#include <utility>

#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"

namespace zorva::app::action::transient {

namespace {

Value write_ui(std::initializer_list<std::pair<Value, Value>> attrs) {
  Value entity = Value::map({{"db/id"_kw, state::db::ui_ref()}});
  // A nil value has to go into the map as well: it is what retracts the attribute, while an
  // attribute left out keeps its value.
  for (const auto& [attr, value] : attrs) entity = std::move(entity).assoc(attr, value);
  return state::connection::app_transact(Value::vector({std::move(entity)}));
}

}  // namespace

Value begin(const Value& action) {
  return write_ui({{"ui/loading-action"_kw, action}, {"ui/api-error-message"_kw, Value()}});
}

Value begin_quietly(const Value& action) { return write_ui({{"ui/loading-action"_kw, action}}); }

Value settle() { return write_ui({{"ui/loading-action"_kw, Value()}}); }

Value settle_with_error(const Value& message) {
  return write_ui({{"ui/loading-action"_kw, Value()}, {"ui/api-error-message"_kw, message}});
}

Value begin_move(const Value& intent) { return write_ui({{"ui/moving"_kw, intent}}); }

Value settle_move(const Value& intent) {
  // After begin_move(A) and begin_move(B) the attribute holds B, so settle_move(A) stops here and
  // B's own settle still finds its intent.
  if (state::queries::ui_value("ui/moving"_kw, Value()) != intent) return Value();
  return write_ui({{"ui/moving"_kw, Value()}});
}

Value set_playback_pending(const Value& paused) {
  return write_ui({{"ui/playback-pending-paused?"_kw, paused}, {"ui/playback-pending?"_kw, true}});
}

Value clear_playback_pending() { return write_ui({{"ui/playback-pending?"_kw, false}}); }

}  // namespace zorva::app::action::transient
