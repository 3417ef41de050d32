// The intent request record. Pure; loop thread only (it makes Values).
#pragma once

#include "core/value.h"

namespace zorva::api::contracts::request {

// A new map of exactly :intent-kw and :payload with the given values (nil where one was not
// given). Adds no request id, checks nothing, does not consult the catalogue.
Value build_intent_request(const Value& m);

}  // namespace zorva::api::contracts::request
