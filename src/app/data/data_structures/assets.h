// Identity texts of context values (a scene, mood or location choice). Pure; loop thread.
#pragma once

#include <string>

#include "core/value.h"

namespace zorva::data_structures::assets {

// "<type name>/<slug>": the type keyword's name without its namespace, and the label lower-cased
// with every run of characters other than a-z and 0-9 made one hyphen and the hyphens at either
// end removed ("mood/calm-night" for :mood and "Calm Night"). A missing label (nil or false) is
// the empty text, so the slug may be empty ("mood/"); any other label is taken in its string form.
// Throws TypeError when the type is neither a keyword nor a string.
std::string context_value_id(const Value& type, const Value& label);

}  // namespace zorva::data_structures::assets
