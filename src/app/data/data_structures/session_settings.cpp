#include "app/data/data_structures/session_settings.h"

namespace zorva::data_structures::session_settings {

bool is_change_sensitivity(const Value& v) {
  if (!v.is_number()) return false;
  const double x = v.as_number();
  return x >= kChangeSensitivityMin && x <= kChangeSensitivityMax;  // NaN fails both
}

}  // namespace zorva::data_structures::session_settings
