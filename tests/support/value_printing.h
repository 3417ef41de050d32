// Lets GoogleTest print Values as EDN, so a failing comparison shows the :error map.
#pragma once

#include <ostream>

#include "core/edn.h"
#include "core/value.h"

namespace zorva {
inline void PrintTo(const Value& v, std::ostream* os) { *os << edn::print(v); }
}  // namespace zorva
