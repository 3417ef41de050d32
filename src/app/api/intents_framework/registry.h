// The intents catalogue: each of the 43 intent keywords mapped to its entry
//   {:intent-key k
//    :transports {:http {:endpoint e}                              ; when it has an HTTP route
//                 :websocket {:intent-key k :endpoint <socket>}}    ; when it travels on a socket
//    :spec <request spec>}
// Built the first time it is read, from the endpoint definitions and the request specs, and never
// changed. Loop thread only.
#pragma once

#include "core/value.h"

namespace zorva::intents_framework::registry {

// An intent with its own HTTP route, the session stream declared as a second transport.
Value session_intent(const Value& k, const Value& spec, const Value& endpoint);
Value http_only_intent(const Value& k, const Value& spec, const Value& endpoint);
Value websocket_only_intent(const Value& k, const Value& spec, const Value& socket_endpoint);

// The catalogue.
const Value& registry();

// The HTTP endpoint definition of the intent, or nil when it has no entry or no HTTP route.
// Neither throws nor logs.
Value http_endpoint(const Value& intent);

}  // namespace zorva::intents_framework::registry
