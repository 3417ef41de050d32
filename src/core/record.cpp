/*
 * Stores a record as a vector of field values, parallel to the fields of its RecordType, plus an
 * extension map for other keys. Keys are routed through field_index: a hit gives the slot in the
 * vector, a miss goes to the extension. Edits never touch the record but build a new value.
 * entries() fixes the order that printing, seq, kv_reduce and KeyedView share.
 */
#include "core/record.h"

#include "core/edn.h"
#include "core/error.h"

namespace zorva {

RecordType::RecordType(std::string name, std::initializer_list<Value> field_keys, std::uint32_t hash_constant,
                       std::string print_tag)
    : name_(std::move(name)), print_tag_(std::move(print_tag)), hash_constant_(hash_constant) {
  // No required type: these fields accept a value of any kind.
  for (const Value& k : field_keys) fields_.push_back(Field{k, nullptr});
  if (print_tag_.empty()) print_tag_ = name_;
}

RecordType::RecordType(std::string name, std::vector<Field> fields, std::uint32_t hash_constant, std::string print_tag)
    : name_(std::move(name)),
      print_tag_(std::move(print_tag)),
      fields_(std::move(fields)),
      hash_constant_(hash_constant) {
  if (print_tag_.empty()) print_tag_ = name_;
}

std::optional<std::size_t> RecordType::field_index(const Value& key) const {
  // Field keywords are interned and have no namespace, so a keyword names
  // a field exactly when it is that keyword.
  if (!key.is_keyword()) return std::nullopt;
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].key.identical(key)) return i;
  return std::nullopt;
}

namespace {

// Nil is no record, so a typed field cannot be left nil.
void check_typed(const RecordType& type, std::size_t i, const Value& v) {
  const RecordType* required = type.required_type(i);
  if (required && !as_record(v, *required)) throw_type_error(required->name(), v);
}

}  // namespace

// Checks neither the number nor the types of the fields; make_record and map_to_record do that
// first. A nil extension becomes an empty map, so the methods can use ext_ without testing it.
Record::Record(const RecordType& type, std::vector<Value> fields, Value ext, Value meta)
    : type_(&type), fields_(std::move(fields)), ext_(ext.is_nil() ? Value::map() : std::move(ext)) {
  meta_ = std::move(meta);
}

std::string_view Record::type_name() const { return type_->name(); }

// Types are compared by address, so two RecordTypes with the same name and fields still differ.
// Cached hashes can only prove inequality; when they match, or one is absent, the values are
// compared.
bool Record::equals(const Object& other) const {
  const auto* o = dynamic_cast<const Record*>(&other);
  if (!o || o->type_ != type_) return false;
  if ((flags_ & kHashValid) && (o->flags_ & kHashValid) && hash_ != o->hash_) return false;
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (!(fields_[i] == o->fields_[i])) return false;
  return ext_ == o->ext_;
}

// Declared fields are listed even when nil, so the length always agrees with count().
std::vector<MapEntry> Record::entries() const {
  std::vector<MapEntry> out;
  out.reserve(fields_.size() + ext_.entries().size());
  for (std::size_t i = 0; i < fields_.size(); ++i) out.push_back(MapEntry{type_->field_key(i), fields_[i]});
  for (const MapEntry& e : ext_.entries()) out.push_back(e);
  return out;
}

std::uint64_t Record::compute_hash() const { return hash_unordered_entries(entries()) ^ type_->hash_constant(); }

void Record::print(std::string& out) const {
  out += '#';
  out += type_->print_tag();
  out += '{';
  bool first = true;
  for (const MapEntry& e : entries()) {
    if (!first) out += ", ";
    first = false;
    edn::print_to(out, e.key);
    out += ' ';
    edn::print_to(out, e.val);
  }
  out += '}';
}

// A declared field holding nil gives an optional that contains nil, not an empty one, which keeps
// it distinct from an absent key.
std::optional<Value> Record::lookup(const Value& key) const {
  if (auto i = type_->field_index(key)) return fields_[*i];
  if (const Value* v = ext_.find(key)) return *v;
  return std::nullopt;
}

bool Record::contains(const Value& key) const { return type_->field_index(key).has_value() || ext_.contains(key); }

std::size_t Record::count() const { return fields_.size() + ext_.entries().size(); }

// A record without entries gives nil rather than an empty list. The moves below take from a local
// copy, not from the record.
Value Record::seq() const {
  std::vector<MapEntry> es = entries();
  if (es.empty()) return Value();
  std::vector<Value> out;
  out.reserve(es.size());
  for (MapEntry& e : es) out.push_back(Value::vector({std::move(e.key), std::move(e.val)}));
  return Value::list(std::move(out));
}

Value Record::assoc(const Value& key, const Value& val) const {
  if (auto i = type_->field_index(key)) {
    // Checked before anything is built, so a wrong value throws and leaves no partial result.
    check_typed(*type_, *i, val);
    std::vector<Value> fields = fields_;
    fields[*i] = val;
    return Value(make_ref<Record>(*type_, std::move(fields), ext_, meta_));
  }
  return Value(make_ref<Record>(*type_, fields_, ext_.assoc(key, val), meta_));
}

Value Record::dissoc(const Value& key) const {
  // A record cannot lack a declared field, so removing one falls back to a map of the remaining
  // entries. Other keys leave the type intact.
  if (type_->field_index(key)) {
    MapBuilder b(count());
    for (MapEntry& e : entries())
      if (!(e.key == key)) b.assoc(std::move(e.key), std::move(e.val));
    Value m = std::move(b).build();
    return meta_.is_nil() ? m : std::move(m).with_meta(meta_);
  }
  return Value(make_ref<Record>(*type_, fields_, ext_.dissoc(key), meta_));
}

Value Record::conj(const Value& x) const {
  // A vector of two is always taken as key and value: [[:a 1] [:b 2]] adds one entry, with key [:a
  // 1] and value [:b 2]. With three such pairs it is walked instead and adds three entries.
  if (x.is_vector() && x.count() == 2) return assoc(x.nth(0), x.nth(1));
  if (x.is_nil()) return self();
  Value walked = x.seq();
  Value acc = self();
  for (const Value& e : walked.items()) acc = acc.conj(e);
  return acc;
}

Value Record::kv_reduce(const KvFn& f, Value init) const {
  Value acc = std::move(init);
  for (const MapEntry& e : entries()) {
    acc = f(std::move(acc), e.key, e.val);
    // A reduced accumulator ends the walk early and is unwrapped. This is tested only after a call
    // of f, so init itself is not examined.
    if (is_reduced(acc)) return unreduced(acc);
  }
  return acc;
}

Value Record::with_meta(Value m) const {
  auto r = make_ref<Record>(*type_, fields_, ext_, std::move(m));
  // Metadata takes no part in the hash, so a hash already computed stays valid for the copy.
  if (flags_ & kHashValid) {
    r->hash_ = hash_;
    r->flags_ |= kHashValid;
  }
  return Value(std::move(r));
}

Value make_record(const RecordType& type, std::vector<Value> fields) {
  // The count comes first because check_typed and the record's methods index fields and type in
  // parallel.
  if (fields.size() != type.field_count()) {
    throw ArgumentError("Wrong number of fields for " + type.name() + ": " + std::to_string(fields.size()));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) check_typed(type, i, fields[i]);
  return Value(make_ref<Record>(type, std::move(fields), Value::map(), Value()));
}

Value map_to_record(const RecordType& type, const Value& map) {
  std::vector<Value> fields(type.field_count());
  MapBuilder ext;
  for (const MapEntry& e : map.entries()) {
    if (auto i = type.field_index(e.key))
      fields[*i] = e.val;
    else
      ext.assoc(e.key, e.val);
  }
  // Runs after the whole map is read, so a typed field the map never mentioned, still nil, is
  // rejected too. Metadata of the source map is not carried over.
  for (std::size_t i = 0; i < fields.size(); ++i) check_typed(type, i, fields[i]);
  return Value(make_ref<Record>(type, std::move(fields), std::move(ext).build(), Value()));
}

const Record* as_record(const Value& v, const RecordType& type) {
  const Record* r = as_record(v);
  return r && &r->type() == &type ? r : nullptr;
}

const Record* as_record(const Value& v) { return v.object_if<Record>(); }

KeyedView::KeyedView(Value v) : v_(std::move(v)) {
  if (!v_.is_nil() && !v_.is_map_like()) throw_type_error("Map", v_);
}

namespace {

// Returns a fresh vector in each case, which lets keys() and values() move out of it without
// disturbing the viewed value. Map-like values that are neither map nor record go through seq,
// whose items must be pairs.
std::vector<MapEntry> entries_of(const Value& v) {
  if (const Record* r = as_record(v)) return r->entries();
  if (v.is_map() || v.is_nil()) {
    auto es = v.entries();
    return std::vector<MapEntry>(es.begin(), es.end());
  }
  std::vector<MapEntry> out;
  Value s = v.seq();
  for (const Value& e : s.items()) out.push_back(MapEntry{e.nth(0), e.nth(1)});
  return out;
}

}  // namespace

std::vector<Value> KeyedView::keys() const {
  std::vector<Value> out;
  for (MapEntry& e : entries_of(v_)) out.push_back(std::move(e.key));
  return out;
}
std::vector<Value> KeyedView::values() const {
  std::vector<Value> out;
  for (MapEntry& e : entries_of(v_)) out.push_back(std::move(e.val));
  return out;
}
std::vector<MapEntry> KeyedView::entries() const { return entries_of(v_); }

// Throws whatever the key, and with the same text when the view wraps a plain map.
void KeyedView::set(const Value&, const Value&) const { throw UnsupportedError("[]= not supported on defrecord"); }
void KeyedView::remove(const Value&) const { throw UnsupportedError("remove not supported on defrecord"); }

}  // namespace zorva
