/*
 * Builds a semantics element around an empty child, hidden so that accessibility queries skip it.
 */
#include "ui/toolkit/stand_in.h"

#include "ui/toolkit/semantics.h"

namespace zorva::ui {

using namespace literals;

Element stand_in(const char* name, Value args) {
  return semantics(Value::map({{"hidden"_kw, Value(true)}, {"args"_kw, std::move(args)}}), Element())
      .with_key(Value::keyword(name));
}

}  // namespace zorva::ui
