#include "app/state/signals.h"

#include <algorithm>

#include "core/error.h"

namespace zorva::app::state::signals {

const Ref<Cell>& microphone_input_level() {
  static const Ref<Cell> cell = make_cell(0.0);
  return cell;
}

double set_microphone_input_level(const Value& level) {
  double v = 0.0;
  if (level.truthy()) {
    if (!level.is_number()) throw_type_error("number", level);
    v = level.as_number();
  }
  // A NaN level is no reading; it shows as silence rather than slipping past the clamp.
  v = (v != v) ? 0.0 : std::clamp(v, 0.0, 1.0);
  microphone_input_level()->reset(v);
  return v;
}

}  // namespace zorva::app::state::signals
