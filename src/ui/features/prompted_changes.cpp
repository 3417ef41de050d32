#include "ui/features/prompted_changes.h"

#include "ui/toolkit/stand_in.h"

namespace zorva::ui::features::prompted_changes {

Element prompted_changes_prompt(const Value& authority) {
  return stand_in("ui.features.prompted-changes/prompted-changes-prompt", Value::vector({authority}));
}

Element prompted_changes_scrim() { return stand_in("ui.features.prompted-changes/prompted-changes-scrim", Value::vector({})); }

}  // namespace zorva::ui::features::prompted_changes

namespace zorva::ui::features::session_context {

Element context_option_image_preparer() {
  return stand_in("ui.features.session-context/context-option-image-preparer", Value::vector({}));
}

}  // namespace zorva::ui::features::session_context
