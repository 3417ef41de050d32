// The endpoint definitions of the intents catalogue: one per HTTP route of the backend, and one
// per socket. Each is a map {:method <:post or :websocket> :uri <path beginning with "/v1/">},
// built the first time it is read. Loop thread only.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"

namespace zorva::intents_framework::endpoints {

// {:method :websocket :uri "/v1/sessions/stream"}
const Value& session_stream();
// {:method :websocket :uri "/v1/asr/stream"}
const Value& asr_stream();

// The 37 HTTP endpoint definitions, in catalogue order, by name: the intent's name, except
// "scene-create", "scene-update" and "scene-delete" for the three scene routes.
const std::vector<std::pair<std::string_view, Value>>& http_endpoints();
// The HTTP endpoint definition of that name; nil when there is none.
Value http_endpoint_named(std::string_view name);

}  // namespace zorva::intents_framework::endpoints
