// Records: immutable map-like objects with declared fields.
//
// A RecordType describes one record type: its name, its declared field
// keywords in order, a 32-bit hash constant, and optionally fields that only
// accept records of one type. Every record type behaves alike:
//  - lookup/contains by field keyword (a keyword without namespace of the
//    field's name), any other key goes to the extension map;
//  - count is fields + extension entries; seq and kv_reduce walk the declared
//    entries in order, then the extension entries;
//  - assoc of a field gives the same type; dissoc of a field gives a plain map
//    (with the record's metadata); conj takes a pair or walks a collection;
//  - equality needs exactly the same type (not a map with the same entries);
//    hash is the hash of a map with the same entries, xor the type constant;
//    metadata never counts.
// Loop thread only (like every Value). RecordType objects must outlive every
// record of the type: declare them as static constants.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace zorva {

class RecordType {
 public:
  struct Field {
    Value key;                                  // a keyword without namespace
    const RecordType* required_type = nullptr;  // typed field when set
  };

  // print_tag defaults to the name: records print as #<tag>{:field value ...}.
  RecordType(std::string name, std::initializer_list<Value> field_keys, std::uint32_t hash_constant,
             std::string print_tag = {});
  RecordType(std::string name, std::vector<Field> fields, std::uint32_t hash_constant, std::string print_tag = {});
  RecordType(const RecordType&) = delete;
  RecordType& operator=(const RecordType&) = delete;

  const std::string& name() const { return name_; }
  const std::string& print_tag() const { return print_tag_; }
  std::uint32_t hash_constant() const { return hash_constant_; }
  std::size_t field_count() const { return fields_.size(); }
  const Value& field_key(std::size_t i) const { return fields_[i].key; }
  const RecordType* required_type(std::size_t i) const { return fields_[i].required_type; }
  // Index of the declared field that key names, if any.
  std::optional<std::size_t> field_index(const Value& key) const;

 private:
  std::string name_;
  std::string print_tag_;
  std::vector<Field> fields_;
  std::uint32_t hash_constant_;
};

class Record final : public Object {
 public:
  // Use make_record / map_to_record.
  Record(const RecordType& type, std::vector<Value> fields, Value ext, Value meta);

  const RecordType& type() const { return *type_; }
  const Value& field(std::size_t i) const { return fields_[i]; }
  std::span<const Value> fields() const { return fields_; }
  const Value& extension() const { return ext_; }  // a map, never nil

  std::string_view type_name() const override;
  bool equals(const Object& other) const override;
  std::uint64_t compute_hash() const override;
  void print(std::string& out) const override;
  bool is_map_like() const override { return true; }
  std::optional<Value> lookup(const Value& key) const override;
  bool contains(const Value& key) const override;
  std::size_t count() const override;
  Value seq() const override;
  Value assoc(const Value& key, const Value& val) const override;
  Value dissoc(const Value& key) const override;
  Value conj(const Value& x) const override;
  Value kv_reduce(const KvFn& f, Value init) const override;
  Value with_meta(Value m) const override;

  // All entries in record order.
  std::vector<MapEntry> entries() const;

 private:
  const RecordType* type_;
  std::vector<Value> fields_;
  Value ext_;
};

// A record with the given fields in declared order, empty extension, no
// metadata. ArgumentError on a wrong field count, TypeError on a typed field
// given anything but a record of its type.
Value make_record(const RecordType& type, std::vector<Value> fields);
// Fields from the map's values under the field keywords (nil when absent);
// every other entry goes to the extension map.
Value map_to_record(const RecordType& type, const Value& map);
// The record when v is one of exactly this type, else nullptr.
const Record* as_record(const Value& v, const RecordType& type);
inline bool is_record(const Value& v, const RecordType& type) { return as_record(v, type) != nullptr; }
const Record* as_record(const Value& v);  // any record type

// Read-only keyed view of a map or a record: reads by key, lists keys,
// values and entries in order, and refuses writes (UnsupportedError:
// "[]= not supported on defrecord", "remove not supported on defrecord").
class KeyedView {
 public:
  explicit KeyedView(Value v);  // REQUIRES: v.is_map_like() or nil
  Value operator[](const Value& key) const { return v_.get(key); }
  bool contains(const Value& key) const { return v_.contains(key); }
  std::size_t size() const { return v_.count(); }
  std::vector<Value> keys() const;
  std::vector<Value> values() const;
  std::vector<MapEntry> entries() const;
  [[noreturn]] void set(const Value& key, const Value& val) const;
  [[noreturn]] void remove(const Value& key) const;
  const Value& value() const { return v_; }

 private:
  Value v_;
};

}  // namespace zorva
