// Heap layouts of the built-in kinds. Shared by value.cpp, record.cpp and
// edn.cpp; nothing outside core includes this.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/value.h"

namespace zorva::detail {

// Text bytes follow the header in the same allocation, NUL-terminated.
struct StringObj : HeapBase {
  std::size_t size;
  explicit StringObj(std::size_t n) : HeapBase(Kind::string), size(n) {}
  char* data() { return reinterpret_cast<char*>(this + 1); }
  const char* data() const { return reinterpret_cast<const char*>(this + 1); }
  std::string_view view() const { return {data(), size}; }
  static StringObj* create(std::string_view s) {
    void* mem = ::operator new(sizeof(StringObj) + s.size() + 1);
    auto* o = new (mem) StringObj(s.size());
    if (!s.empty()) std::memcpy(o->data(), s.data(), s.size());
    o->data()[s.size()] = '\0';
    return o;
  }
  static void destroy(StringObj* o) {
    o->~StringObj();
    ::operator delete(static_cast<void*>(o));
  }
};

struct UuidObj : HeapBase {
  Uuid uuid;
  explicit UuidObj(const Uuid& u) : HeapBase(Kind::uuid), uuid(u) {}
};

struct BytesObj : HeapBase {
  std::vector<std::uint8_t> data;
  BytesObj() : HeapBase(Kind::bytes) {}
};

// A symbol that carries metadata; equals and hashes as the bare symbol.
struct SymbolObj : HeapBase {
  const Name* name;
  Value meta;
  SymbolObj(const Name* n, Value m) : HeapBase(Kind::symbol), name(n), meta(std::move(m)) {}
};

struct CollBase : HeapBase {
  Value meta;
  explicit CollBase(Kind k) : HeapBase(k) {}
};

// Vectors and lists share the layout; only the kind differs.
struct VectorObj : CollBase {
  std::vector<Value> items;
  explicit VectorObj(Kind k) : CollBase(k) {}
};

// Open-addressed index from hash to position, kept once a map or set grows
// beyond kLinearMax entries; smaller ones are scanned.
struct HashIndex {
  static constexpr std::size_t kLinearMax = 8;
  struct Slot {
    std::int32_t pos;  // -1 when empty
    std::uint32_t hash;
  };
  std::vector<Slot> slots;

  bool active() const { return !slots.empty(); }
  void clear() { slots.clear(); }

  // Position of key among the first n keys, or -1.
  template <class KeyAt>
  std::int64_t find(const Value& key, std::size_t n, KeyAt key_at) const {
    if (slots.empty()) {
      // Keywords are interned: only the same keyword equals one.
      if (key.kind() == Kind::keyword) {
        for (std::size_t i = 0; i < n; ++i)
          if (key_at(i).identical(key)) return static_cast<std::int64_t>(i);
        return -1;
      }
      for (std::size_t i = 0; i < n; ++i)
        if (key_at(i) == key) return static_cast<std::int64_t>(i);
      return -1;
    }
    const auto h = static_cast<std::uint32_t>(key.hash());
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots[i];
      if (s.pos < 0) return -1;
      if (s.hash == h && key_at(static_cast<std::size_t>(s.pos)) == key) return s.pos;
    }
  }

  // Sizes the table for n keys at once, so that a collection built to a
  // known size is not re-indexed at every doubling. REQUIRES: no keys yet.
  void reserve(std::size_t n) {
    if (n <= kLinearMax) return;
    std::size_t cap = 16;
    while (cap < n * 2) cap *= 2;
    slots.assign(cap, Slot{-1, 0});
  }

  // Records that position pos (== n - 1 after the append) holds key.
  template <class KeyAt>
  void added(std::size_t n, KeyAt key_at) {
    if (slots.empty() && n <= kLinearMax) return;
    if (slots.empty() || n * 2 > slots.size()) {
      rebuild(n, key_at);
      return;
    }
    place(static_cast<std::uint32_t>(key_at(n - 1).hash()), static_cast<std::int32_t>(n - 1));
  }

  template <class KeyAt>
  void rebuild(std::size_t n, KeyAt key_at) {
    slots.clear();
    if (n <= kLinearMax) return;
    std::size_t cap = 16;
    while (cap < n * 2) cap *= 2;
    slots.assign(cap, Slot{-1, 0});
    for (std::size_t i = 0; i < n; ++i)
      place(static_cast<std::uint32_t>(key_at(i).hash()), static_cast<std::int32_t>(i));
  }

 private:
  void place(std::uint32_t h, std::int32_t pos) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = h & mask;
    while (slots[i].pos >= 0) i = (i + 1) & mask;
    slots[i] = Slot{pos, h};
  }
};

struct MapObj : CollBase {
  std::vector<MapEntry> entries;
  HashIndex index;
  MapObj() : CollBase(Kind::map) {}

  auto key_at() const {
    return [this](std::size_t i) -> const Value& { return entries[i].key; };
  }
  std::int64_t position(const Value& key) const { return index.find(key, entries.size(), key_at()); }
  const Value* find(const Value& key) const {
    const std::int64_t p = position(key);
    return p < 0 ? nullptr : &entries[static_cast<std::size_t>(p)].val;
  }
  // True when the key was new. With replace false an existing key is kept.
  bool put(Value key, Value val, bool replace = true) {
    const std::int64_t p = position(key);
    if (p >= 0) {
      if (replace) entries[static_cast<std::size_t>(p)].val = std::move(val);
      return false;
    }
    entries.push_back(MapEntry{std::move(key), std::move(val)});
    index.added(entries.size(), key_at());
    return true;
  }
  bool erase(const Value& key) {
    const std::int64_t p = position(key);
    if (p < 0) return false;
    entries.erase(entries.begin() + p);
    index.rebuild(entries.size(), key_at());
    return true;
  }
};

struct SetObj : CollBase {
  std::vector<Value> items;
  HashIndex index;
  SetObj() : CollBase(Kind::set) {}

  auto key_at() const {
    return [this](std::size_t i) -> const Value& { return items[i]; };
  }
  bool contains(const Value& x) const { return index.find(x, items.size(), key_at()) >= 0; }
  bool add(Value x) {
    if (contains(x)) return false;
    items.push_back(std::move(x));
    index.added(items.size(), key_at());
    return true;
  }
  bool erase(const Value& x) {
    const std::int64_t p = index.find(x, items.size(), key_at());
    if (p < 0) return false;
    items.erase(items.begin() + p);
    index.rebuild(items.size(), key_at());
    return true;
  }
};

}  // namespace zorva::detail

namespace zorva {

// Raw access to a Value's representation for core's own code.
struct ValueAccess {
  static detail::HeapBase* heap(const Value& v) { return v.p_.heap; }
  static const detail::Name* name(const Value& v);
  template <class T>
  static T* as(const Value& v) {
    return static_cast<T*>(v.p_.heap);
  }
  // Wraps a fresh heap object (ref count 1) of the given kind.
  static Value adopt(detail::HeapBase* h, Kind k) {
    Value v;
    v.kind_ = k;
    v.heap_flag_ = 1;
    v.p_.heap = h;
    return v;
  }
  static Value from_name(const detail::Name* n, Kind k) {
    Value v;
    v.kind_ = k;
    v.p_.name = n;
    return v;
  }
};

}  // namespace zorva
