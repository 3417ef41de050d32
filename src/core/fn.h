// Function values: callables carried inside Values (transaction functions,
// connection listeners, functions handed to queries).
//
// A function value compares and hashes by identity, like any object without
// an equality of its own; a copy with other metadata is another function
// value over the same body.
//
// Loop thread only, like every Value.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/value.h"

namespace zorva {

class Fn final : public Object {
 public:
  using Body = std::function<Value(std::span<const Value> args)>;

  Fn(Body body, std::string name, Value meta = Value());

  const std::string& name() const { return name_; }
  Value call(std::span<const Value> args) const { return (*body_)(args); }

  std::string_view type_name() const override { return "Fn"; }
  // #object[Fn name]
  void print(std::string& out) const override;
  Value with_meta(Value m) const override;

 private:
  std::shared_ptr<const Body> body_;
  std::string name_;
};

// A function value over body; the name only shows in its printed form.
Value make_fn(Fn::Body body, std::string name = {});
inline const Fn* as_fn(const Value& v) { return v.object_if<Fn>(); }
inline bool is_fn(const Value& v) { return as_fn(v) != nullptr; }

// Calls f with args. TypeError "Expected a function, got <type>." when f is
// not a function value.
Value call_fn(const Value& f, std::span<const Value> args);
inline Value call_fn(const Value& f, std::initializer_list<Value> args) {
  return call_fn(f, std::span<const Value>(args.begin(), args.size()));
}

}  // namespace zorva
