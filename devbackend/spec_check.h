// Tests a payload against its request spec, for the development backend's log: the client never
// does, so the backend is where a payload that breaks its spec shows up. Loop thread only.
#pragma once

#include <string>
#include <vector>

#include "core/value.h"

namespace zorva::devbackend {

// What is wrong with `payload` under `spec` ({:required {k check} :optional {k check}
// :predicate check}); empty when nothing is. Names keys and checks, never values.
std::vector<std::string> spec_problems(const Value& spec, const Value& payload);

// The part of spec_problems() that the backend refuses: a value the payload carries that breaks
// its key's check. Missing keys and the spec's predicate are left to the intent's handler,
// which answers for them itself (a session intent falls back on the caller's session).
std::vector<std::string> value_problems(const Value& spec, const Value& payload);

// The intent whose HTTP route is `path`, or nil.
Value intent_of_route(std::string_view path);

}  // namespace zorva::devbackend
