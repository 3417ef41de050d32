// Shows values as EDN in failure messages of the domain tests.
#pragma once

#include <ostream>

#include "core/edn.h"

namespace zorva {
inline void PrintTo(const Value& v, std::ostream* os) { *os << to_edn(v); }
}  // namespace zorva
