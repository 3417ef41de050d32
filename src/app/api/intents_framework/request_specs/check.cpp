/*
 * Makes and runs named checks, the leaves of request specs, each carrying a C++ test inside a
 * Value.
 */
#include "app/api/intents_framework/request_specs/check.h"

#include "core/edn.h"
#include "core/error.h"

namespace zorva::intents_framework::specs::requests {

void Check::print(std::string& out) const {
  out += "#object[Check ";
  edn::print_string_literal(out, name_);
  out += "]";
}

Value make_check(std::string name, std::function<bool(const Value&)> test) {
  return Value(make_ref<Check>(std::move(name), std::move(test)));
}

// A value that is not a Check throws a type error; it does not count as a failed test.
bool passes(const Value& check, const Value& v) {
  const Check* c = check.object_if<Check>();
  if (!c) throw_type_error("Check", check);
  return (*c)(v);
}

}  // namespace zorva::intents_framework::specs::requests
