// Tests a payload against its request spec: the client never does, so the backend is where a
// payload that breaks its spec shows up, and is refused. Loop thread only.
#pragma once

#include <string>
#include <vector>

#include "core/value.h"

namespace zorva::devbackend {

// One thing a payload breaks: for the log (keys and checks, never values) and in words a user
// can read ("The session id must be an id.").
struct SpecProblem {
  std::string log;
  std::string words;
};

// What is wrong with `payload` under `spec` ({:required {k check} :optional {k check}
// :predicate check}); empty when nothing is. A payload that is not a map breaks it, as do a
// missing required key, a value its key's check refuses, the spec's predicate, a number that is
// not finite or values nested deeper than kMaxPayloadDepth anywhere in it. A key given nil is a
// key given without a value: the client clears a value so (a nil scene), and no check runs on it.
constexpr int kMaxPayloadDepth = 16;
std::vector<SpecProblem> spec_problems(const Value& spec, const Value& payload);

// The problems' words as one refusal.
std::string refusal_words(const std::vector<SpecProblem>& problems);

// The intent whose HTTP route is `path`, or nil.
Value intent_of_route(std::string_view path);

}  // namespace zorva::devbackend
