// Reading of message texts from the session and speech streams. Pure; loop thread (makes Values).
#pragma once

#include "core/value.h"

namespace zorva::util::edn {

// The map that a message text holds: the first EDN value of the text when it is a map, an empty
// map when it is any other value, and an empty map for a blank text (nil, empty or only white
// space). Text that is not EDN raises the reader's ParseError unchanged; a value that is neither
// a string nor nil raises TypeError.
Value decode_edn_object(const Value& text);

}  // namespace zorva::util::edn
