// The "Suggested changes" prompt with its scrim, and the context choosers' picture preparer.
// Places for now: each draws nothing and records its arguments (toolkit/stand_in.h), so that the
// session screen can be laid out and checked around them. Loop thread only.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::prompted_changes {

// The prompt for `authority` (the current user's authority map).
Element prompted_changes_prompt(const Value& authority);
// The scrim over the whole area that holds it.
Element prompted_changes_scrim();

}  // namespace zorva::ui::features::prompted_changes

namespace zorva::ui::features::session_context {

// Pre-loads the pictures of the mood, location and active scene options; takes no room.
Element context_option_image_preparer();

}  // namespace zorva::ui::features::session_context
