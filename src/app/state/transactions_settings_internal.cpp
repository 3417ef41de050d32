#include "app/state/transactions_settings_internal.h"

#include "app/state/connection.h"
#include "app/state/db.h"

namespace zorva::app::state::transactions::settings_internal {

Value write_ui(const Value& values) {
  Value entity = values.assoc(Value::keyword("db/id"), db::ui_ref());
  return connection::app_transact(Value::vector({entity}));
}

Value write_ui_value(const Value& attr, const Value& value) {
  return write_ui(Value::map({{attr, value}}));
}

}  // namespace zorva::app::state::transactions::settings_internal
