/*
 * Combines the relations of a query by join, product, union, difference and duplicate removal. A
 * relation names its columns by variable and holds its tuples in a shared, immutable buffer, so an
 * operator either hands back an input as it is or builds a new buffer and numbers its columns
 * afresh. Joins, differences and duplicate removal compare tuples through one key view, which can
 * first turn lookup values into what they refer to. The thread-local work count kept here bounds
 * what a rule solve may spend; the outermost budget object in scope sets it, and charging past it
 * raises an error.
 */
#include "store/relation.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>

#include "core/edn.h"
#include "core/error.h"
#include "store/index_access.h"

namespace zorva::store::query {

namespace {

// Up to this many tuples on the hashed side are matched without a table.
constexpr std::size_t kSmallBuildSide = 8;

// The column of each variable of `attrs` that `keep` accepts, in attrs order.
template <class Keep>
void take_columns(const Relation& r, Keep keep, std::vector<Value>& vars, std::vector<std::size_t>& cols) {
  for (const Relation::Attr& a : r.attrs()) {
    if (!keep(a.var)) continue;
    vars.push_back(a.var);
    cols.push_back(a.col);
  }
}

// attrs numbering vars 0, 1, ...; a variable given twice names its later
// number. Linear in the number of variables: rule expansion builds
// relations hundreds of variables wide.
std::vector<Relation::Attr> numbered(const std::vector<Value>& vars) {
  // For ?a ?b ?a the entries are ?a at column 2 and ?b at column 1. Column 0 stays in the tuples
  // but has no name, which is why a relation can be wider than its list of attrs.
  std::vector<Relation::Attr> attrs;
  attrs.reserve(vars.size());
  std::unordered_map<const void*, std::size_t> at;  // interned variable name -> its entry
  for (std::size_t i = 0; i < vars.size(); ++i) {
    auto [it, fresh] = at.try_emplace(vars[i].name_ptr(), attrs.size());
    if (fresh)
      attrs.push_back({vars[i], i});
    else
      attrs[it->second].col = i;
  }
  return attrs;
}

bool has_sequential(const Relation& rel, std::size_t col) {
  for (std::size_t row = 0; row < rel.size(); ++row)
    if (rel.at(row, col).is_sequential()) return true;
  return false;
}

// The values a join compares for one side: the key columns read in place,
// or, where a column has a resolver, the resolved values kept per tuple.
class JoinKeys {
 public:
  // Each variable must be a column of the relation, as the column lookup is dereferenced
  // unchecked. The relation is held by reference and must outlive the keys.
  JoinKeys(const Relation& rel, const std::vector<Value>& vars, const LookupAttrs* lookup) : rel_(rel) {
    for (const Value& v : vars) cols_.push_back(*rel.col(v));
    std::vector<const Resolver*> resolvers;
    bool any = false;
    for (std::size_t i = 0; i < vars.size(); ++i) {
      const Resolver* r = lookup ? lookup->find(vars[i]) : nullptr;
      // Numbers and other non-sequential values pass a resolver unchanged,
      // so a column without sequential values needs none.
      if (r != nullptr && !has_sequential(rel, cols_[i])) r = nullptr;
      resolvers.push_back(r);
      any = any || r != nullptr;
    }
    if (!any) return;
    // Once one column needs resolving, the other key columns are copied too, so that key() finds a
    // value by row and position alone: with 2 key columns, row 3 and key 1 is entry 7.
    resolved_.reserve(rel.size() * cols_.size());
    for (std::size_t row = 0; row < rel.size(); ++row)
      for (std::size_t i = 0; i < cols_.size(); ++i) {
        const Value& v = rel.at(row, cols_[i]);
        resolved_.push_back(resolvers[i] ? lookup->apply(*resolvers[i], v) : v);
      }
    materialized_ = true;
  }

  std::size_t arity() const { return cols_.size(); }
  const Value& key(std::size_t row, std::size_t i) const {
    return materialized_ ? resolved_[row * cols_.size() + i] : rel_.at(row, cols_[i]);
  }
  // The running hash is multiplied before each key is added, so the order of the keys matters and
  // both sides of a join must list their variables alike. With no key columns each row gets the
  // same hash.
  std::uint64_t hash(std::size_t row) const {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (std::size_t i = 0; i < cols_.size(); ++i) h = mix_hash(h * 31 + key(row, i).hash());
    return h;
  }

 private:
  const Relation& rel_;
  std::vector<std::size_t> cols_;
  std::vector<Value> resolved_;
  bool materialized_ = false;
};

// Compares position by position, so both sides must be built from the same variable list. With no
// key columns it returns true, which makes a join without common variables a product.
bool keys_equal(const JoinKeys& a, std::size_t ra, const JoinKeys& b, std::size_t rb) {
  for (std::size_t i = 0; i < a.arity(); ++i) {
    const Value &x = a.key(ra, i), &y = b.key(rb, i);
    // The same bits (equal ids, the same keyword or shared value) decide
    // most matches without the general equality call.
    if (!x.identical(y) && !(x == y)) return false;
  }
  return true;
}

// Groups the tuples of one relation by key: each group lists its tuples
// latest first (as hash-attrs puts each tuple at the front of its list).
class KeyIndex {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  explicit KeyIndex(const JoinKeys& keys, std::size_t rows) : keys_(keys), next_(rows, kNone) {
    // The table has at least twice as many slots as rows: 9 rows need 18, giving 32. A probe
    // therefore always meets an empty slot and ends, and the power of two lets the mask replace a
    // division.
    std::size_t cap = 16;
    while (cap < rows * 2) cap <<= 1;
    slots_.assign(cap, Slot{0, kNone});
    mask_ = cap - 1;
    for (std::size_t row = 0; row < rows; ++row) {
      const std::uint64_t h = keys.hash(row);
      Slot& s = probe(h, keys, row);
      if (s.head == kNone) s.hash = h;
      // Linking the old head behind the new row builds the list backwards. If rows 0, 2 and 5
      // share a key, the head ends as 5, followed by 2, 0 and kNone; for a new group the old head
      // is kNone, which closes the list.
      next_[row] = s.head;
      s.head = static_cast<std::uint32_t>(row);
    }
  }

  // The first tuple of the group whose key equals the other side's key at
  // row, or kNone; next() walks the group.
  std::uint32_t find(const JoinKeys& other, std::size_t row) const {
    const std::uint64_t h = other.hash(row);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.head == kNone) return kNone;
      if (s.hash == h && keys_equal(keys_, s.head, other, row)) return s.head;
    }
  }
  std::uint32_t next(std::uint32_t row) const { return next_[row]; }

 private:
  // The hash means something only while head is not kNone. It is compared before the keys, so most
  // slots of other groups are passed over without reading any tuple.
  struct Slot {
    std::uint64_t hash;
    std::uint32_t head;
  };

  Slot& probe(std::uint64_t h, const JoinKeys& keys, std::size_t row) {
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.head == kNone || (s.hash == h && keys_equal(keys_, s.head, keys, row))) return s;
    }
  }

  const JoinKeys& keys_;
  std::vector<std::uint32_t> next_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace

std::shared_ptr<const Tuples> Relation::empty_tuples(std::size_t width) {
  auto t = std::make_shared<Tuples>();
  t->width = width;
  return t;
}

Value Relation::attrs_value() const {
  MapBuilder b(attrs_.size());
  for (const Attr& a : attrs_) b.assoc(a.var, Value(static_cast<std::int64_t>(a.col)));
  return std::move(b).build();
}

Value Relation::tuples_value() const {
  VectorBuilder out(size());
  for (std::size_t row = 0; row < size(); ++row) {
    std::span<const Value> t = tuple(row);
    out.conj(Value::vector(std::vector<Value>(t.begin(), t.end())));
  }
  return std::move(out).build();
}

namespace {

// Without a budget the count starts here and still goes down with each charge, so the charging
// path needs no test for whether a budget is in scope.
constexpr std::int64_t kUnbounded = std::numeric_limits<std::int64_t>::max();
thread_local std::int64_t work_left = kUnbounded;
thread_local const RuleWorkBudget* work_budget = nullptr;

}  // namespace

// A budget made while another is in scope changes nothing: charges keep going to the outer one,
// and an error names the outer rule and call. The objects must therefore be destroyed in reverse
// order of creation.
RuleWorkBudget::RuleWorkBudget(std::int64_t units, Value name, Value call)
    : outermost_(work_budget == nullptr), units_(units), name_(std::move(name)), call_(std::move(call)) {
  if (!outermost_) return;
  work_budget = this;
  work_left = units;
}

RuleWorkBudget::~RuleWorkBudget() {
  if (!outermost_) return;
  work_budget = nullptr;
  work_left = kUnbounded;
}

// Spending exactly the budget is allowed. With 5 units, charges of 3 and 2 leave 0 and pass, and
// one more unit gives -1 and raises.
void RuleWorkBudget::charge(std::int64_t units) {
  work_left -= units;
  if (work_left < 0) exhausted();
}

std::int64_t RuleWorkBudget::left() { return work_left; }

void RuleWorkBudget::exhausted() {
  const RuleWorkBudget* b = work_budget;
  if (b == nullptr) {  // no budget in scope: the unbounded count is only ever topped up
    work_left = kUnbounded;
    return;
  }
  work_left = 0;  // whatever the unwinding builds raises again
  throw Error("Rule solving past " + std::to_string(b->units_) + " units of work: '" + quote_edn(b->name_) + " in " +
                  quote_edn(b->call_),
              Value::map({{"error"_kw, "query/where"_kw}, {"form"_kw, b->call_}, {"rule"_kw, b->name_}}));
}

TuplesBuilder::TuplesBuilder(std::size_t width, std::size_t reserve_rows) {
  // The reservation is only a first size, so cutting it down cannot lose rows. The count is
  // clamped at zero before the cast because a negative number would become a huge unsigned one.
  t_.width = width;
  // A product can ask for more than a rule solve may build: reserve no more.
  const auto budget = static_cast<std::size_t>(std::max<std::int64_t>(work_left, 0));
  t_.values.reserve(std::min(width * reserve_rows, budget));
}

std::shared_ptr<const Tuples> TuplesBuilder::build() && { return std::make_shared<const Tuples>(std::move(t_)); }

Relation make_relation(const std::vector<Value>& vars, std::shared_ptr<const Tuples> tuples) {
  return Relation(numbered(vars), std::move(tuples));
}

const Resolver* LookupAttrs::find(const Value& var) const {
  // A later entry for the same variable wins, as in a map built in order.
  for (auto it = resolvers.rbegin(); it != resolvers.rend(); ++it)
    if (it->first == var) return &it->second;
  return nullptr;
}

Value LookupAttrs::apply(const Resolver& r, const Value& v) const {
  // The JoinKeys constructor relies on this early return when it drops the resolver of a column
  // without sequential values. A change to what passes through here must be made there as well.
  if (v.is_number() || !v.is_sequential()) return v;
  if (r.kind == Resolver::Kind::eid) return db::entid(db::db_of(db), v);
  return db::resolve_tuple_refs(db, r.attr, v, r.pattern);
}

Relation prod_rel() {
  auto t = std::make_shared<Tuples>();
  // A tuple of width 0 stores no values, so the count alone says that there is one. That single
  // empty tuple makes this the neutral element of the product: combined with n tuples it gives the
  // same n tuples.
  t->count = 1;
  return Relation({}, std::move(t));
}

// The tuples come out in rel1's order, with rel2 running fastest, so 3 tuples by 4 give 12.
// Nothing is compared: a variable on both sides is not checked for equality, and its name ends up
// on rel2's column.
Relation prod_rel(const Relation& rel1, const Relation& rel2) {
  std::vector<Value> vars;
  std::vector<std::size_t> c1, c2;
  auto all = [](const Value&) { return true; };
  take_columns(rel1, all, vars, c1);
  take_columns(rel2, all, vars, c2);
  TuplesBuilder out(c1.size() + c2.size(), rel1.size() * rel2.size());
  for (std::size_t i = 0; i < rel1.size(); ++i)
    for (std::size_t j = 0; j < rel2.size(); ++j) {
      Value* row = out.add_row();
      for (std::size_t k = 0; k < c1.size(); ++k) row[k] = rel1.at(i, c1[k]);
      for (std::size_t k = 0; k < c2.size(); ++k) row[c1.size() + k] = rel2.at(j, c2[k]);
    }
  return make_relation(vars, std::move(out).build());
}

// Keeps the first of equal tuples, in their order. Only named columns are compared and kept, so
// tuples that differ just in an unnamed column fold into one.
Relation distinct_rel(const Relation& rel) {
  std::vector<Value> vars;
  std::vector<std::size_t> cols;
  take_columns(
      rel, [](const Value&) { return true; }, vars, cols);
  // True when the named columns are exactly columns 0, 1, ... in order. Only then may the input be
  // returned unchanged; otherwise it is rebuilt, even without duplicates, to shed unnamed columns
  // or put them in order.
  bool whole = cols.size() == rel.width();
  for (std::size_t k = 0; k < cols.size() && whole; ++k) whole = cols[k] == k;
  if (rel.size() < 2 && whole) return rel;
  const JoinKeys keys(rel, vars, nullptr);
  // Open addressing over the first row of each distinct tuple.
  constexpr std::uint32_t kNone = 0xffffffffu;
  std::size_t cap = 16;
  while (cap < rel.size() * 2) cap <<= 1;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> slots(cap, {0, kNone});
  std::vector<std::uint32_t> kept;
  kept.reserve(rel.size());
  for (std::size_t row = 0; row < rel.size(); ++row) {
    const std::uint64_t h = keys.hash(row);
    for (std::size_t i = h & (cap - 1);; i = (i + 1) & (cap - 1)) {
      auto& [slot_hash, first] = slots[i];
      if (first == kNone) {
        slot_hash = h;
        first = static_cast<std::uint32_t>(row);
        kept.push_back(static_cast<std::uint32_t>(row));
        break;
      }
      if (slot_hash == h && keys_equal(keys, first, keys, row)) break;
    }
  }
  if (kept.size() == rel.size() && whole) return rel;
  TuplesBuilder out(cols.size(), kept.size());
  for (std::uint32_t row : kept) {
    Value* dst = out.add_row();
    for (std::size_t k = 0; k < cols.size(); ++k) dst[k] = rel.at(row, cols[k]);
  }
  return make_relation(vars, std::move(out).build());
}

// The result follows rel1's attrs order. Callers pass this one list to both key views, which is
// what makes the positions line up.
std::vector<Value> intersect_keys(const Relation& rel1, const Relation& rel2) {
  std::vector<Value> common;
  for (const Relation::Attr& a : rel1.attrs())
    if (rel2.has(a.var)) common.push_back(a.var);
  return common;
}

bool same_keys(const Relation& a, const Relation& b) {
  // Equal counts plus one-way containment are enough, because numbered() gives a variable a single
  // entry.
  if (a.attrs().size() != b.attrs().size()) return false;
  for (const Relation::Attr& x : a.attrs())
    if (!b.has(x.var)) return false;
  return true;
}

bool rel_contains_attrs(const Relation& rel, std::span<const Value> vars) {
  for (const Value& v : vars)
    if (rel.has(v)) return true;
  return false;
}

// Rows follow rel2's order, and for each of them the matching rel1 tuples come latest first. A
// shared variable keeps rel1's value as stored: the lookup decides what matches, but resolved
// values are not written out.
Relation hash_join(const Relation& rel1, const Relation& rel2, const LookupAttrs* lookup) {
  const std::vector<Value> common = intersect_keys(rel1, rel2);
  std::vector<Value> vars;
  std::vector<std::size_t> c1, c2;
  take_columns(
      rel1, [](const Value&) { return true; }, vars, c1);
  take_columns(
      rel2, [&](const Value& v) { return !rel1.has(v); }, vars, c2);
  const std::size_t width = c1.size() + c2.size();
  TuplesBuilder out(width, std::max(rel1.size(), rel2.size()));
  // If either side is empty the loops are skipped, yet the result still names the columns of both
  // sides.
  if (!rel1.empty() && !rel2.empty()) {
    JoinKeys k1(rel1, common, lookup), k2(rel2, common, lookup);
    // rel1's columns in order, as rel1 is usually laid out: its tuple whole.
    bool whole1 = c1.size() == rel1.width();
    for (std::size_t k = 0; k < c1.size() && whole1; ++k) whole1 = c1[k] == k;
    auto emit = [&](std::size_t i, std::size_t j) {
      if (whole1) {
        out.add_joined_row(rel1.tuple(i), rel2.tuple(j), c2);
        return;
      }
      Value* row = out.add_row();
      for (std::size_t k = 0; k < c1.size(); ++k) row[k] = rel1.at(i, c1[k]);
      for (std::size_t k = 0; k < c2.size(); ++k) row[c1.size() + k] = rel2.at(j, c2[k]);
    };
    if (rel1.size() <= kSmallBuildSide) {
      // A few tuples are matched directly, latest first, as a group would list them.
      for (std::size_t j = 0; j < rel2.size(); ++j)
        for (std::size_t i = rel1.size(); i-- > 0;)
          if (keys_equal(k1, i, k2, j)) emit(i, j);
    } else {
      // Only rel1 is ever indexed, whatever the sizes, since indexing rel2 instead would change
      // the order of the rows.
      KeyIndex index(k1, rel1.size());
      for (std::size_t j = 0; j < rel2.size(); ++j)
        for (std::uint32_t i = index.find(k2, j); i != KeyIndex::kNone; i = index.next(i)) emit(i, j);
    }
  }
  return make_relation(vars, std::move(out).build());
}

// Joins next with each relation that shares a variable with it and leaves the others alone. Given
// [?a ?b], [?d] and next [?b ?c], the result is [?d] followed by [?a ?b ?c]. If the incoming
// relations share no variables among themselves, neither do the outgoing ones, so one pass is
// enough.
std::vector<Relation> collapse_rels(std::vector<Relation> rels, Relation next, const LookupAttrs* lookup) {
  std::vector<Relation> out;
  out.reserve(rels.size() + 1);
  for (Relation& rel : rels) {
    if (!intersect_keys(next, rel).empty())
      next = hash_join(rel, next, lookup);
    else
      out.push_back(std::move(rel));
  }
  out.push_back(std::move(next));
  return out;
}

// Appends b's tuples to a's and keeps duplicates. The result has a's attrs, except that an empty a
// with another layout gives back b.
Relation sum_rel(const Relation& a, const Relation& b) {
  const bool same_layout =
      a.attrs().size() == b.attrs().size() && std::all_of(a.attrs().begin(), a.attrs().end(), [&](const auto& x) {
        std::optional<std::size_t> c = b.col(x.var);
        return c && *c == x.col;
      });
  if (same_layout) {
    // Layouts count as the same when the named columns agree, so the buffers may still differ in
    // width by unnamed columns; the wider one sets the row size.
    const std::size_t width = std::max(a.width(), b.width());
    TuplesBuilder out(width, a.size() + b.size());
    for (const Relation* r : {&a, &b})
      for (std::size_t row = 0; row < r->size(); ++row) {
        Value* dst = out.add_row();
        std::span<const Value> t = r->tuple(row);
        std::copy(t.begin(), t.end(), dst);
      }
    return a.with_tuples(std::move(out).build());
  }
  // These returns come before the check of the variables, so different variables raise an error
  // only when both sides have tuples.
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (!same_keys(a, b))
    throw Error("Can’t sum relations with different attrs: " + quote_edn(a.attrs_value()) + " and " +
                    quote_edn(b.attrs_value()),
                Value::map({{"error"_kw, "query/where"_kw}}));
  // b's tuples laid out in a's columns.
  std::size_t width = 0;
  for (const Relation::Attr& x : a.attrs()) width = std::max(width, x.col + 1);
  std::vector<std::pair<std::size_t, std::size_t>> moves;  // column in b -> column in a
  // With a as ?x ?y and b as ?y ?x, the moves are 0 to 1 and 1 to 0, and b's tuple [7 8] is stored
  // as [8 7]. The dereference relies on the same_keys check above.
  for (const Relation::Attr& x : b.attrs()) moves.emplace_back(x.col, *a.col(x.var));
  TuplesBuilder out(std::max(width, a.width()), a.size() + b.size());
  for (std::size_t row = 0; row < a.size(); ++row) {
    Value* dst = out.add_row();
    std::span<const Value> t = a.tuple(row);
    std::copy(t.begin(), t.end(), dst);
  }
  for (std::size_t row = 0; row < b.size(); ++row) {
    Value* dst = out.add_row();
    for (auto [from, to] : moves) dst[to] = b.at(row, from);
  }
  return a.with_tuples(std::move(out).build());
}

// Keeps the tuples of a, in order and at full width, whose common variables match no tuple of b.
// Without common variables any tuple of b matches, so a non-empty b removes everything.
Relation subtract_rel(const Relation& a, const Relation& b) {
  const std::vector<Value> common = intersect_keys(a, b);
  TuplesBuilder out(a.width(), a.size());
  if (b.empty()) return a;
  if (!a.empty()) {
    JoinKeys kb(b, common, nullptr), ka(a, common, nullptr);
    KeyIndex index(kb, b.size());
    for (std::size_t row = 0; row < a.size(); ++row)
      if (index.find(ka, row) == KeyIndex::kNone) out.add_row(a.tuple(row));
  }
  return a.with_tuples(std::move(out).build());
}

Relation empty_rel(const std::vector<Value>& vars) { return make_relation(vars, Relation::empty_tuples(vars.size())); }

}  // namespace zorva::store::query
