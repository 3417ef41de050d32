// Helpers shared by the files of the request specs.
#pragma once

#include "core/value.h"

namespace zorva::intents_framework::specs::requests {

// A spec value built once and kept for the life of the process (one per call site, since every
// lambda is a type of its own).
template <class Build>
const Value& once(Build build) {
  static const Value v = build().make_immortal();
  return v;
}

}  // namespace zorva::intents_framework::specs::requests
