// Relations: the tables a query's where clauses are evaluated over. A
// relation maps query variables (symbols beginning with "?") to columns and
// holds tuples, alternative bindings of those variables; and the operations
// on them: product, hash join, the merge of a new relation into a context's
// relations, union, difference, and small questions asked of a context.
//
// Representation: tuples are stored row-major in one shared, immutable
// buffer of Values (`width` values per tuple), so copying a Relation copies
// only its variable map and a reference. A tuple may carry positions no
// variable names; they travel along and are never read. Pattern lookups copy
// a datom's fields into the buffer once; joins and products build new
// buffers.
//
// Invariants:
// (1) Every column named in `attrs` is below `width`; `values` holds exactly
//     `count * width` values.
// (2) A buffer never changes once a Relation refers to it.
// (3) The unit relation (no variables, one empty tuple) is the identity of
//     the product.
//
// Orders: every operation produces its tuples in the order its comment
// gives; the order reaches callers only as the order of results.
//
// Loop thread only (relations hold Values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"
#include "store/db.h"

namespace zorva::store::query {

struct Tuples {
  std::size_t width = 0;
  std::size_t count = 0;
  std::vector<Value> values;
};

class Relation {
 public:
  struct Attr {
    Value var;
    std::size_t col;
  };

  Relation() : tuples_(empty_tuples(0)) {}
  Relation(std::vector<Attr> attrs, std::shared_ptr<const Tuples> tuples)
      : attrs_(std::move(attrs)), tuples_(std::move(tuples)) {}
  // Intentionally copyable: copies share the tuple buffer.

  // The variables with their columns, in the relation's attrs order.
  const std::vector<Attr>& attrs() const { return attrs_; }
  std::size_t width() const { return tuples_->width; }
  std::size_t size() const { return tuples_->count; }
  bool empty() const { return tuples_->count == 0; }
  // The tuple's value at a column. REQUIRES: row < size(), col < width().
  const Value& at(std::size_t row, std::size_t col) const { return tuples_->values[row * tuples_->width + col]; }
  // The whole tuple.
  std::span<const Value> tuple(std::size_t row) const {
    return {tuples_->values.data() + row * tuples_->width, tuples_->width};
  }
  const std::shared_ptr<const Tuples>& tuples() const { return tuples_; }

  // The column of a variable, or nullopt.
  std::optional<std::size_t> col(const Value& var) const {
    for (const Attr& a : attrs_)
      if (a.var == var) return a.col;
    return std::nullopt;
  }
  bool has(const Value& var) const { return col(var).has_value(); }

  // The same variables with other tuples.
  Relation with_tuples(std::shared_ptr<const Tuples> tuples) const { return Relation(attrs_, std::move(tuples)); }

  static std::shared_ptr<const Tuples> empty_tuples(std::size_t width);

  // {?a 0, ?b 1} in attrs order (printing, tests).
  Value attrs_value() const;
  // A vector of tuple vectors (printing, tests).
  Value tuples_value() const;

 private:
  std::vector<Attr> attrs_;
  std::shared_ptr<const Tuples> tuples_;
};

// A bound on the work of a rule solve. While one is in scope on a thread,
// every tuple a TuplesBuilder adds there costs its width plus one unit (and
// a solve charges a unit per step), so a recursion whose relations multiply
// at every level stops instead of taking all memory: the charge that
// overdraws the budget raises "Rule solving past <units> units of work:
// '<name> in <call>" ({:error :query/where :form call :rule name}). Scopes
// nest: an inner one only continues the outermost one's budget.
class RuleWorkBudget {
 public:
  RuleWorkBudget(std::int64_t units, Value name, Value call);
  ~RuleWorkBudget();
  RuleWorkBudget(const RuleWorkBudget&) = delete;
  RuleWorkBudget& operator=(const RuleWorkBudget&) = delete;

  // Takes units from the budget in scope, if any; raises when it runs out.
  static void charge(std::int64_t units);
  // The units that may still be spent (large when no budget is in scope).
  static std::int64_t left();

 private:
  static void exhausted();

  bool outermost_;
  std::int64_t units_;
  Value name_;
  Value call_;
};

// Fills a tuple buffer row by row.
class TuplesBuilder {
 public:
  explicit TuplesBuilder(std::size_t width, std::size_t reserve_rows = 0);
  // Appends a tuple of `width` values, left nil; returns it to be filled.
  // The appends are inline and element-wise: every lookup and join adds its
  // rows here, and vector::resize/insert are out-of-line calls per row.
  Value* add_row() {
    RuleWorkBudget::charge(static_cast<std::int64_t>(t_.width) + 1);
    ++t_.count;
    const std::size_t at = t_.values.size();
    for (std::size_t k = 0; k < t_.width; ++k) t_.values.emplace_back();
    return t_.values.data() + at;
  }
  void add_row(std::span<const Value> row) {
    RuleWorkBudget::charge(static_cast<std::int64_t>(t_.width) + 1);
    ++t_.count;
    for (const Value& x : row) t_.values.push_back(x);
  }
  // Appends the whole of a followed by b's values at columns cb.
  void add_joined_row(std::span<const Value> a, std::span<const Value> b, std::span<const std::size_t> cb) {
    RuleWorkBudget::charge(static_cast<std::int64_t>(t_.width) + 1);
    ++t_.count;
    for (const Value& x : a) t_.values.push_back(x);
    for (std::size_t c : cb) t_.values.push_back(b[c]);
  }
  std::size_t width() const { return t_.width; }
  std::size_t count() const { return t_.count; }
  std::shared_ptr<const Tuples> build() &&;

 private:
  Tuples t_;
};

// A relation of the given variables, numbered 0, 1, ... in order, holding
// the tuples (each as long as vars).
Relation make_relation(const std::vector<Value>& vars, std::shared_ptr<const Tuples> tuples);

// What a join compares in place of a column's value: entity ids for lookup
// refs and idents, tuple values with their references resolved. Made for
// one pattern relation against one database value, while it is merged into
// the context's relations.
struct Resolver {
  enum class Kind { eid, tuple_refs } kind = Kind::eid;
  Value attr;     // TupleRefs: the tuple attribute
  Value pattern;  // TupleRefs: the pattern, named in validation errors
};
struct LookupAttrs {
  Value db;                                           // the database value the references resolve against
  std::vector<std::pair<Value, Resolver>> resolvers;  // variable -> resolver

  const Resolver* find(const Value& var) const;
  // Numbers and non-sequential values pass unchanged; sequential values go
  // through the resolver.
  Value apply(const Resolver& r, const Value& v) const;
};

// The unit relation: no variables, one empty tuple.
Relation prod_rel();
// The cross product, rel1 the outer loop; rel1's variables numbered first.
Relation prod_rel(const Relation& rel1, const Relation& rel2);
// The join on the common variables: rel1 is hashed, rel2 probed; for each
// tuple of rel2, the matching tuples of rel1 latest first. rel1's columns
// come first; a common variable takes rel1's value.
Relation hash_join(const Relation& rel1, const Relation& rel2, const LookupAttrs* lookup = nullptr);
// Joins `next` into every relation of rels that shares a variable with it
// (the one already in rels being the hashed side); the others keep their
// order and the merged relation ends the vector.
std::vector<Relation> collapse_rels(std::vector<Relation> rels, Relation next, const LookupAttrs* lookup = nullptr);
// The union: a's tuples, then b's laid out in a's columns. Raises "Can’t sum
// relations with different attrs: ..." ({:error :query/where}) when both have
// tuples and their variables differ.
Relation sum_rel(const Relation& a, const Relation& b);
// a without the tuples whose common-variable values occur in b.
Relation subtract_rel(const Relation& a, const Relation& b);
// The relation's variables only, each tuple once: a tuple equal in every
// variable to an earlier one is dropped, the rest keep their order. The
// relation itself when it already is so.
Relation distinct_rel(const Relation& rel);
// A relation over the variables, numbered in order, with no tuples.
Relation empty_rel(const std::vector<Value>& vars);

// The common variables of two relations, in rel1's attrs order.
std::vector<Value> intersect_keys(const Relation& rel1, const Relation& rel2);
bool same_keys(const Relation& a, const Relation& b);
// Some of the variables is one of the relation's.
bool rel_contains_attrs(const Relation& rel, std::span<const Value> vars);

}  // namespace zorva::store::query
