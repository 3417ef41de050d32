// Copy-on-change rebuilding of collections: a function applied to every element (or map value)
// gives a new collection only from the first element that comes back different (not identical);
// when nothing changes the collection itself is returned, shared, and nothing is allocated. What
// rewrites over large nested values (snapshots, transaction data) use to keep unchanged parts.
// Pure; loop thread.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "core/value.h"

namespace zorva::util {

// f(element) for every element of a vector, list or set, keeping the kind; any other value is
// returned unchanged.
template <class F>
Value map_elements(const Value& x, F&& f) {
  if (!x.is_vector() && !x.is_list() && !x.is_set()) return x;
  const auto items = x.items();
  std::vector<Value> out;  // filled from the first changed element on
  bool changed = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    Value v = f(items[i]);
    if (!changed) {
      if (v.identical(items[i])) continue;
      changed = true;
      out.reserve(items.size());
      out.assign(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i));
    }
    out.push_back(std::move(v));
  }
  if (!changed) return x;
  if (x.is_vector()) return Value::vector(std::move(out));
  if (x.is_list()) return Value::list(std::move(out));
  return Value::set(std::move(out));
}

// The map with every value replaced by f(key, value) (a std::optional<Value>); an entry for which
// f gives nullopt is dropped.
template <class F>
Value map_entries(const Value& m, F&& f) {
  const auto entries = m.entries();
  std::optional<MapBuilder> out;  // made at the first change
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::optional<Value> v = f(entries[i].key, entries[i].val);
    if (!out) {
      if (v && v->identical(entries[i].val)) continue;
      out.emplace(entries.size());
      for (std::size_t j = 0; j < i; ++j) out->assoc(entries[j].key, entries[j].val);
    }
    if (v) out->assoc(entries[i].key, std::move(*v));
  }
  return out ? std::move(*out).build() : m;
}

}  // namespace zorva::util
