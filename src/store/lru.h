// A persistent map that remembers at most 100 keys and forgets the least
// recently used one when a 101st arrives (Lru), and a small mutable cache
// over it (Cache). Every database value carries two caches for the pull API;
// the query engine keeps one for parsed queries.
//
// Recency counts writes only: a plain lookup in an Lru does not count as a
// use, while a read through a Cache writes the entry again and so does.
//
// Loop thread only. An Lru never changes; a Cache's cell is its only mutable
// state, shared with every copy of the cache made by attaching metadata.
//
// Invariants of an Lru:
// (1) key_value, key_gen and gen_key hold the same keys;
// (2) the generations in gen_key are distinct and all below gen;
// (3) after any write key_value holds at most `limit` (100) entries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/value.h"
#include "store/impl/persistent_sorted_set/persistent_sorted_set.h"

namespace zorva::store::lru {

inline constexpr std::int64_t kLimit = 100;

struct GenKey {
  std::int64_t gen;
  Value key;
};
struct CmpGen {
  int operator()(const GenKey& a, const GenKey& b) const { return (a.gen > b.gen) - (a.gen < b.gen); }
};
// Generation to key, ascending: the first entry is the least recently used.
using GenKeyMap = impl::persistent_sorted_set::PersistentSortedSet<GenKey, CmpGen>;

class Lru final : public Object {
 public:
  Lru(Value key_value, GenKeyMap gen_key, Value key_gen, std::int64_t gen, std::int64_t limit)
      : key_value_(std::move(key_value)),
        gen_key_(std::move(gen_key)),
        key_gen_(std::move(key_gen)),
        gen_(gen),
        limit_(limit) {}

  const Value& key_value() const { return key_value_; }
  const GenKeyMap& gen_key() const { return gen_key_; }
  const Value& key_gen() const { return key_gen_; }
  std::int64_t gen() const { return gen_; }
  std::int64_t limit() const { return limit_; }

  std::string_view type_name() const override { return "LRU"; }
  // Lookup and contains answer from key_value only; recency is untouched.
  std::optional<Value> lookup(const Value& key) const override;
  bool contains(const Value& key) const override;
  std::size_t count() const override { return key_value_.count(); }
  // assoc_lru.
  Value assoc(const Value& key, const Value& val) const override;
  // The print form of key_value.
  void print(std::string& out) const override;

  // assoc_lru of a present key, done on this Lru itself.
  // REQUIRES: key is present and the Lru is reachable from one reference
  // only, so that nobody sees it change.
  void touch_in_place(const Value& key);
  // touch_in_place done `times` times at once.
  void touch_in_place(const Value& key, std::int64_t times);

 private:
  Value key_value_;
  GenKeyMap gen_key_;
  Value key_gen_;
  std::int64_t gen_;
  std::int64_t limit_;
};

// An empty Lru: gen 0, limit 100.
Value lru();
// A new key is added at the next generation (then the oldest may leave); a
// present key keeps its first value and only moves to the next generation.
Value assoc_lru(const Value& lru, const Value& key, const Value& val);
// Drops the entry of the lowest generation when more than `limit` are held.
Value cleanup_lru(const Value& lru);

class Cache final : public Object {
 public:
  Cache();
  std::string_view type_name() const override { return "Cache"; }
  // The cached value of key; else computes it with compute(), caches and
  // returns it. A hit writes the entry again (most recently used), in place
  // when nobody else holds the current Lru, so a hit copies nothing. An error
  // from compute propagates and leaves the cache unchanged; entries that
  // compute itself added survive.
  Value get(const Value& key, const std::function<Value()>& compute) const;
  // The current Lru.
  const Value& current() const;
  // A cache with other metadata over the same entries.
  Value with_meta(Value m) const override;

 private:
  struct Cell {
    Value lru;
    // The key object a caller passed last and the equal key the Lru holds:
    // a caller that passes one object again is looked up by identity
    // instead of comparing the keys' contents on every hash probe.
    Value caller_key, stored_key;
    // The key written last and hits on it not yet written: a run of hits on
    // the most recent key changes no order, so they are written as one
    // before anyone reads or writes the Lru.
    Value recent_key;
    std::int64_t pending = 0;
    // The key object a caller passed for the latest hit on recent_key and
    // the value found: that object passed again is answered from here.
    Value recent_caller_key, recent_value;
  };
  // Writes the pending hits.
  static void settle(Cell& c);
  std::shared_ptr<Cell> cell_;
};

Value cache();
// The ICache operation; ProtocolError for anything but a cache.
Value get_impl(const Value& cache, const Value& key, const std::function<Value()>& compute);

}  // namespace zorva::store::lru
