// Entity: a lazy, read-only, map-like view of one entity in one database
// value. An attribute is loaded from the indexes the first time it is asked
// for and kept; references come back as further views; a reverse attribute
// (:ns/_attr) answers the entities pointing here; touch() loads everything,
// down the tree of component entities.
//
// A view reads only the database value it was made from, so what it loaded
// never goes stale. Its two cells (touched flag, loaded attributes) are
// written without synchronisation: loop thread only, one user at a time.
//
// Invariants:
// (1) The cache holds attribute -> loaded value for forward attributes that
//     had datoms; reverse attributes and :db/id are never cached.
// (2) Once touched, the cache holds every forward attribute of the entity
//     and lookups never search again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/value.h"
#include "store/datom.h"
#include "store/db.h"

namespace zorva::store::impl::entity {

class Entity final : public Object {
 public:
  // REQUIRES: db is a DB. Use entity().
  Entity(Value db, db::EntityId eid) : db_(std::move(db)), eid_(eid) {}
  // datoms: the entity's datoms in db (eavt), read again by the first touch.
  Entity(Value db, db::EntityId eid, db::DatomSlice datoms)
      : db_(std::move(db)), eid_(eid), datoms_(std::move(datoms)) {}

  const Value& db() const { return db_; }
  db::EntityId eid() const { return eid_; }
  bool touched() const { return touched_; }
  const Value& cache() const { return cache_; }

  // The attribute's value, or nullopt. Raises "Bad attribute type: <k>,
  // expected keyword or string" for a key other than :db/id that is
  // neither.
  std::optional<Value> lookup_entity(const Value& attr) const;
  Value lookup_entity(const Value& attr, const Value& not_found) const;
  // Loads every attribute (component entities too); a view touched before
  // stays as it is.
  void touch() const;

  std::string_view type_name() const override { return "Entity"; }
  std::optional<Value> lookup(const Value& key) const override { return lookup_entity(key); }
  bool contains(const Value& key) const override { return lookup_entity(key).has_value(); }
  // The number of distinct attributes (touches).
  std::size_t count() const override;
  // ([attr value] ...) after touching; nil when the entity has none.
  Value seq() const override;
  // Always "Entities are immutable".
  Value assoc(const Value& key, const Value& val) const override;
  Value dissoc(const Value& key) const override;
  Value conj(const Value& x) const override;
  // The same database value object and an equal entity id.
  bool equals(const Object& other) const override;
  // combine_hashes(hash of eid, hash of db).
  std::uint64_t compute_hash() const override;
  // The loaded attributes with :db/id, as a map.
  void print(std::string& out) const override;

 private:
  // Touches e unless it is touched or on the path of views being touched.
  friend void touch_guarded(const Entity& e, std::vector<db::EntityId>& path);

  Value db_;
  db::EntityId eid_;
  mutable bool touched_ = false;
  mutable Value cache_ = Value::map();
  // The seek that found the entity, kept for touch; dropped once touched.
  mutable std::optional<db::DatomSlice> datoms_;
};

// The view of the entity that eid names in db (an entity id, a lookup ref,
// an ident), or nil when it names none or the entity has no datoms. The
// failures of entity-id resolution pass through; strings, maps and nil give
// nil.
Value entity(const Value& db, const Value& eid);
inline const Entity* as_entity(const Value& v) { return v.object_if<Entity>(); }
inline bool is_entity(const Value& v) { return as_entity(v) != nullptr; }

// The view itself, touched. ProtocolError for anything but an entity.
Value touch(const Value& view);
Value lookup_entity(const Value& view, const Value& attr, const Value& not_found = Value());

// The loaded value of an attribute from its datoms (eavt order): the first
// value, a referenced view, or for many-valued attributes a set of them.
Value entity_attr(const Value& db, const Value& attr, std::span<const db::Datom> datoms);
// (The attribute -> value cache of a touched entity is filled run by run inside touch, from
// the index's chunks, with entity_attr; no separate datoms-to-cache step.)
// The entities referring to eid through attr: one view for a component
// attribute, else a set of views; not_found when none.
Value lookup_backwards(const Value& db, db::EntityId eid, const Value& attr, const Value& not_found);

}  // namespace zorva::store::impl::entity
