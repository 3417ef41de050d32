// The UI-entity writes of the settings: one transaction each through the transaction entry, nil
// retracting an attribute. Loop thread only.
#pragma once

#include "core/value.h"

namespace zorva::app::state::transactions::settings_internal {

// Writes every entry of `values` (UI attribute → value) on the UI entity in one transaction;
// returns the report.
Value write_ui(const Value& values);
Value write_ui_value(const Value& attr, const Value& value);

}  // namespace zorva::app::state::transactions::settings_internal
