#include "ui/features/session_context_settings_tab.h"

#include "ui/toolkit/stand_in.h"

namespace zorva::ui::features::session_context {

Element settings_tab(const Value& props) {
  return stand_in("ui.features.session-context/settings-tab", Value::vector({props}));
}

}  // namespace zorva::ui::features::session_context
