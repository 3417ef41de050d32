/*
 * Implements the dynamic Value: small scalars sit in the Value itself, while strings, collections
 * and objects live in reference-counted heap objects that several Values may share. A collection
 * change runs through an _impl function, which asks owned for a copy nobody else holds and edits
 * that. Equality and hashing follow one rule, that equal values hash alike, even across int and
 * double or vector and list. The last release of a heap object goes through a per-thread queue
 * instead of recursion. Values marked immortal are not edited in place, and hash() does not write
 * to them.
 */
#include "core/value.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/edn.h"
#include "core/error.h"
#include "core/text.h"
#include "core/value_internal.h"

namespace zorva {

using detail::BytesObj;
using detail::CollBase;
using detail::HeapBase;
using detail::MapObj;
using detail::Name;
using detail::SetObj;
using detail::StringObj;
using detail::SymbolObj;
using detail::UuidObj;
using detail::VectorObj;

// ---------------------------------------------------------------------------
// Hashing

namespace {

// A seed per kind keeps equal contents of different kinds apart, such as an empty map and an empty
// set. Vectors and lists share kSeqSeed because operator== can call them equal.
constexpr std::uint64_t kNilHash = 0x2545f4914f6cdd1dULL;
constexpr std::uint64_t kTrueHash = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t kFalseHash = 0xbf58476d1ce4e5b9ULL;
constexpr std::uint64_t kNaNHash = 0x94d049bb133111ebULL;
constexpr std::uint64_t kSymbolSeed = 0x6a09e667f3bcc909ULL;
constexpr std::uint64_t kStringSeed = 0xbb67ae8584caa73bULL;
constexpr std::uint64_t kInstantSeed = 0x3c6ef372fe94f82bULL;
constexpr std::uint64_t kUuidSeed = 0xa54ff53a5f1d36f1ULL;
constexpr std::uint64_t kBytesSeed = 0x510e527fade682d1ULL;
constexpr std::uint64_t kMapSeed = 0x9b05688c2b3e6c1fULL;
constexpr std::uint64_t kSetSeed = 0x1f83d9abfb41bd6bULL;
constexpr std::uint64_t kSeqSeed = 0x5be0cd19137e2179ULL;

// The result rests on std::hash, whose values differ between standard libraries, so it suits
// tables in memory but not stored data.
std::uint64_t hash_bytes(const void* data, std::size_t n, std::uint64_t seed) {
  const std::uint64_t h = std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(data), n));
  return mix_hash(h ^ seed);
}

std::uint64_t hash_int(std::int64_t i) { return mix_hash(static_cast<std::uint64_t>(i)); }

// An integral double in int64 range hashes as that integer (so 1 and 1.0,
// equal values, hash alike); -0.0 is integral and hashes as 0.
std::uint64_t hash_double(double d) {
  if (std::isnan(d)) return kNaNHash;
  // The upper bound is strict because 2^63 does not fit in an int64 and casting it would be
  // undefined; -2^63 does fit. The range test has to run before the cast.
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d)
    return hash_int(static_cast<std::int64_t>(d));
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return mix_hash(bits ^ 0x7fb5d329728ea185ULL);
}

}  // namespace

// Spreads the input over all 64 bits, so that keys differing only in high bits also differ in the
// low ones. Each step can be undone, so two different inputs do not collide here; 0 stays 0.
std::uint64_t mix_hash(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

std::uint64_t hash_ordered(std::span<const Value> items) {
  std::uint64_t h = 1;
  // Multiplying before adding makes the order count: two items with hashes a and b give (31 + a) *
  // 31 + b before the final mix.
  for (const Value& x : items) h = 31 * h + x.hash();
  return mix_hash(h ^ kSeqSeed ^ items.size());
}

// Gives the same result as hash_ordered on the two-element vector [k v]: both start at 1, multiply
// by 31 and mix in the size 2. A change to one formula has to be made in the other to keep that.
std::uint64_t hash_entry(const Value& k, const Value& v) {
  std::uint64_t h = 1;
  h = 31 * h + k.hash();
  h = 31 * h + v.hash();
  return mix_hash(h ^ kSeqSeed ^ 2);
}

std::uint64_t hash_unordered_entries(std::span<const MapEntry> entries) {
  std::uint64_t sum = 0;
  // Addition does not depend on order, so two equal maps whose entries are stored in different
  // orders hash alike.
  for (const MapEntry& e : entries) sum += hash_entry(e.key, e.val);
  return mix_hash(sum ^ kMapSeed ^ entries.size());
}

namespace {

std::uint64_t hash_set_items(std::span<const Value> items) {
  std::uint64_t sum = 0;
  for (const Value& x : items) sum += x.hash();
  return mix_hash(sum ^ kSetSeed ^ items.size());
}

}  // namespace

// The formula of hash_set_items for a caller that already has the sum: adding up x.hash() over
// distinct items and passing their number gives the hash of the set that holds them.
std::uint64_t hash_unordered_sum(std::uint64_t sum, std::size_t count) { return mix_hash(sum ^ kSetSeed ^ count); }

// ---------------------------------------------------------------------------
// Interning

namespace {

struct InternKey {
  std::string ns, name;
  bool operator==(const InternKey&) const = default;
};
struct InternKeyHash {
  std::size_t operator()(const InternKey& k) const {
    return std::hash<std::string>{}(k.ns) * 31 + std::hash<std::string>{}(k.name);
  }
};

// mu guards names. The table drops no Name, so a pointer taken from it stays valid after the lock
// is released.
struct InternTable {
  std::mutex mu;
  std::unordered_map<InternKey, const Name*, InternKeyHash> names;
};

InternTable& intern_table() {
  // Immortal: names outlive every static Value destructor.
  static InternTable* t = new InternTable();
  return *t;
}

}  // namespace

namespace detail {

// Keeps one Name per pair of ns and name, which is what lets keywords and symbols compare by
// pointer. Search and insertion share one lock; with a gap between them, two threads could each
// create a Name for the same pair, and equal keywords would then differ.
const Name* intern_name(std::string_view ns, std::string_view name) {
  InternTable& t = intern_table();
  InternKey key{std::string(ns), std::string(name)};
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.names.find(key);
  if (it != t.names.end()) return it->second;
  auto* n = new Name();
  n->ns = key.ns;
  n->name = key.name;
  n->qualified = ns.empty() ? key.name : key.ns + "/" + key.name;
  n->hash = hash_bytes(n->qualified.data(), n->qualified.size(), 0x8f1bbcdcbfa53e0bULL);
  t.names.emplace(std::move(key), n);
  return n;
}

}  // namespace detail

const detail::Name* ValueAccess::name(const Value& v) {
  // A symbol takes a heap object only when it carries metadata; otherwise the Value points
  // straight at the interned Name, as a keyword does.
  return v.heap_flag_ ? static_cast<SymbolObj*>(v.p_.heap)->name : v.p_.name;
}

namespace {

std::pair<std::string_view, std::string_view> split_qualified(std::string_view q) {
  // Splits at the first slash when both sides are non-empty: "a/b/c" gives "a" and "b/c". "/",
  // "/a" and "a/" have no namespace, and the whole text is the name.
  if (q.size() > 1) {
    const std::size_t slash = q.find('/');
    if (slash != std::string_view::npos && slash > 0 && slash + 1 < q.size())
      return {q.substr(0, slash), q.substr(slash + 1)};
  }
  return {std::string_view(), q};
}

}  // namespace

Value Value::keyword(std::string_view ns, std::string_view name) {
  return ValueAccess::from_name(detail::intern_name(ns, name), Kind::keyword);
}
Value Value::keyword(std::string_view qualified) {
  auto [ns, name] = split_qualified(qualified);
  return keyword(ns, name);
}
Value Value::symbol(std::string_view ns, std::string_view name) {
  return ValueAccess::from_name(detail::intern_name(ns, name), Kind::symbol);
}
Value Value::symbol(std::string_view qualified) {
  auto [ns, name] = split_qualified(qualified);
  return symbol(ns, name);
}

// ---------------------------------------------------------------------------
// Release without recursion
//
// Destroying a collection releases its children; a child whose count drops
// to zero while a destruction is running is queued instead of destroyed in
// place, so the native stack stays flat for any nesting depth.

namespace {

// Dead objects waiting for destruction, linked through their hash field
// (no longer needed once the count is zero). Plain thread-locals without
// destructors, so that static Values released at exit still find them.
thread_local HeapBase* t_pending = nullptr;
// True while this thread is inside an outer release_heap; calls made in that time only queue their
// object.
thread_local bool t_draining = false;

// The kind chooses the cast and so the destructor that runs; a kind stored on the heap needs a
// case here, since the default frees nothing. Strings go through their own destroy, while objects
// rely on Object's virtual destructor.
void destroy(HeapBase* h) {
  switch (h->kind_) {
    case Kind::string:
      StringObj::destroy(static_cast<StringObj*>(h));
      return;
    case Kind::uuid:
      delete static_cast<UuidObj*>(h);
      return;
    case Kind::bytes:
      delete static_cast<BytesObj*>(h);
      return;
    case Kind::symbol:
      delete static_cast<SymbolObj*>(h);
      return;
    case Kind::vector:
    case Kind::list:
      delete static_cast<VectorObj*>(h);
      return;
    case Kind::map:
      delete static_cast<MapObj*>(h);
      return;
    case Kind::set:
      delete static_cast<SetObj*>(h);
      return;
    case Kind::object:
      delete static_cast<Object*>(h);
      return;
    default:
      return;
  }
}

}  // namespace

// Called when an object is to be destroyed. For [[1]] the outer vector is destroyed directly, its
// destructor releases the inner one, and that call finds t_draining set and queues it. The loop
// destroys the inner vector after the outer destructor has returned.
void detail::release_heap(HeapBase* h) {
  if (t_draining) {
    h->hash_ = reinterpret_cast<std::uintptr_t>(t_pending);
    t_pending = h;
    return;
  }
  t_draining = true;
  destroy(h);
  while (t_pending) {
    HeapBase* p = t_pending;
    // The link is read before destroy, because it lives inside the object about to be freed.
    t_pending = reinterpret_cast<HeapBase*>(static_cast<std::uintptr_t>(p->hash_));
    destroy(p);
  }
  t_draining = false;
}

// ---------------------------------------------------------------------------
// Construction

Value::Value(std::string_view s) : Value() {
  kind_ = Kind::string;
  heap_flag_ = 1;
  p_.heap = StringObj::create(s);
}

Value::Value(const Uuid& u) : Value() {
  kind_ = Kind::uuid;
  heap_flag_ = 1;
  p_.heap = new UuidObj(u);
}

Value Value::bytes(std::span<const std::uint8_t> data) {
  auto* o = new BytesObj();
  o->data.assign(data.begin(), data.end());
  return ValueAccess::adopt(o, Kind::bytes);
}

namespace {

// Takes over the vector's storage without copying the elements. It makes a new object even for no
// items, so Value::vector and Value::list give the shared empty one only through their
// initializer_list forms.
Value make_seq(Kind k, std::vector<Value> items) {
  auto* o = new VectorObj(k);
  o->items = std::move(items);
  return ValueAccess::adopt(o, k);
}

VectorObj* vec_obj(const Value& v) { return ValueAccess::as<VectorObj>(v); }
MapObj* map_obj(const Value& v) { return ValueAccess::as<MapObj>(v); }
SetObj* set_obj(const Value& v) { return ValueAccess::as<SetObj>(v); }

}  // namespace

namespace {

// Shared empty collections: immortal, so never changed in place and safe to
// hand out from any thread.
const Value& empty_of(Kind k) {
  // Built once by the first caller, with the language keeping other threads waiting until it is
  // done. The array is not deleted, so the references still hold while static objects are being
  // destroyed.
  static const Value* empties = [] {
    auto* e = new Value[4]{ValueAccess::adopt(new VectorObj(Kind::vector), Kind::vector),
                           ValueAccess::adopt(new VectorObj(Kind::list), Kind::list),
                           ValueAccess::adopt(new MapObj(), Kind::map), ValueAccess::adopt(new SetObj(), Kind::set)};
    for (int i = 0; i < 4; ++i) e[i].make_immortal();
    return e;
  }();
  switch (k) {
    case Kind::vector:
      return empties[0];
    case Kind::list:
      return empties[1];
    case Kind::map:
      return empties[2];
    default:
      return empties[3];
  }
}

}  // namespace

Value Value::vector(std::initializer_list<Value> items) {
  if (items.size() == 0) return empty_of(Kind::vector);
  return make_seq(Kind::vector, std::vector<Value>(items));
}
Value Value::vector(std::vector<Value> items) { return make_seq(Kind::vector, std::move(items)); }
Value Value::list(std::initializer_list<Value> items) {
  if (items.size() == 0) return empty_of(Kind::list);
  return make_seq(Kind::list, std::vector<Value>(items));
}
Value Value::list(std::vector<Value> items) { return make_seq(Kind::list, std::move(items)); }

Value Value::map(std::initializer_list<std::pair<Value, Value>> entries) {
  if (entries.size() == 0) return empty_of(Kind::map);
  auto* o = new MapObj();
  // The Value owns the object before it is filled, so an exception in the loop releases it with
  // what it already holds. Value::set does the same.
  Value v = ValueAccess::adopt(o, Kind::map);
  o->entries.reserve(entries.size());
  for (const auto& e : entries) o->put(e.first, e.second);
  return v;
}

Value Value::set(std::initializer_list<Value> items) { return set(std::vector<Value>(items)); }
Value Value::set(std::vector<Value> items) {
  if (items.empty()) return empty_of(Kind::set);
  auto* o = new SetObj();
  Value v = ValueAccess::adopt(o, Kind::set);
  o->items.reserve(items.size());
  for (Value& x : items) o->add(std::move(x));
  return v;
}

Value Value::object(Ref<Object> o) { return Value(std::move(o)); }

// Marks this value and what it reaches through collections and metadata, using its own stack so
// that deep nesting does not grow the native one. An object already marked is skipped, so shared
// parts are walked once. The stacked pointers point into the collections, which must not change
// during the walk. Of a value of kind object, only the object itself is marked.
const Value& Value::make_immortal() const {
  std::vector<const Value*> todo{this};
  while (!todo.empty()) {
    const Value* v = todo.back();
    todo.pop_back();
    if (!v->heap_flag_) continue;
    HeapBase* h = v->p_.heap;
    if (h->flags_ & HeapBase::kImmortal) continue;
    h->flags_ |= HeapBase::kImmortal;
    switch (v->kind_) {
      case Kind::vector:
      case Kind::list:
        for (const Value& x : vec_obj(*v)->items) todo.push_back(&x);
        todo.push_back(&vec_obj(*v)->meta);
        break;
      case Kind::set:
        for (const Value& x : set_obj(*v)->items) todo.push_back(&x);
        todo.push_back(&set_obj(*v)->meta);
        break;
      case Kind::map:
        for (const MapEntry& e : map_obj(*v)->entries) {
          todo.push_back(&e.key);
          todo.push_back(&e.val);
        }
        todo.push_back(&map_obj(*v)->meta);
        break;
      case Kind::symbol:
        todo.push_back(&static_cast<SymbolObj*>(h)->meta);
        break;
      default:
        break;
    }
  }
  return *this;
}

// ---------------------------------------------------------------------------
// Kind tests and scalar access

bool Value::is_sequential() const {
  switch (kind_) {
    case Kind::vector:
    case Kind::list:
      return true;
    case Kind::object:
      return as_object()->is_sequential();
    default:
      return false;
  }
}

bool Value::is_map_like() const { return kind_ == Kind::map || (kind_ == Kind::object && as_object()->is_map_like()); }

bool Value::as_bool() const {
  if (kind_ != Kind::boolean) throw_type_error("bool", *this);
  return p_.b;
}
std::int64_t Value::as_int() const {
  if (kind_ != Kind::int64) throw_type_error("int", *this);
  return p_.i;
}
double Value::as_double() const {
  if (kind_ != Kind::float64) throw_type_error("double", *this);
  return p_.d;
}
double Value::as_number() const {
  // Integers beyond 2^53 can be rounded here, which is why compare and operator== do not use this
  // for an int against a double.
  if (kind_ == Kind::int64) return static_cast<double>(p_.i);
  if (kind_ == Kind::float64) return p_.d;
  throw_type_error("number", *this);
}
// The view points into the heap string, so it holds only as long as some Value keeps that string
// alive.
std::string_view Value::as_string() const {
  if (kind_ != Kind::string) throw_type_error("String", *this);
  return static_cast<StringObj*>(p_.heap)->view();
}
Uuid Value::as_uuid() const {
  if (kind_ != Kind::uuid) throw_type_error("UUID", *this);
  return static_cast<UuidObj*>(p_.heap)->uuid;
}
Instant Value::as_instant() const {
  if (kind_ != Kind::instant) throw_type_error("DateTime", *this);
  return Instant{p_.i};
}
std::span<const std::uint8_t> Value::as_bytes() const {
  if (kind_ != Kind::bytes) throw_type_error("Bytes", *this);
  return static_cast<BytesObj*>(p_.heap)->data;
}
// The Name belongs to the intern table, so the views that ns, name and qualified_name return
// outlive this Value.
const detail::Name* Value::name_ptr() const {
  if (kind_ != Kind::keyword && kind_ != Kind::symbol) throw_type_error("Keyword or Symbol", *this);
  return ValueAccess::name(*this);
}
std::string_view Value::ns() const { return name_ptr()->ns; }
std::string_view Value::name() const { return name_ptr()->name; }
std::string_view Value::qualified_name() const { return name_ptr()->qualified; }
Object* Value::as_object() const {
  if (kind_ != Kind::object) throw_type_error("Object", *this);
  return static_cast<Object*>(p_.heap);
}

// ---------------------------------------------------------------------------
// Collections: reading

std::span<const Value> Value::items() const& {
  // nil reads as an empty collection. Otherwise the span points into the collection's own storage
  // and ends with the next change to it or its release.
  switch (kind_) {
    case Kind::nil:
      return {};
    case Kind::vector:
    case Kind::list:
      return vec_obj(*this)->items;
    case Kind::set:
      return set_obj(*this)->items;
    default:
      throw_type_error("Vector, List or Set", *this);
  }
}

std::span<const MapEntry> Value::entries() const& {
  if (kind_ == Kind::nil) return {};
  if (kind_ != Kind::map) throw_type_error("Map", *this);
  return map_obj(*this)->entries;
}

std::size_t Value::count() const {
  switch (kind_) {
    case Kind::nil:
      return 0;
    case Kind::string:
      // Strings count in UTF-16 units, which means a scan of the whole text on each call, while
      // vectors, lists, sets and maps just report their size.
      return text::utf16_length(as_string()).value();
    case Kind::bytes:
      return as_bytes().size();
    case Kind::vector:
    case Kind::list:
      return vec_obj(*this)->items.size();
    case Kind::set:
      return set_obj(*this)->items.size();
    case Kind::map:
      return map_obj(*this)->entries.size();
    case Kind::object:
      return as_object()->count();
    default:
      throw UnsupportedError("count not supported on this type: " + std::string(type_name(*this)));
  }
}

const Value* Value::find(const Value& key) const {
  if (kind_ != Kind::map) return nullptr;
  return map_obj(*this)->find(key);
}

const MapEntry* Value::find_entry(const Value& key) const {
  if (kind_ != Kind::map) return nullptr;
  const MapObj* m = map_obj(*this);
  const std::int64_t p = m->position(key);
  // position is negative for a missing key. The pointer goes into the entries array, so a change
  // to the map can leave it dangling.
  return p < 0 ? nullptr : &m->entries[static_cast<std::size_t>(p)];
}

Value Value::get(const Value& key) const { return get(key, Value()); }

Value Value::get(const Value& key, const Value& not_found) const {
  switch (kind_) {
    case Kind::map: {
      const Value* v = map_obj(*this)->find(key);
      return v ? *v : not_found;
    }
    case Kind::set:
      // Hands back the key that was passed in, not the element stored in the set.
      return set_obj(*this)->contains(key) ? key : not_found;
    case Kind::vector: {
      // Only an int indexes a vector; a double such as 1.0 counts as not found. A list has no case
      // here, so get on it falls to the default and gives not_found.
      if (!key.is_int()) return not_found;
      const auto& items = vec_obj(*this)->items;
      const std::int64_t i = key.as_int();
      if (i < 0 || static_cast<std::uint64_t>(i) >= items.size()) return not_found;
      return items[static_cast<std::size_t>(i)];
    }
    case Kind::object: {
      std::optional<Value> v = as_object()->lookup(key);
      return v ? std::move(*v) : not_found;
    }
    default:
      return not_found;
  }
}

bool Value::contains(const Value& key) const {
  switch (kind_) {
    case Kind::map:
      return map_obj(*this)->find(key) != nullptr;
    case Kind::set:
      return set_obj(*this)->contains(key);
    // For a vector the question is whether the index exists, not whether the element does: [5 6]
    // contains 1 but not 5.
    case Kind::vector: {
      if (!key.is_int()) return false;
      const std::int64_t i = key.as_int();
      return i >= 0 && static_cast<std::uint64_t>(i) < vec_obj(*this)->items.size();
    }
    case Kind::object:
      return as_object()->contains(key);
    default:
      return false;
  }
}

Value Value::nth(std::int64_t i) const {
  switch (kind_) {
    // nil gives nil for any index, even a negative one, where a vector or list throws an index
    // error.
    case Kind::nil:
      return Value();
    case Kind::vector:
    case Kind::list: {
      const auto& items = vec_obj(*this)->items;
      if (i < 0 || static_cast<std::uint64_t>(i) >= items.size()) throw_index_error(i);
      return items[static_cast<std::size_t>(i)];
    }
    case Kind::object:
      return as_object()->nth(i);
    default:
      throw UnsupportedError("nth not supported on this type: " + std::string(type_name(*this)));
  }
}

Value Value::nth(std::int64_t i, const Value& not_found) const {
  switch (kind_) {
    case Kind::nil:
      return not_found;
    case Kind::vector:
    case Kind::list: {
      const auto& items = vec_obj(*this)->items;
      if (i < 0 || static_cast<std::uint64_t>(i) >= items.size()) return not_found;
      return items[static_cast<std::size_t>(i)];
    }
    // nth_opt reports a missing index as an empty optional, so the fallback is chosen without
    // catching an exception.
    case Kind::object: {
      std::optional<Value> v = as_object()->nth_opt(i);
      return v ? std::move(*v) : not_found;
    }
    default:
      throw UnsupportedError("nth not supported on this type: " + std::string(type_name(*this)));
  }
}

// ---------------------------------------------------------------------------
// Collections: changing
//
// Each operation has one body that works on a uniquely owned collection; the
// const& forms copy first (an O(n) copy: collections are flat arrays), the &&
// forms skip the copy when nobody else holds the collection.

namespace {

// Copies contents and metadata but neither the cached hash nor the flags, so a copy of an immortal
// collection can be changed. The index can be copied as it is because the entries keep their
// positions. Kinds that are not collections give nullptr, so callers check the kind first.
HeapBase* copy_heap(const Value& v) {
  switch (v.kind()) {
    case Kind::vector:
    case Kind::list: {
      const VectorObj* src = vec_obj(v);
      auto* o = new VectorObj(v.kind());
      o->items = src->items;
      o->meta = src->meta;
      return o;
    }
    case Kind::map: {
      const MapObj* src = map_obj(v);
      auto* o = new MapObj();
      o->entries = src->entries;
      o->index = src->index;
      o->meta = src->meta;
      return o;
    }
    case Kind::set: {
      const SetObj* src = set_obj(v);
      auto* o = new SetObj();
      o->items = src->items;
      o->index = src->index;
      o->meta = src->meta;
      return o;
    }
    default:
      return nullptr;
  }
}

// A uniquely owned collection of the same kind and contents.
Value owned(Value v) {
  if (v.is_unique()) {
    // The caller is about to change the contents, so a hash cached for the old ones must not
    // survive.
    v.heap_ptr()->flags_ &= static_cast<std::uint8_t>(~HeapBase::kHashValid);
    return v;
  }
  return ValueAccess::adopt(copy_heap(v), v.kind());
}

bool is_pair(const Value& x) { return x.is_vector() && vec_obj(x)->items.size() == 2; }

// The collection comes in by value, and this decides whether it is copied. The const& form of
// Value::conj passes a copy, which adds a holder, so owned has to copy; the && form moves its
// Value in, so a sole holder stays the only one and the edit happens in place. The other _impl
// functions work the same way.
Value conj_impl(Value coll, Value x) {
  switch (coll.kind()) {
    case Kind::nil:
      return Value::list({std::move(x)});
    case Kind::vector: {
      Value c = owned(std::move(coll));
      vec_obj(c)->items.push_back(std::move(x));
      return c;
    }
    case Kind::list: {
      Value c = owned(std::move(coll));
      auto& items = vec_obj(c)->items;
      // A list grows at the front: 3 added to (1 2) gives (3 1 2). As the items are a flat array,
      // each such insertion shifts all of them.
      items.insert(items.begin(), std::move(x));
      return c;
    }
    case Kind::set: {
      // Checked before owned, so adding an item the set already has neither copies the set nor
      // drops its cached hash.
      if (set_obj(coll)->contains(x)) return coll;
      Value c = owned(std::move(coll));
      set_obj(c)->add(std::move(x));
      return c;
    }
    case Kind::map: {
      if (x.is_nil()) return coll;
      // The entry [k v] goes in as an assoc, so it follows the same rules for existing keys. A
      // vector of any other length falls through to the TypeError.
      if (is_pair(x)) {
        const auto& kv = vec_obj(x)->items;
        return std::move(coll).assoc(kv[0], kv[1]);
      }
      if (x.is_map()) {
        Value c = std::move(coll);
        // x holds its own reference to the map being walked, so its entries stay in place during
        // the loop even when coll and x are the same map.
        for (const MapEntry& e : map_obj(x)->entries) c = std::move(c).assoc(e.key, e.val);
        return c;
      }
      if (x.is_object() && x.as_object()->is_map_like()) {
        Value c = std::move(coll);
        // s keeps the sequence alive while its items are visited. Each item goes back through
        // conj, so one that is neither nil, a pair nor map-like throws.
        Value s = x.seq();
        for (const Value& e : s.items()) c = std::move(c).conj(e);
        return c;
      }
      throw TypeError("Map conj needs a two-element vector or a map, got " + std::string(type_name(x)) + ".");
    }
    case Kind::object:
      return coll.as_object()->conj(x);
    default:
      throw_protocol_error("ICollection", coll);
  }
}

Value assoc_impl(Value coll, Value key, Value val) {
  switch (coll.kind()) {
    case Kind::nil:
      return Value::map({{std::move(key), std::move(val)}});
    case Kind::map: {
      // When the key already holds this very value, the map is returned as it was, with no copy
      // and with its cached hash intact.
      if (const Value* cur = map_obj(coll)->find(key); cur && cur->identical(val)) return coll;
      Value c = owned(std::move(coll));
      map_obj(c)->put(std::move(key), std::move(val));
      return c;
    }
    case Kind::vector: {
      if (!key.is_int()) throw_type_error("int", key);
      const std::int64_t i = key.as_int();
      const std::size_t n = vec_obj(coll)->items.size();
      // An index equal to the size is allowed and appends. For [a b], 0 and 1 replace an element,
      // 2 appends and 3 throws.
      if (i < 0 || static_cast<std::uint64_t>(i) > n) throw_index_error(i);
      Value c = owned(std::move(coll));
      auto& items = vec_obj(c)->items;
      if (static_cast<std::size_t>(i) == n)
        items.push_back(std::move(val));
      else
        items[static_cast<std::size_t>(i)] = std::move(val);
      return c;
    }
    case Kind::object:
      return coll.as_object()->assoc(key, val);
    default:
      throw_protocol_error("IAssociative", coll);
  }
}

Value dissoc_impl(Value coll, const Value& key) {
  switch (coll.kind()) {
    case Kind::nil:
      return coll;
    case Kind::map: {
      // A missing key returns the map itself, so no copy is made for a change that would not
      // happen; disj_impl does the same for sets.
      if (!map_obj(coll)->find(key)) return coll;
      Value c = owned(std::move(coll));
      map_obj(c)->erase(key);
      return c;
    }
    case Kind::object:
      return coll.as_object()->dissoc(key);
    default:
      throw_protocol_error("IMap", coll);
  }
}

Value disj_impl(Value coll, const Value& x) {
  switch (coll.kind()) {
    case Kind::nil:
      return coll;
    case Kind::set: {
      if (!set_obj(coll)->contains(x)) return coll;
      Value c = owned(std::move(coll));
      set_obj(c)->erase(x);
      return c;
    }
    default:
      throw_protocol_error("ISet", coll);
  }
}

Value with_meta_impl(Value v, Value m) {
  switch (v.kind()) {
    case Kind::vector:
    case Kind::list:
    case Kind::map:
    case Kind::set: {
      // Does not use owned, because metadata takes no part in equality or hash: a sole holder
      // keeps its cached hash.
      Value c = v.is_unique() ? std::move(v) : ValueAccess::adopt(copy_heap(v), v.kind());
      static_cast<CollBase*>(c.heap_ptr())->meta = std::move(m);
      return c;
    }
    case Kind::symbol:
      // The new heap symbol shares the interned Name, so it stays equal to the symbol without
      // metadata and hashes the same.
      return ValueAccess::adopt(new SymbolObj(ValueAccess::name(v), std::move(m)), Kind::symbol);
    case Kind::object:
      return v.as_object()->with_meta(std::move(m));
    default:
      throw UnsupportedError("with-meta not supported on this type: " + std::string(type_name(v)));
  }
}

}  // namespace

Value Value::conj(Value x) const& { return conj_impl(*this, std::move(x)); }
Value Value::conj(Value x) && { return conj_impl(std::move(*this), std::move(x)); }
Value Value::assoc(Value key, Value val) const& { return assoc_impl(*this, std::move(key), std::move(val)); }
Value Value::assoc(Value key, Value val) && { return assoc_impl(std::move(*this), std::move(key), std::move(val)); }
Value Value::dissoc(const Value& key) const& { return dissoc_impl(*this, key); }
Value Value::dissoc(const Value& key) && { return dissoc_impl(std::move(*this), key); }
Value Value::disj(const Value& x) const& { return disj_impl(*this, x); }
Value Value::disj(const Value& x) && { return disj_impl(std::move(*this), x); }
Value Value::with_meta(Value m) const& { return with_meta_impl(*this, std::move(m)); }
Value Value::with_meta(Value m) && { return with_meta_impl(std::move(*this), std::move(m)); }

Value Value::meta() const {
  switch (kind_) {
    case Kind::vector:
    case Kind::list:
    case Kind::map:
    case Kind::set:
      return static_cast<CollBase*>(p_.heap)->meta;
    case Kind::symbol:
      return heap_flag_ ? static_cast<SymbolObj*>(p_.heap)->meta : Value();
    case Kind::object:
      return as_object()->meta();
    default:
      return Value();
  }
}

Value Value::seq() const {
  switch (kind_) {
    case Kind::nil:
      return Value();
    case Kind::vector:
    case Kind::list:
    case Kind::set: {
      std::span<const Value> xs = items();
      // An empty collection gives nil, so callers can test the result for nil to learn whether
      // there is anything to walk.
      if (xs.empty()) return Value();
      // A list already has the wanted form, so it is returned without copying its items.
      if (kind_ == Kind::list) return *this;
      return Value::list(std::vector<Value>(xs.begin(), xs.end()));
    }
    case Kind::map: {
      const auto& es = map_obj(*this)->entries;
      if (es.empty()) return Value();
      std::vector<Value> out;
      out.reserve(es.size());
      // Each entry becomes a [key value] vector, the same form that conj accepts when adding to a
      // map.
      for (const MapEntry& e : es) out.push_back(Value::vector({e.key, e.val}));
      return Value::list(std::move(out));
    }
    case Kind::object:
      return as_object()->seq();
    default:
      throw TypeError("No sequence view for type " + std::string(type_name(*this)) + ".");
  }
}

Value Value::kv_reduce(const KvFn& f, Value init) const {
  Value acc = std::move(init);
  switch (kind_) {
    case Kind::nil:
      return acc;
    case Kind::map:
      for (const MapEntry& e : map_obj(*this)->entries) {
        // The accumulator is moved into f, so an f that builds a collection can be its only holder
        // and change it in place.
        acc = f(std::move(acc), e.key, e.val);
        // A wrapped result stops the walk at once, and the wrapper is taken off before returning.
        // With a vector, the index takes the place of the key.
        if (is_reduced(acc)) return unreduced(acc);
      }
      return acc;
    case Kind::vector: {
      const auto& items = vec_obj(*this)->items;
      for (std::size_t i = 0; i < items.size(); ++i) {
        acc = f(std::move(acc), Value(i), items[i]);
        if (is_reduced(acc)) return unreduced(acc);
      }
      return acc;
    }
    case Kind::object:
      return as_object()->kv_reduce(f, std::move(acc));
    default:
      throw_protocol_error("IKVReduce", *this);
  }
}

// ---------------------------------------------------------------------------
// Equality and hash

namespace {

// Exact comparison of an int with a double: the int is never rounded.
// NaN orders after every number.
int compare_int_double(std::int64_t i, double d) {
  if (std::isnan(d)) return -1;
  // Both bounds are tested before the cast, since a double outside the int64 range cannot be
  // converted. 2^63 is above every int, so the int is smaller.
  if (d >= 9223372036854775808.0) return -1;
  if (d < -9223372036854775808.0) return 1;
  const double t = std::trunc(d);
  const auto ti = static_cast<std::int64_t>(t);
  // Whole parts are compared as integers. 2^53 + 1 against the double 2^53 gives 1, where
  // converting the int to double would have called them equal.
  if (i < ti) return -1;
  if (i > ti) return 1;
  const double frac = d - t;
  // With equal whole parts the fraction decides: 2 against 2.5 leaves 0.5 and gives -1, while -2
  // against -2.5 leaves -0.5 and gives 1.
  return frac > 0 ? -1 : frac < 0 ? 1 : 0;
}

int compare_doubles(double a, double b) {
  const bool an = std::isnan(a), bn = std::isnan(b);
  // NaN equals NaN here and sorts after every number. This gives sorting a total order and fits
  // hash_double, which has one hash for all NaNs.
  if (an || bn) return an == bn ? 0 : an ? 1 : -1;
  return a < b ? -1 : a > b ? 1 : 0;
}

bool seq_items_equal(std::span<const Value> a, std::span<const Value> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// A shortcut that can only prove inequality. It never computes a hash, and false means either that
// the hashes agree or that one is not cached, so the caller still has to compare the contents.
bool hashes_differ(const Value& a, const Value& b) {
  const HeapBase* ha = a.heap_ptr();
  const HeapBase* hb = b.heap_ptr();
  return ha && hb && (ha->flags_ & HeapBase::kHashValid) && (hb->flags_ & HeapBase::kHashValid) &&
         ha->hash_ != hb->hash_;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) {
    // An int equals a double only if the values match exactly, so 1 equals 1.0, and hash_double
    // gives both the same hash.
    if (a.kind_ == Kind::int64 && b.kind_ == Kind::float64) return compare_int_double(a.p_.i, b.p_.d) == 0;
    if (a.kind_ == Kind::float64 && b.kind_ == Kind::int64) return compare_int_double(b.p_.i, a.p_.d) == 0;
    // A vector and a list with equal items in the same order are equal; hash_ordered serves both
    // kinds, so their hashes agree as well.
    if ((a.kind_ == Kind::vector || a.kind_ == Kind::list) && (b.kind_ == Kind::vector || b.kind_ == Kind::list))
      return seq_items_equal(vec_obj(a)->items, vec_obj(b)->items);
    return false;
  }
  // The same heap object is equal to itself, which saves walking a large shared collection.
  if (a.heap_flag_ && b.heap_flag_ && a.p_.heap == b.p_.heap) return true;
  switch (a.kind_) {
    case Kind::nil:
      return true;
    case Kind::boolean:
      return a.p_.b == b.p_.b;
    case Kind::int64:
    case Kind::instant:
      return a.p_.i == b.p_.i;
    case Kind::float64:
      return compare_doubles(a.p_.d, b.p_.d) == 0;
    case Kind::keyword:
      return a.p_.name == b.p_.name;
    case Kind::symbol:
      return ValueAccess::name(a) == ValueAccess::name(b);
    case Kind::string:
      return !hashes_differ(a, b) && a.as_string() == b.as_string();
    case Kind::uuid:
      return a.as_uuid() == b.as_uuid();
    case Kind::bytes: {
      auto x = a.as_bytes(), y = b.as_bytes();
      return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
    }
    case Kind::vector:
    case Kind::list:
      return !hashes_differ(a, b) && seq_items_equal(vec_obj(a)->items, vec_obj(b)->items);
    case Kind::map: {
      const MapObj* x = map_obj(a);
      const MapObj* y = map_obj(b);
      // With equal sizes and distinct keys on each side, finding every entry of x in y is enough;
      // the reverse check would add nothing. The set case relies on the same argument.
      if (x->entries.size() != y->entries.size() || hashes_differ(a, b)) return false;
      for (const MapEntry& e : x->entries) {
        const Value* v = y->find(e.key);
        if (!v || !(*v == e.val)) return false;
      }
      return true;
    }
    case Kind::set: {
      const SetObj* x = set_obj(a);
      const SetObj* y = set_obj(b);
      if (x->items.size() != y->items.size() || hashes_differ(a, b)) return false;
      for (const Value& e : x->items)
        if (!y->contains(e)) return false;
      return true;
    }
    case Kind::object:
      return a.as_object()->equals(*b.as_object());
  }
  return false;
}

std::uint64_t Value::hash() const {
  switch (kind_) {
    case Kind::nil:
      return kNilHash;
    case Kind::boolean:
      return p_.b ? kTrueHash : kFalseHash;
    case Kind::int64:
      return hash_int(p_.i);
    case Kind::float64:
      return hash_double(p_.d);
    case Kind::keyword:
      // Computed once when the name was interned, so hashing a keyword costs a single read.
      return p_.name->hash;
    case Kind::symbol:
      // The seed keeps a symbol apart from the keyword that shares its Name.
      return ValueAccess::name(*this)->hash ^ kSymbolSeed;
    case Kind::instant:
      return mix_hash(static_cast<std::uint64_t>(p_.i) ^ kInstantSeed);
    default:
      break;
  }
  HeapBase* h = p_.heap;
  // The cached hash holds until owned or a builder clears the flag, so code that edits a heap
  // collection by another route has to clear it too.
  if (h->flags_ & HeapBase::kHashValid) return h->hash_;
  std::uint64_t r = 0;
  switch (kind_) {
    case Kind::string: {
      auto s = static_cast<StringObj*>(h)->view();
      r = hash_bytes(s.data(), s.size(), kStringSeed);
      break;
    }
    case Kind::uuid:
      r = hash_bytes(static_cast<UuidObj*>(h)->uuid.bytes.data(), 16, kUuidSeed);
      break;
    case Kind::bytes: {
      const auto& d = static_cast<BytesObj*>(h)->data;
      r = hash_bytes(d.data(), d.size(), kBytesSeed);
      break;
    }
    case Kind::vector:
    case Kind::list:
      r = hash_ordered(vec_obj(*this)->items);
      break;
    case Kind::map:
      r = hash_unordered_entries(map_obj(*this)->entries);
      break;
    case Kind::set:
      r = hash_set_items(set_obj(*this)->items);
      break;
    case Kind::object:
      r = static_cast<Object*>(h)->compute_hash();
      break;
    default:
      break;
  }
  // An immortal value may be read from several threads; it recomputes instead.
  if (!(h->flags_ & HeapBase::kImmortal)) {
    h->hash_ = r;
    h->flags_ |= HeapBase::kHashValid;
  }
  return r;
}

// ---------------------------------------------------------------------------
// Type names and order

std::string_view type_name(const Value& v) {
  switch (v.kind()) {
    case Kind::nil:
      return "nil";
    case Kind::boolean:
      return "bool";
    case Kind::int64:
      return "int";
    case Kind::float64:
      return "double";
    case Kind::string:
      return "String";
    case Kind::keyword:
      return "Keyword";
    case Kind::symbol:
      return "Symbol";
    case Kind::uuid:
      return "UUID";
    case Kind::instant:
      return "DateTime";
    case Kind::bytes:
      return "Bytes";
    case Kind::vector:
      return "Vector";
    case Kind::list:
      return "List";
    case Kind::map:
      return "Map";
    case Kind::set:
      return "Set";
    case Kind::object:
      return v.as_object()->type_name();
  }
  return "unknown";
}

namespace {

// Brings any comparison result down to -1, 0 or 1, so an object's compare_to may return any int.
int sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// One name has one pointer, so equal names end at the first test. Otherwise the namespace decides
// before the name, each in UTF-16 order.
int compare_names(const Name* a, const Name* b) {
  if (a == b) return 0;
  // No namespace sorts first.
  if (a->ns.empty() != b->ns.empty()) return a->ns.empty() ? -1 : 1;
  if (int c = text::utf16_compare(a->ns, b->ns)) return c;
  return text::utf16_compare(a->name, b->name);
}

}  // namespace

// Orders nil before everything else and compares int and double by value. Other kinds compare only
// with their own kind, and vectors, lists, maps, sets and bytes have no order.
int compare(const Value& a, const Value& b) {
  // Identical operands give 0 before the kind is looked at, so the error for kinds without an
  // order arises only when the operands are not identical.
  if (a.identical(b)) return 0;
  if (a.is_nil()) return b.is_nil() ? 0 : -1;
  if (b.is_nil()) return 1;
  if (a.is_number() && b.is_number()) {
    // The second comparison is a bool that becomes 0 or 1, which completes the -1, 0, 1 result.
    if (a.is_int() && b.is_int()) return a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int();
    if (a.is_int()) return compare_int_double(a.as_int(), b.as_double());
    // The helper takes the int first, so the operands are swapped and the sign is turned back: NaN
    // against 1 gives 1.
    if (b.is_int()) return -compare_int_double(b.as_int(), a.as_double());
    return compare_doubles(a.as_double(), b.as_double());
  }
  const Kind k = a.kind();
  const bool ordered = k == Kind::string || k == Kind::keyword || k == Kind::symbol || k == Kind::boolean ||
                       k == Kind::uuid || k == Kind::instant || k == Kind::object;
  if (!ordered) throw_protocol_error("IComparable", a);
  if (b.kind() != k) {
    throw TypeError("Cannot compare " + std::string(type_name(a)) + " with " + std::string(type_name(b)) + ".");
  }
  switch (k) {
    case Kind::string:
      return sign(text::utf16_compare(a.as_string(), b.as_string()));
    case Kind::keyword:
    case Kind::symbol:
      return sign(compare_names(ValueAccess::name(a), ValueAccess::name(b)));
    case Kind::boolean:
      return static_cast<int>(a.as_bool()) - static_cast<int>(b.as_bool());
    case Kind::uuid: {
      auto x = a.as_uuid(), y = b.as_uuid();
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case Kind::instant: {
      auto x = a.as_instant(), y = b.as_instant();
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case Kind::object:
      return sign(a.as_object()->compare_to(*b.as_object()));
    default:
      throw_protocol_error("IComparable", a);
  }
}

// ---------------------------------------------------------------------------
// Nested access

Value get_in(const Value& v, std::initializer_list<Value> path) {
  Value cur = v;
  for (const Value& k : path) {
    // Stops at the first missing level, so the rest of the path is not looked up and the result is
    // nil.
    if (cur.is_nil()) return cur;
    cur = cur.get(k);
  }
  return cur;
}

namespace {

Value assoc_in_impl(Value v, std::span<const Value> path, Value val) {
  // The end of the recursion: with no keys left, val itself takes the place of the old inner
  // value.
  if (path.empty()) return val;
  const Value& k = path.front();
  // A missing level comes back as nil, and assoc on nil makes a map, so nil with the path [:a :b]
  // and the value 1 becomes {:a {:b 1}}. When the level exists, inner is a second reference to it
  // until the slot is cleared.
  Value inner = v.get(k);
  // Clear the slot first, so that a uniquely owned inner level changes in place.
  if (!inner.is_nil() && v.is_map() && v.is_unique()) v = std::move(v).assoc(k, Value());
  return std::move(v).assoc(k, assoc_in_impl(std::move(inner), path.subspan(1), std::move(val)));
}

}  // namespace

Value assoc_in(Value v, std::initializer_list<Value> path, Value val) {
  return assoc_in_impl(std::move(v), std::span<const Value>(path.begin(), path.size()), std::move(val));
}

// Entries of b win where both have a key: {:a 1} merged with {:a 2} gives {:a 2}. nil on either
// side returns the other operand unchanged.
Value merge(Value a, const Value& b) {
  if (b.is_nil()) return a;
  if (a.is_nil()) return b;
  return std::move(a).conj(b);
}

// ---------------------------------------------------------------------------
// Reduced

namespace {

// A wrapper that a reducing function returns to end the walk early; kv_reduce checks for it after
// each step and passes on the value inside.
class Reduced final : public Object {
 public:
  explicit Reduced(Value v) : value(std::move(v)) {}
  std::string_view type_name() const override { return "Reduced"; }
  Value value;
};

}  // namespace

Value reduced(Value x) { return Value(make_ref<Reduced>(std::move(x))); }
bool is_reduced(const Value& v) { return v.object_if<Reduced>() != nullptr; }
// Takes off one wrapper only, and returns a value that is not wrapped as it is.
Value unreduced(const Value& v) {
  auto* r = v.object_if<Reduced>();
  return r ? r->value : v;
}

// ---------------------------------------------------------------------------
// Object defaults

Object::~Object() = default;

// adopt takes over a reference instead of adding one, so the count is raised first. Without that,
// releasing the returned Value would drop a reference that belongs to another holder.
Value Object::self() const {
  auto* me = const_cast<Object*>(this);
  me->retain();
  return ValueAccess::adopt(me, Kind::object);
}

// By default an object equals only itself, and compute_hash matches that by hashing the address. A
// class that overrides one has to override the other, so that equal objects hash alike.
bool Object::equals(const Object& other) const { return this == &other; }

std::uint64_t Object::compute_hash() const { return mix_hash(reinterpret_cast<std::uintptr_t>(this)); }

void Object::print(std::string& out) const {
  out += "#object[";
  out += type_name();
  out += "]";
}

int Object::compare_to(const Object&) const { throw_protocol_error("IComparable", type_name()); }

// By default a lookup finds nothing instead of throwing, so Value::get on such an object gives
// not_found. The defaults for counting, indexing, walking and changing throw.
std::optional<Value> Object::lookup(const Value&) const { return std::nullopt; }
bool Object::contains(const Value&) const { return false; }

std::size_t Object::count() const {
  throw UnsupportedError("count not supported on this type: " + std::string(type_name()));
}
Value Object::nth(std::int64_t) const {
  throw UnsupportedError("nth not supported on this type: " + std::string(type_name()));
}
std::optional<Value> Object::nth_opt(std::int64_t) const {
  throw UnsupportedError("nth not supported on this type: " + std::string(type_name()));
}
Value Object::seq() const { throw TypeError("No sequence view for type " + std::string(type_name()) + "."); }
Value Object::assoc(const Value&, const Value&) const { throw_protocol_error("IAssociative", type_name()); }
Value Object::dissoc(const Value&) const { throw_protocol_error("IMap", type_name()); }
Value Object::conj(const Value&) const { throw_protocol_error("ICollection", type_name()); }
Value Object::kv_reduce(const KvFn&, Value) const { throw_protocol_error("IKVReduce", type_name()); }
Value Object::with_meta(Value) const {
  throw UnsupportedError("with-meta not supported on this type: " + std::string(type_name()));
}

// ---------------------------------------------------------------------------
// Builders

VectorBuilder::VectorBuilder(std::size_t reserve) { items_.reserve(reserve); }
VectorBuilder& VectorBuilder::conj(Value x) {
  items_.push_back(std::move(x));
  return *this;
}
// The exchange leaves the builder with an empty vector, so it can be filled again without touching
// the Value handed out.
Value VectorBuilder::build() && { return Value::vector(std::exchange(items_, {})); }

MapBuilder::MapBuilder() : map_(ValueAccess::adopt(new MapObj(), Kind::map)) {}
MapBuilder::MapBuilder(std::size_t reserve) : MapBuilder() { map_obj(map_)->entries.reserve(reserve); }
MapBuilder& MapBuilder::assoc(Value key, Value val) {
  // The map stops being the builder's own after build, which leaves the shared empty one behind;
  // writing to that directly would change it for all its holders.
  if (!map_.is_unique()) map_ = owned(std::move(map_));
  map_obj(map_)->put(std::move(key), std::move(val));
  return *this;
}
bool MapBuilder::assoc_new(Value key, Value val) {
  if (!map_.is_unique()) map_ = owned(std::move(map_));
  // Differs from assoc in passing false to put, and hands put's result to the caller.
  return map_obj(map_)->put(std::move(key), std::move(val), false);
}
MapBuilder& MapBuilder::dissoc(const Value& key) {
  if (!map_.is_unique()) map_ = owned(std::move(map_));
  map_obj(map_)->erase(key);
  return *this;
}
const Value* MapBuilder::find(const Value& key) const { return map_obj(map_)->find(key); }
std::size_t MapBuilder::count() const { return map_obj(map_)->entries.size(); }
Value MapBuilder::build() && {
  // An empty result is the shared empty map, and the builder keeps its own unused one.
  if (map_obj(map_)->entries.empty()) return Value::map();
  // The builder's writes to a map it already owns do not touch the hash flag, so it is cleared
  // once here before the map leaves.
  map_.heap_ptr()->flags_ &= static_cast<std::uint8_t>(~HeapBase::kHashValid);
  // The shared empty map: a builder used again copies it on its first write.
  return std::exchange(map_, Value::map());
}

SetBuilder::SetBuilder() : set_(ValueAccess::adopt(new SetObj(), Kind::set)) {}
// A reserve sizes the hash index too, so a set built to a known size is not
// re-indexed at every doubling.
SetBuilder::SetBuilder(std::size_t reserve) : SetBuilder() {
  set_obj(set_)->items.reserve(reserve);
  set_obj(set_)->index.reserve(reserve);
}
SetBuilder& SetBuilder::conj(Value x) {
  static_cast<void>(conj_new(std::move(x)));  // whether it was new does not matter here
  return *this;
}
bool SetBuilder::conj_new(Value x) {
  // After build the builder holds the shared empty set, so the first write makes a copy of it;
  // later writes find a sole holder and go straight in.
  if (!set_.is_unique()) set_ = owned(std::move(set_));
  return set_obj(set_)->add(std::move(x));
}
bool SetBuilder::contains(const Value& x) const { return set_obj(set_)->contains(x); }
std::size_t SetBuilder::count() const { return set_obj(set_)->items.size(); }
Value SetBuilder::build() && {
  if (set_obj(set_)->items.empty()) return Value::set();
  // As with the map builder, the hash flag is cleared when the set leaves, since adding items does
  // not go through owned each time.
  set_.heap_ptr()->flags_ &= static_cast<std::uint8_t>(~HeapBase::kHashValid);
  return std::exchange(set_, Value::set());
}

}  // namespace zorva
