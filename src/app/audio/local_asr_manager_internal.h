// Helpers shared by the local recognition manager's files and their tests. Loop thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/audio/local_asr_manager.h"
#include "core/value.h"

namespace zorva::app::audio::local_asr_manager::detail {

// Another owning reference to a manager that is alive.
inline ManagerRef ref_of(Manager& m) {
  m.retain();
  return ManagerRef::adopt(&m);
}

// A number as an integer (a double truncated; NaN and infinities count as not a number).
std::optional<std::int64_t> integer_of(const Value& v);
inline std::int64_t integer_or(const Value& v, std::int64_t fallback) { return integer_of(v).value_or(fallback); }
// nil for nullopt.
template <class T>
Value or_nil(const std::optional<T>& v) {
  return v ? Value(*v) : Value();
}

// The error as a value: {:message <text>} plus {:data <data>} for an error that carries data.
Value error_value(std::exception_ptr e);
std::string error_text(std::exception_ptr e);

// Calls a function value with one argument; throws when `f` is not a function.
Value call1(const Value& f, Value arg);
// A function value of one argument. The function may throw.
Value make_fn1(std::string name, std::function<Value(const Value&)> body);
// Calls a function value of no arguments.
Value call0(const Value& f);

}  // namespace zorva::app::audio::local_asr_manager::detail
