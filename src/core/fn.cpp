/*
 * Makes, prints and calls function values; call_fn rejects a non-function with a TypeError before
 * anything runs, but passes on any number of arguments, so checking the count is left to the body.
 */
#include "core/fn.h"

#include "core/error.h"

namespace zorva {

void Fn::print(std::string& out) const {
  out += "#object[Function ";
  out += name_;
  out += ']';
}

Value make_fn(std::string name, FnBody body) { return Value(make_ref<Fn>(std::move(name), std::move(body))); }

Value call_fn(const Value& f, std::span<const Value> args) {
  const Fn* fn = as_fn(f);
  if (fn == nullptr) throw_type_error("function", f);
  return fn->call(args);
}

void throw_arity(std::string_view name, std::size_t n) {
  throw ArgumentError("Wrong number of args (" + std::to_string(n) + ") passed to: " + std::string(name));
}

}  // namespace zorva
