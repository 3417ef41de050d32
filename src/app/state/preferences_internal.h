// Small helpers shared by the preference files of this folder.
#pragma once

#include <optional>
#include <string>

#include "core/value.h"

namespace zorva::app::state::preferences {

Value text_or_nil(const std::optional<std::string>& s);

}  // namespace zorva::app::state::preferences
