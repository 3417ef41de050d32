// The UI entity's schema: 64 attribute maps of :ui/* attributes, all cardinality one, :ui/id
// unique by identity. Five of them (:ui/listening-readiness, :ui/pending-join-request,
// :ui/join-requests, :ui/session-list, :ui/asr-lifecycle) declare no value type: they hold
// whole structured values. Built once on first use; immortal afterwards.
#pragma once

#include "core/value.h"

namespace zorva::app::state::schemas {

const Value& ui_state_schema();

}  // namespace zorva::app::state::schemas
