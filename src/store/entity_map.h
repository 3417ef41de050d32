// Entity maps in transaction data: automatic temporary ids for maps that
// name no entity, the explosion of a map (with nested maps and reverse
// attributes) into operations, and the naming rules of temporary ids and
// reverse attributes (:ns/_attr is :ns/attr read from value to entity).
//
// Loop thread only. The one shared state is the process-wide counter behind
// AutoTempid numbers, which only grows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value.h"
#include "store/db.h"

namespace zorva::store::db {

// An automatic temporary id. Equal only to itself and hashed by identity:
// numbers never repeat, so identity and number agree.
class AutoTempid final : public Object {
 public:
  explicit AutoTempid(std::int64_t number) : number_(number) {}
  std::int64_t number() const { return number_; }
  std::string_view type_name() const override { return "AutoTempid"; }
  // #pellandra/AutoTempid [n]
  void print(std::string& out) const override;

 private:
  std::int64_t number_;
};

// A new AutoTempid whose number is one above the last one handed out.
Value auto_tempid();
bool is_auto_tempid(const Value& x);
inline const AutoTempid* as_auto_tempid(const Value& x) { return x.object_if<AutoTempid>(); }
// Negative numbers, strings (the empty one too) and AutoTempids.
bool is_tempid(const Value& x);

// Keywords whose name starts with "_"; strings of the form [ns/]_name.
// Raises "Bad attribute type: <a>, expected keyword or string" for any
// other value.
bool is_reverse_ref(const Value& attr);
// :ns/attr <-> :ns/_attr, and the same for strings.
Value reverse_ref(const Value& attr);

// The data with every entity map that has no :db/id given an AutoTempid,
// at any depth along reference and reverse attributes (and in the value of
// a [:db/add e ref-attr v]). Elements are kept in order; the walk runs once,
// so a restarted transaction meets the very same AutoTempids.
std::vector<Value> assoc_auto_tempids(const DB& db, const Value& items);

// The single values to write for attribute a given vs as written in a map:
// vs itself when it is a collection of values for a many-valued or reverse
// attribute (a pair starting with an identity attribute is one lookup ref),
// else the one value.
std::vector<Value> maybe_wrap_multival(const DB& db, const Value& a, const Value& vs);

// The operations of one entity map: [:db/add e a v] vectors and nested
// maps (which point back at the parent), non-tuple attributes first.
// Raises on an attribute that is not a keyword or string and on a reverse
// attribute whose straight one is not a reference.
std::vector<Value> explode(const DB& db, const Value& entity);

}  // namespace zorva::store::db
