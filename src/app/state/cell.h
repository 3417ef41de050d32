// Cell: a mutable holder of one Value that tells its watches of every change, the live value a
// subscription hands its consumers (and a plain state cell where one is needed).
//
// Loop thread only.
//
// Invariants:
// (1) reset() stores the new value before any watch runs; watches see (old, new) and may read
//     or reset the cell themselves.
// (2) Watches run synchronously inside reset(), in the order their keys were first added; a
//     watch added or removed while they run takes effect from the next reset().
// (3) A watch that throws is logged and the other watches still run; reset() never throws
//     because of a watch.
//
// Owned through Ref<Cell> by everyone who holds it; intentionally not copyable.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/value.h"

namespace zorva::app::state {

class Cell final : public Object {
 public:
  // (watch key, old value, new value)
  using WatchFn = std::function<void(const Value& key, const Value& old_value, const Value& new_value)>;

  explicit Cell(Value v = Value()) : value_(std::move(v)) {}

  const Value& value() const { return value_; }
  const Value& deref() const { return value_; }

  // Stores v and runs every watch with the previous value and v.
  void reset(Value v);

  // Adds the watch under key, replacing an earlier one of that key (keeping its place).
  void add_watch(const Value& key, WatchFn fn);
  void remove_watch(const Value& key);
  std::size_t watch_count() const { return watches_.size(); }

  std::string_view type_name() const override { return "Atom"; }
  // #object[Atom {:val <value>}]
  void print(std::string& out) const override;

 private:
  Value value_;
  std::vector<std::pair<Value, std::shared_ptr<const WatchFn>>> watches_;
};

inline Ref<Cell> make_cell(Value v = Value()) { return make_ref<Cell>(std::move(v)); }

}  // namespace zorva::app::state
