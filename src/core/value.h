// The dynamic value of the system: maps keyed by keywords, EDN on the wire,
// datom values, query inputs and results, error data.
//
// Thread use: a Value and everything reachable from it belongs to one thread
// (the loop thread in the application); ref counts are not atomic. Keywords and
// symbols are interned process-wide and may be created on any thread.
//
// Usage:
//   using namespace zorva;                      // brings in the _kw and _sym literals
//   Value m = Value::map({{"user/id"_kw, 42}, {"user/name"_kw, "Ada"}});
//   Value id = m.get("user/id"_kw);             // 42; nil when absent
//   if (const Value* v = m.find("user/name"_kw)) { ... }   // absent is nullptr, not nil
//   m = std::move(m).assoc("user/age"_kw, 36);  // in place: m is the only owner
//   for (const MapEntry& e : m.entries()) { e.key; e.val; }  // insertion order
//   Value v = Value::vector({1, 2.5, "text", nullptr});
//   for (const Value& x : v.items()) { ... }
//   MapBuilder b; b.assoc("a"_kw, 1); Value built = std::move(b).build();
//   if (m == other) ...; std::uint64_t h = m.hash();
//   std::string text = to_edn(m);               // edn.h
//
// A record type (a map-like object with declared fields, see record.h):
//   static const RecordType kVariable("Variable", {"symbol"_kw}, 0x2f1c9e01u);
//   Value var = make_record(kVariable, {Value::symbol("?e")});
//   var.get("symbol"_kw);                       // the field
//
// Invariants:
// (1) A Value is 16 bytes: an 8-byte payload and a 1-byte kind, plus a flag
//     byte saying whether the payload is a ref-counted heap pointer.
// (2) Collections never change once shared. Only an rvalue collection whose
//     ref count is 1 (and is not immortal) is changed in place by
//     conj/assoc/dissoc; its cached hash is reset and its metadata kept.
// (3) Equal values hash alike: 1 == 1.0, an integral double hashes as its
//     integer, -0.0 as 0; a vector equals a list with the same elements; maps
//     and sets compare without regard to order. Metadata takes no part.
// (4) Keywords and symbols are interned and immortal: equality is a pointer
//     compare and the hash is precomputed.
// (5) Releasing a value never recurses, however deep the nesting.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/time.h"
#include "core/uuid.h"

namespace zorva {

// The kinds of Value. Kinds order among themselves by type_name(), not by
// this enumeration.
enum class Kind : std::uint8_t {
  nil,
  boolean,
  int64,
  float64,
  string,
  keyword,
  symbol,
  uuid,
  instant,
  bytes,
  vector,
  list,
  map,
  set,
  object,
};

class Value;
class Object;
struct MapEntry;

namespace detail {

// Interned name of a keyword or symbol. Immortal.
struct Name {
  std::string ns;         // empty when the name has no namespace
  std::string name;       // the part after the slash
  std::string qualified;  // "ns/name" or "name"
  std::uint64_t hash;
};

const Name* intern_name(std::string_view ns, std::string_view name);

// Common header of every heap kind. Not polymorphic; Object adds the vtable.
struct HeapBase {
  static constexpr std::uint8_t kHashValid = 1;
  static constexpr std::uint8_t kImmortal = 2;

  std::uint32_t refs_ = 1;
  Kind kind_;
  std::uint8_t flags_ = 0;
  std::uint16_t spare_ = 0;
  std::uint64_t hash_ = 0;

  explicit HeapBase(Kind k) : kind_(k) {}
  HeapBase(const HeapBase&) = delete;
  HeapBase& operator=(const HeapBase&) = delete;

  void retain() {
    if (!(flags_ & kImmortal)) ++refs_;
  }
  bool unique() const { return refs_ == 1 && !(flags_ & kImmortal); }
};

void release_heap(HeapBase* h);
inline void release(HeapBase* h) {
  if (!(h->flags_ & HeapBase::kImmortal) && --h->refs_ == 0) release_heap(h);
}

struct VectorObj;
struct MapObj;
struct SetObj;

}  // namespace detail

// Intrusive reference to an Object subclass. Intentionally copyable.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes over a freshly created object (ref count 1).
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->retain();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  requires std::derived_from<U, T> Ref(const Ref<U>& o) : p_(o.get()) {
    if (p_) p_->retain();
  }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) detail::release(p_);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives up ownership without releasing.
  T* leak() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

template <class T, class... Args>
Ref<T> make_ref(Args&&... args) {
  return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

// A span together with the value that owns its storage; what items() and
// entries() return on a temporary.
template <class T>
class Owning;

using KvFn = std::function<Value(Value acc, const Value& key, const Value& val)>;

class Value {
 public:
  // --- construction -------------------------------------------------------
  Value() noexcept : kind_(Kind::nil), heap_flag_(0) { p_.raw = 0; }
  Value(std::nullptr_t) noexcept : Value() {}
  template <class B>
  requires std::same_as<B, bool> Value(B b)
  noexcept : Value() {
    kind_ = Kind::boolean;
    p_.b = b;
  }
  template <class I>
  requires(std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char>) Value(I i)
  noexcept : Value() {
    kind_ = Kind::int64;
    p_.i = static_cast<std::int64_t>(i);
  }
  Value(double d) noexcept : Value() {
    kind_ = Kind::float64;
    p_.d = d;
  }
  Value(float d) noexcept : Value(static_cast<double>(d)) {}
  Value(std::string_view s);
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(const char* s) : Value(std::string_view(s)) {}
  template <class T>
  Value(T*) = delete;  // no pointer silently becomes a bool
  Value(const Uuid& u);
  Value(Instant t) noexcept : Value() {
    kind_ = Kind::instant;
    p_.i = t.micros;
  }
  template <class T>
  requires std::derived_from<T, Object> Value(Ref<T> r)
  noexcept : Value() {
    if (r) {
      kind_ = Kind::object;
      heap_flag_ = 1;
      p_.heap = r.leak();
    }
  }

  static Value keyword(std::string_view ns, std::string_view name);
  static Value keyword(std::string_view qualified);  // "ns/name" or "name"
  static Value symbol(std::string_view ns, std::string_view name);
  static Value symbol(std::string_view qualified);  // "/" alone is the symbol /
  static Value bytes(std::span<const std::uint8_t> data);
  static Value vector(std::initializer_list<Value> items = {});
  static Value vector(std::vector<Value> items);
  static Value list(std::initializer_list<Value> items = {});
  static Value list(std::vector<Value> items);
  // Later duplicates of a key replace the earlier value, keeping its position.
  static Value map(std::initializer_list<std::pair<Value, Value>> entries = {});
  static Value set(std::initializer_list<Value> items = {});
  static Value set(std::vector<Value> items);
  static Value object(Ref<Object> o);

  Value(const Value& o) noexcept : p_(o.p_), kind_(o.kind_), heap_flag_(o.heap_flag_) {
    if (heap_flag_) p_.heap->retain();
  }
  // A moved-from value is plain nil, bits included, so identical() takes it for any other nil.
  Value(Value&& o) noexcept : p_(o.p_), kind_(o.kind_), heap_flag_(o.heap_flag_) {
    o.kind_ = Kind::nil;
    o.heap_flag_ = 0;
    o.p_.raw = 0;
  }
  Value& operator=(const Value& o) noexcept {
    Value t(o);
    swap(t);
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    Value t(std::move(o));
    swap(t);
    return *this;
  }
  ~Value() {
    if (heap_flag_) detail::release(p_.heap);
  }
  void swap(Value& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(kind_, o.kind_);
    std::swap(heap_flag_, o.heap_flag_);
  }

  // Makes a heap value live for the rest of the process (static constants);
  // its ref count is never touched again, so it may be read from any thread.
  const Value& make_immortal() const;

  // --- kind tests ---------------------------------------------------------
  Kind kind() const { return kind_; }
  bool is_nil() const { return kind_ == Kind::nil; }
  bool is_bool() const { return kind_ == Kind::boolean; }
  bool is_int() const { return kind_ == Kind::int64; }
  bool is_double() const { return kind_ == Kind::float64; }
  bool is_number() const { return kind_ == Kind::int64 || kind_ == Kind::float64; }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_keyword() const { return kind_ == Kind::keyword; }
  bool is_symbol() const { return kind_ == Kind::symbol; }
  bool is_uuid() const { return kind_ == Kind::uuid; }
  bool is_instant() const { return kind_ == Kind::instant; }
  bool is_bytes() const { return kind_ == Kind::bytes; }
  bool is_vector() const { return kind_ == Kind::vector; }
  bool is_list() const { return kind_ == Kind::list; }
  bool is_map() const { return kind_ == Kind::map; }
  bool is_set() const { return kind_ == Kind::set; }
  bool is_object() const { return kind_ == Kind::object; }
  // Vectors and lists (map entries are two-element vectors), and objects
  // that call themselves sequential.
  bool is_sequential() const;
  // Maps and objects with map behaviour (records).
  bool is_map_like() const;
  // Everything but nil and false.
  bool truthy() const { return !(kind_ == Kind::nil || (kind_ == Kind::boolean && !p_.b)); }
  explicit operator bool() const = delete;  // say truthy() or is_nil()

  // --- scalar access (TypeError on the wrong kind) -------------------------
  bool as_bool() const;
  std::int64_t as_int() const;
  double as_double() const;  // REQUIRES: Double
  double as_number() const;  // Int or Double, as a double
  std::string_view as_string() const;
  Uuid as_uuid() const;
  Instant as_instant() const;
  std::span<const std::uint8_t> as_bytes() const;
  // Keywords and symbols: namespace (empty when none) and the name after it.
  std::string_view ns() const;
  std::string_view name() const;
  std::string_view qualified_name() const;  // "ns/name" or "name"
  const detail::Name* name_ptr() const;     // REQUIRES: Keyword or Symbol
  Object* as_object() const;                // REQUIRES: Object
  // The object as T when it is one (dynamic_cast), else nullptr.
  template <class T>
  T* object_if() const {
    return kind_ == Kind::object ? dynamic_cast<T*>(as_object()) : nullptr;
  }

  // --- collections --------------------------------------------------------
  // Elements of a vector, list or set (insertion order); nil gives none.
  // TypeError otherwise. On a temporary (`for (auto& x : m.get(k).items())`)
  // the result owns the collection, so the loop never reads freed storage.
  std::span<const Value> items() const&;
  Owning<Value> items() const&&;
  // Entries of a map (insertion order); nil gives none. TypeError otherwise.
  std::span<const MapEntry> entries() const&;
  Owning<MapEntry> entries() const&&;
  // nil 0; collections their size; strings their UTF-16 length; objects
  // their count(). TypeError otherwise.
  std::size_t count() const;
  bool empty() const { return count() == 0; }

  // Lookup: maps by key, sets by element, vectors by integer index, objects
  // by their lookup; anything else (nil included) finds nothing.
  Value get(const Value& key) const;
  Value get(const Value& key, const Value& not_found) const;
  // Maps only: the stored value, or nullptr when the key is absent.
  const Value* find(const Value& key) const;
  // Maps only: the stored entry (its key is the one the map holds), or
  // nullptr when the key is absent.
  const MapEntry* find_entry(const Value& key) const;
  bool contains(const Value& key) const;
  // Vectors, lists, objects; IndexError when out of range.
  Value nth(std::int64_t i) const;
  Value nth(std::int64_t i, const Value& not_found) const;

  // New values. The && forms change a uniquely owned collection in place; the const& forms
  // never change this value, so dropping their result is a bug ([[nodiscard]]).
  // conj: vectors and sets add at the end, lists at the front, maps take a
  // two-element vector or a map; nil conj x is the list (x).
  [[nodiscard]] Value conj(Value x) const&;
  Value conj(Value x) &&;
  [[nodiscard]] Value assoc(Value key, Value val) const&;  // maps, vectors (index <= count), objects
  Value assoc(Value key, Value val) &&;
  [[nodiscard]] Value dissoc(const Value& key) const&;  // maps, objects
  Value dissoc(const Value& key) &&;
  [[nodiscard]] Value disj(const Value& x) const&;  // sets
  Value disj(const Value& x) &&;

  // Sequence view: nil when empty; else a list of the elements (a map gives
  // its entries as two-element vectors; an object its seq()).
  Value seq() const;
  // Folds f(acc, key, val) over map entries (vectors: index, element);
  // stops early when f returns reduced(x) and then yields x.
  Value kv_reduce(const KvFn& f, Value init) const;

  // Metadata: collections, symbols and objects; nil when none.
  Value meta() const;
  [[nodiscard]] Value with_meta(Value m) const&;
  Value with_meta(Value m) &&;

  // --- equality, hash -----------------------------------------------------
  friend bool operator==(const Value& a, const Value& b);
  std::uint64_t hash() const;
  // Same heap object, or same immediate bits.
  bool identical(const Value& o) const { return kind_ == o.kind_ && heap_flag_ == o.heap_flag_ && p_.raw == o.p_.raw; }
  // A keyword's interned name (equal keywords share one), else nullptr.
  const detail::Name* keyword_name() const { return kind_ == Kind::keyword ? p_.name : nullptr; }

  // Mutable access for the in-place paths of builders.
  // REQUIRES: the collection is uniquely owned (see is_unique()).
  bool is_unique() const { return heap_flag_ && p_.heap->unique(); }
  detail::HeapBase* heap_ptr() const { return heap_flag_ ? p_.heap : nullptr; }

 private:
  friend struct ValueAccess;
  union Payload {
    bool b;
    std::int64_t i;
    double d;
    const detail::Name* name;
    detail::HeapBase* heap;
    std::uint64_t raw;
  };
  // Layout: [payload: 8 bytes][kind: 1][heap flag: 1][6 unused]. When the
  // heap flag is set the payload is a counted HeapBase*; else it is an
  // immediate (bool, int64, double, micros, interned Name*).
  Payload p_;
  Kind kind_;
  std::uint8_t heap_flag_;
};

static_assert(sizeof(Value) == 16, "Value must stay two words");

struct MapEntry {
  Value key;
  Value val;
};

template <class T>
class Owning {
 public:
  Owning(Value owner, std::span<const T> span) : owner_(std::move(owner)), span_(span) {}
  const T* begin() const { return span_.data(); }
  const T* end() const { return span_.data() + span_.size(); }
  std::size_t size() const { return span_.size(); }
  bool empty() const { return span_.empty(); }
  const T& operator[](std::size_t i) const { return span_[i]; }
  const T& front() const { return span_.front(); }
  const T& back() const { return span_.back(); }

 private:
  Value owner_;
  std::span<const T> span_;
};

inline Owning<Value> Value::items() const&& {
  std::span<const Value> s = static_cast<const Value&>(*this).items();
  return Owning<Value>(*this, s);
}
inline Owning<MapEntry> Value::entries() const&& {
  std::span<const MapEntry> s = static_cast<const Value&>(*this).entries();
  return Owning<MapEntry>(*this, s);
}

inline void swap(Value& a, Value& b) noexcept { a.swap(b); }

// The value layer's type name: "int", "double", "String", "bool", "Keyword",
// "Symbol", "UUID", "DateTime"; "nil", "Bytes", "Vector", "List", "Map",
// "Set" for the other built-in kinds; an object's own type_name().
std::string_view type_name(const Value& v);

// Total order within a kind: nil first, numbers by exact value (an int is
// never rounded to a double; NaN after every number), texts by UTF-16 code
// units, keywords and symbols by namespace (none first) then name, false
// before true, UUIDs by text, instants by time, objects by their compare().
// Throws ProtocolError "No extension of protocol IComparable found for type
// <name>." for kinds without an order, TypeError for two ordered kinds that
// differ. Only the sign of the result counts.
int compare(const Value& a, const Value& b);

// Orders by compare(), for std::map / std::sort over values of one kind.
struct ValueLess {
  bool operator()(const Value& a, const Value& b) const { return compare(a, b) < 0; }
};

// Nested access: get_in(m, {:a :b}) is m[:a][:b] (nil when a step is absent);
// assoc_in creates missing levels as maps.
Value get_in(const Value& v, std::initializer_list<Value> path);
Value assoc_in(Value v, std::initializer_list<Value> path, Value val);
// The entries of b over those of a (a nil b gives a).
Value merge(Value a, const Value& b);

// The early-stop wrapper of reductions.
Value reduced(Value x);
bool is_reduced(const Value& v);
Value unreduced(const Value& v);  // REQUIRES: is_reduced(v)

// Hash helpers shared with objects that hash like collections.
std::uint64_t hash_ordered(std::span<const Value> items);
std::uint64_t hash_unordered_entries(std::span<const MapEntry> entries);
// What a set of elements hashes to, from the sum of their hashes and their
// count (for objects that hold set elements in structures of their own).
std::uint64_t hash_unordered_sum(std::uint64_t sum, std::size_t count);
std::uint64_t hash_entry(const Value& k, const Value& v);
std::uint64_t mix_hash(std::uint64_t h);

// Base of every other kind: datoms, databases, entities, records, functions,
// regexes, opaque handles. Created with make_ref<T>(...), owned by Values and
// Refs. The defaults give identity equality and hash, "#object[Type]"
// printing, and throw UnsupportedError for map operations.
class Object : public detail::HeapBase {
 public:
  Object() : HeapBase(Kind::object) {}
  virtual ~Object();

  virtual std::string_view type_name() const = 0;
  // REQUIRES: other is not this object (identity is checked first).
  virtual bool equals(const Object& other) const;
  virtual std::uint64_t compute_hash() const;  // cached by Value::hash()
  virtual void print(std::string& out) const;  // EDN form
  // Ordered objects override; the default raises the IComparable error.
  virtual int compare_to(const Object& other) const;

  virtual bool is_map_like() const { return false; }
  virtual bool is_sequential() const { return false; }
  // nullopt when absent; the default finds nothing.
  virtual std::optional<Value> lookup(const Value& key) const;
  virtual bool contains(const Value& key) const;
  virtual std::size_t count() const;
  virtual Value nth(std::int64_t i) const;
  virtual std::optional<Value> nth_opt(std::int64_t i) const;
  virtual Value seq() const;
  virtual Value assoc(const Value& key, const Value& val) const;
  virtual Value dissoc(const Value& key) const;
  virtual Value conj(const Value& x) const;
  virtual Value kv_reduce(const KvFn& f, Value init) const;
  // A copy with other metadata; the default refuses.
  virtual Value with_meta(Value m) const;

  const Value& meta() const { return meta_; }

 protected:
  // A Value sharing this object.
  Value self() const;

  Value meta_;
};

// --- builders (transients) -------------------------------------------------
// Single-owner, in-place building; build() hands the value over and leaves
// the builder empty.
class VectorBuilder {
 public:
  VectorBuilder() = default;
  explicit VectorBuilder(std::size_t reserve);
  VectorBuilder& conj(Value x);
  std::size_t count() const { return items_.size(); }
  Value build() &&;

 private:
  std::vector<Value> items_;
};

class MapBuilder {
 public:
  MapBuilder();
  explicit MapBuilder(std::size_t reserve);
  MapBuilder& assoc(Value key, Value val);
  // False (and no change) when the key is already present.
  [[nodiscard]] bool assoc_new(Value key, Value val);
  MapBuilder& dissoc(const Value& key);
  const Value* find(const Value& key) const;
  std::size_t count() const;
  Value build() &&;

 private:
  Value map_;
};

class SetBuilder {
 public:
  SetBuilder();
  explicit SetBuilder(std::size_t reserve);
  SetBuilder& conj(Value x);
  // False (and no change) when the element is already present.
  [[nodiscard]] bool conj_new(Value x);
  bool contains(const Value& x) const;
  std::size_t count() const;
  Value build() &&;

 private:
  Value set_;
};

// --- keyword and symbol literals ------------------------------------------
namespace detail {
template <std::size_t N>
struct NameLiteral {
  char s[N];
  constexpr NameLiteral(const char (&a)[N]) {
    for (std::size_t i = 0; i < N; ++i) s[i] = a[i];
  }
  constexpr std::string_view view() const { return {s, N - 1}; }
};
}  // namespace detail

inline namespace literals {
// "session/id"_kw is the keyword :session/id, interned once per literal.
template <detail::NameLiteral L>
Value operator""_kw() {
  static const Value k = Value::keyword(L.view());
  return k;
}
template <detail::NameLiteral L>
Value operator""_sym() {
  static const Value s = Value::symbol(L.view());
  return s;
}
}  // namespace literals

}  // namespace zorva

template <>
struct std::hash<zorva::Value> {
  std::size_t operator()(const zorva::Value& v) const { return v.hash(); }
};
