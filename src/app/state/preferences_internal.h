// Small helpers shared by the preference files of this folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace zorva::app::state::preferences {

Value text_or_nil(const std::optional<std::string>& s);
// The keyword of the name.
inline Value kw(std::string_view name) { return Value::keyword(name); }

}  // namespace zorva::app::state::preferences
