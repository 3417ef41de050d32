// Helpers that the named reads of app/state share: fixed query forms and pull patterns, the
// watch sets they extend, and the one way a named read registers its subscription.
// Loop thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/state/connection.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/value.h"

namespace zorva::app::state::queries::internal {

// A query form or pull pattern kept for the life of the process: the store's caches key on the
// value, so a form read once is parsed once.
inline Value form(std::string_view text) { return edn::read(text).make_immortal(); }

// The connection's database value for the plain forms that must raise without one.
inline Value current_db() {
  Value db = connection::db();
  if (db.is_nil()) throw Error("Connection is not initialized.", Value::map({{"op"_kw, "q"_kw}}));
  return db;
}

// The set with the extra attributes added.
inline Value with_watched(Value attrs, std::initializer_list<Value> extra) {
  for (const Value& a : extra) attrs = std::move(attrs).conj(a);
  return attrs;
}

// The union of two watch sets.
inline Value watch_union(Value a, const Value& b) {
  for (const Value& x : b.items()) a = std::move(a).conj(x);
  return a;
}

// app_subscribe with only :watch-attrs.
inline Ref<Cell> subscribe(Value key, Value watch_attrs, connection::Selector selector) {
  connection::SubscribeOptions options;
  options.watch_attrs = std::move(watch_attrs);
  return connection::app_subscribe(std::move(key), std::move(selector), std::move(options));
}

// nil, or a string without characters.
inline bool is_empty_text(const Value& v) { return v.is_nil() || (v.is_string() && v.as_string().empty()); }

inline bool is_nonempty_text(const Value& v) { return v.is_string() && !v.as_string().empty(); }

// The first element of the first result tuple, nil for none.
inline Value first_value(const Value& result) {
  for (const Value& tuple : result.items()) return tuple.nth(0);
  return Value();
}

// The elements as a vector sorted by compare() (texts by UTF-16 code units, case-sensitive),
// equal ones in their order; nil gives [].
inline Value sorted_vector(const Value& items) {
  std::vector<Value> v(items.items().begin(), items.items().end());
  std::stable_sort(v.begin(), v.end(), ValueLess());
  return Value::vector(std::move(v));
}

// "ui-scene-builder", the :scene/id that every scene list and lookup by name sets aside.
const Value& working_scene_id();
// True when the scene has a :scene/override-target.
bool has_override_target(const Value& db, const Value& scene);
// The :scene/id of the scene ref, nil when it has none.
Value scene_id_of(const Value& db, const Value& scene);
// The :scene/name of the scene whose :scene/id is the id, nil for none.
Value scene_name_by_id(const Value& db, const Value& scene_id);

// True when any of the entities is among the changed ones.
inline bool touches(const std::vector<std::int64_t>& eids, const std::unordered_set<std::int64_t>& changed) {
  for (std::int64_t e : eids)
    if (changed.count(e)) return true;
  return false;
}

}  // namespace zorva::app::state::queries::internal
