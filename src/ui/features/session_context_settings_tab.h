// The Settings tab of the context panel. A place for now: it draws nothing and records its props
// (toolkit/stand_in.h), so that the panel can be laid out and checked around it. Loop thread only.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::session_context {

// Props: :show-title? :mobile? :fill? :authority.
Element settings_tab(const Value& props);

}  // namespace zorva::ui::features::session_context
