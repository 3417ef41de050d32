// Function values: a callable that travels as a Value — a query input, a pull
// transform or visitor, a built-in query function, a callback in an option map.
//
// A Fn wraps a C++ callable taking its positional arguments as a span. It
// equals only itself (identity), like every function value.
//
// Loop thread only, like every Value.
#pragma once

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/value.h"

namespace zorva {

using FnBody = std::function<Value(std::span<const Value> args)>;

class Fn final : public Object {
 public:
  Fn(std::string name, FnBody body) : name_(std::move(name)), body_(std::move(body)) {}

  const std::string& name() const { return name_; }
  Value call(std::span<const Value> args) const { return body_(args); }

  std::string_view type_name() const override { return "Function"; }
  // #object[Function name]
  void print(std::string& out) const override;

 private:
  std::string name_;
  FnBody body_;
};

Value make_fn(std::string name, FnBody body);
inline const Fn* as_fn(const Value& v) { return v.object_if<Fn>(); }
inline bool is_fn(const Value& v) { return as_fn(v) != nullptr; }

// Calls f with the arguments. TypeError "Expected function, got <type>."
// when f is no function.
Value call_fn(const Value& f, std::span<const Value> args);
inline Value call_fn(const Value& f, std::initializer_list<Value> args) {
  return call_fn(f, std::span<const Value>(args.begin(), args.size()));
}

// "Wrong number of args (n) passed to: name" (ArgumentError).
[[noreturn]] void throw_arity(std::string_view name, std::size_t n);

}  // namespace zorva
