// The scene builder (a stand-in until it is built), given {:mobile? <bool>}. Loop thread only.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::scene_builder {

Element scene_builder(const Value& options);

}  // namespace zorva::ui::views::scene_builder
