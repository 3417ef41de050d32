// A named test of one value, held inside request specs as a Value object. Loop thread only.
//
// Equality is identity: two specs are equal when they hold the very same checks, as specs that
// share a check value do.
#pragma once

#include <functional>
#include <string>

#include "core/value.h"

namespace zorva::intents_framework::specs::requests {

class Check final : public Object {
 public:
  Check(std::string name, std::function<bool(const Value&)> test) : name_(std::move(name)), test_(std::move(test)) {}
  std::string_view type_name() const override { return "Check"; }
  void print(std::string& out) const override;  // #object[Check "<name>"]
  bool operator()(const Value& v) const { return test_(v); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::function<bool(const Value&)> test_;
};

Value make_check(std::string name, std::function<bool(const Value&)> test);

// Applies a check held in a spec. REQUIRES: `check` is a Check.
bool passes(const Value& check, const Value& v);

}  // namespace zorva::intents_framework::specs::requests
