#include "core/fn.h"

#include <memory>
#include <utility>

#include "core/error.h"

namespace zorva {

Fn::Fn(Body body, std::string name, Value meta)
    : body_(std::make_shared<const Body>(std::move(body))), name_(std::move(name)) {
  meta_ = std::move(meta);
}

void Fn::print(std::string& out) const {
  out += "#object[Fn";
  if (!name_.empty()) {
    out += ' ';
    out += name_;
  }
  out += ']';
}

Value Fn::with_meta(Value m) const {
  auto copy = make_ref<Fn>(Body(), name_, std::move(m));
  copy->body_ = body_;
  return Value(std::move(copy));
}

Value make_fn(Fn::Body body, std::string name) { return Value(make_ref<Fn>(std::move(body), std::move(name))); }

Value call_fn(const Value& f, std::span<const Value> args) {
  const Fn* fn = as_fn(f);
  if (fn == nullptr) throw_type_error("a function", f);
  return fn->call(args);
}

}  // namespace zorva
