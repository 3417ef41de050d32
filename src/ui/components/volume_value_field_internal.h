// For tests: the value fields' process-wide cells back at their start (no controllers, no flags).
#pragma once

namespace zorva::ui::components::general::internal {

void reset_volume_value_cells();

}  // namespace zorva::ui::components::general::internal
