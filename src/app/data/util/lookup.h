// Lookups of the "this key, else that key" kind that readers of loosely shaped maps share. Pure.
#pragma once

#include <initializer_list>

#include "core/value.h"

namespace zorva::util {

// The value at the first of the keys that holds a truthy one (neither nil nor false), else nil.
// A value that is not a map finds nothing.
inline Value first_truthy(const Value& m, std::initializer_list<Value> keys) {
  for (const Value& k : keys) {
    Value v = m.get(k);
    if (v.truthy()) return v;
  }
  return Value();
}

}  // namespace zorva::util
