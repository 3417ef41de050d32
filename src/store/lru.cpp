/*
 * Keeps a bounded map with its order of use, and a cache that holds such a map in a shared cell.
 * The order is stored twice, as key to generation and as generation to key, so that a key's old
 * position and the oldest key can both be found directly; each write changes the two together.
 * Cache::get counts repeated hits on the newest key instead of writing them, so settle has to run
 * before the order is read or another key is written.
 */
#include "store/lru.h"

#include "core/edn.h"
#include "core/error.h"

namespace zorva::store::lru {
namespace {

const Lru& as_lru(const Value& v) {
  const Lru* l = v.object_if<Lru>();
  if (l == nullptr) throw_type_error("LRU", v);
  return *l;
}

Value make(Value key_value, GenKeyMap gen_key, Value key_gen, std::int64_t gen, std::int64_t limit) {
  return Value(make_ref<Lru>(std::move(key_value), std::move(gen_key), std::move(key_gen), gen, limit));
}

}  // namespace

std::optional<Value> Lru::lookup(const Value& key) const {
  if (const Value* v = key_value_.find(key)) return *v;
  return std::nullopt;
}

bool Lru::contains(const Value& key) const { return key_value_.contains(key); }

Value Lru::assoc(const Value& key, const Value& val) const { return assoc_lru(self(), key, val); }

void Lru::print(std::string& out) const { edn::print_to(out, key_value_); }

void Lru::touch_in_place(const Value& key) { touch_in_place(key, 1); }

// Leaves the state that `times` single touches would: with gen_ 10 and times 3 the key lands at
// generation 12 and gen_ becomes 13.
void Lru::touch_in_place(const Value& key, std::int64_t times) {
  const std::int64_t old = key_gen_.find(key)->as_int();
  const std::int64_t last = gen_ + times - 1;
  // CmpGen compares generations only, so a nil key is enough to find the entry.
  gen_key_.disj_in_place(GenKey{old, Value()}, CmpGen{});
  gen_key_.conj_in_place(GenKey{last, key}, CmpGen{});
  key_gen_ = std::move(key_gen_).assoc(key, Value(last));
  gen_ += times;
}

Value lru() { return make(Value::map(), GenKeyMap(), Value::map(), 0, kLimit); }

Value assoc_lru(const Value& lru_value, const Value& key, const Value& val) {
  const Lru& l = as_lru(lru_value);
  const Value* g = l.key_gen().find(key);
  if (g == nullptr) {
    Value grown = make(l.key_value().assoc(key, val), l.gen_key().conj(GenKey{l.gen(), key}),
                       l.key_gen().assoc(key, Value(l.gen())), l.gen() + 1, kLimit);
    return cleanup_lru(grown);
  }
  // The value cached first stays; the key becomes the most recent.
  GenKeyMap gen_key = l.gen_key().disj(GenKey{g->as_int(), Value()}).conj(GenKey{l.gen(), key});
  // No key was added, so the size cannot pass the limit and no cleanup is needed.
  return make(l.key_value(), std::move(gen_key), l.key_gen().assoc(key, Value(l.gen())), l.gen() + 1, kLimit);
}

Value cleanup_lru(const Value& lru_value) {
  const Lru& l = as_lru(lru_value);
  // Exactly 100 entries stay; 101 lose one. A single removal is enough because a write adds at
  // most one key.
  if (static_cast<std::int64_t>(l.key_value().count()) <= l.limit()) return lru_value;
  const GenKey& oldest = l.gen_key().all().first();
  return make(l.key_value().dissoc(oldest.key), l.gen_key().disj(oldest), l.key_gen().dissoc(oldest.key), l.gen(),
              kLimit);
}

Cache::Cache() : cell_(std::make_shared<Cell>()) { cell_->lru = lru(); }

// The reference is to the cell's own slot, which later calls may change. A caller that copies the
// Value keeps its Lru as it was, since the next write then sees a shared Lru and builds a new one.
const Value& Cache::current() const {
  settle(*cell_);
  return cell_->lru;
}

void Cache::settle(Cell& c) {
  if (c.pending == 0) return;
  const std::int64_t times = c.pending;
  c.pending = 0;
  if (c.lru.is_unique()) {
    const_cast<Lru*>(c.lru.object_if<Lru>())->touch_in_place(c.recent_key, times);
    return;
  }
  // Someone else holds this Lru, so the same result as touch_in_place is built as a new one.
  const Lru& l = as_lru(c.lru);
  const std::int64_t last = l.gen() + times - 1;
  GenKeyMap gen_key =
      l.gen_key().disj(GenKey{l.key_gen().find(c.recent_key)->as_int(), Value()}).conj(GenKey{last, c.recent_key});
  c.lru =
      make(l.key_value(), std::move(gen_key), l.key_gen().assoc(c.recent_key, Value(last)), l.gen() + times, l.limit());
}

Value Cache::get(const Value& key_given, const std::function<Value()>& compute) const {
  Cell& c = *cell_;
  // The newest key stays held (eviction takes the oldest) with the value
  // cached first, so that object passed again needs no lookup.
  if (!c.recent_value.is_nil() && key_given.identical(c.recent_caller_key)) {
    ++c.pending;
    return c.recent_value;
  }
  Value key = key_given.identical(c.caller_key) ? c.stored_key : key_given;
  const Value* found = nullptr;
  // Read without settling first: pending hits affect only the order, not the values.
  if (const MapEntry* e = as_lru(c.lru).key_value().find_entry(key)) {
    found = &e->val;
    if (!key.identical(e->key)) {
      // Remember the held key: the next call with this object finds it by identity.
      c.caller_key = key_given;
      c.stored_key = e->key;
      key = e->key;
    }
  }
  // A held nil counts as a miss, so compute runs again for such a key.
  if (found != nullptr && !found->is_nil()) {
    // Copied now because found points into the Lru, which the steps below may replace.
    Value r = *found;
    c.recent_caller_key = key_given;
    c.recent_value = r;
    if (key.identical(c.recent_key)) {
      // Already the most recent: only counted, written when next needed.
      ++c.pending;
      return r;
    }
    // The pending hits belong to the old recent_key and must be written before it is overwritten,
    // or they would be credited to this key.
    settle(c);
    c.recent_key = key;
    if (c.lru.is_unique()) {
      // The cell holds the only reference: nobody can see the Lru change.
      const_cast<Lru*>(c.lru.object_if<Lru>())->touch_in_place(key);
      return r;
    }
    c.lru = assoc_lru(c.lru, key, r);
    return r;
  }
  Value v = compute();
  // Read the cell again: compute may have added entries of its own.
  Cell& after = *cell_;
  settle(after);
  after.lru = assoc_lru(after.lru, key, v);
  after.recent_key = key;
  // Cleared rather than set to v: if compute cached this same key itself, the Lru keeps that first
  // value, so the next hit has to read it from there.
  after.recent_caller_key = Value();
  after.recent_value = Value();
  return v;
}

Value Cache::with_meta(Value m) const {
  Ref<Cache> c = make_ref<Cache>();
  c->cell_ = cell_;
  c->meta_ = std::move(m);
  return Value(std::move(c));
}

Value cache() { return Value(make_ref<Cache>()); }

Value get_impl(const Value& cache_value, const Value& key, const std::function<Value()>& compute) {
  const Cache* c = cache_value.object_if<Cache>();
  if (c == nullptr) throw_protocol_error("ICache", cache_value);
  return c->get(key, compute);
}

}  // namespace zorva::store::lru
