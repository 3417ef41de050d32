/*
 * Turns a message text into a map in every case that does not throw, so callers can look up keys
 * without checking the kind first.
 */
#include "app/data/util/edn.h"

#include "app/data/validation_framework/generic_validations.h"
#include "core/edn.h"
#include "core/error.h"

namespace zorva::util::edn {

Value decode_edn_object(const Value& text) {
  if (text.is_nil()) return Value::map();
  if (!text.is_string()) throw_type_error("String", text);
  if (validation_framework::generic_validations::is_blank(text.as_string())) return Value::map();
  Value first = ::zorva::edn::read_first(text.as_string());
  return first.is_map() ? first : Value::map();
}

}  // namespace zorva::util::edn
