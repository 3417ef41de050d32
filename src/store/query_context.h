// The query context: the relations found so far, the sources (the inputs
// named $, $2, ...) and the rule table; the scoped settings of the query
// engine; and the small questions clause resolution asks of a context.
//
// A Context is a plain value: every step takes one and returns a new one
// (relations share their tuple buffers, so copies are cheap).
//
// Scoped settings (bound for a dynamic extent with async::Binding, seen by
// everything that runs within the binding and only there):
//  - query_cache:     the cache of parsed queries (an lru cache of 100 forms);
//  - implicit_source: the source a pattern without an explicit source reads;
//  - query_fns:       further functions known to queries, symbol -> function.
// The lookup attributes of a join are handed to it as an argument instead
// (relation.h): they are in force only while one pattern relation is merged.
//
// Loop thread only.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/async_dynamic.h"
#include "core/value.h"
#include "store/relation.h"

namespace zorva::store::query {

// The most solves that run inside one another on a thread: compound clauses (or, or-join, and,
// not, not-join) and rule calls alike. Each takes several native stack frames; the limit keeps
// the most deeply nested query within a 2 MiB thread stack under the sanitizers.
inline constexpr std::int64_t kMaxNestedSolves = 64;

// One solve running inside the others on this thread.
class NestedSolveScope {
 public:
  NestedSolveScope();
  ~NestedSolveScope();
  NestedSolveScope(const NestedSolveScope&) = delete;
  NestedSolveScope& operator=(const NestedSolveScope&) = delete;
  // Whether kMaxNestedSolves solves are running, so that one more would pass the limit.
  static bool full();
};

struct Context {
  std::vector<Relation> rels;
  Value sources = Value::map();  // source symbol -> input
  Value rules = Value::map();    // rule name -> branches
};

extern async::Dynamic<Value> query_cache;
extern async::Dynamic<Value> implicit_source;
extern async::Dynamic<Value> query_fns;

// Query variables, sources and the placeholder as they appear in clauses.
bool is_free_var(const Value& x);     // a symbol whose name begins with "?"
bool is_source(const Value& x);       // a symbol whose name begins with "$"
bool is_placeholder(const Value& x);  // the symbol _
bool is_attr(const Value& x);         // a keyword or a string
// A sequential value of exactly two elements whose first is an attribute.
bool is_lookup_ref(const Value& x);

// The first relation holding the variable, or nullptr.
const Relation* rel_with_attr(const Context& ctx, const Value& var);
// The variable's value in the first tuple of the first relation holding it;
// nil when none holds it or that relation has no tuple.
Value context_resolve_val(const Context& ctx, const Value& sym);
// Every variable the context's relations bind, as a set.
Value bound_vars(const Context& ctx);
// The context without the relations holding any of vars, and their product
// (the unit relation when there are none).
std::pair<Context, Relation> rel_prod_by_attrs(Context ctx, std::span<const Value> vars);
// When a relation has no tuples, all relations become one relation without
// tuples over all their variables.
Context short_circuit_empty_rel(Context ctx);
bool has_empty_rel(const Context& ctx);

// The relation whose tuples are the rows collect_rows gives for symbols (up
// to repeats), with the column of each symbol: when no relation is empty,
// one binds every symbol and no other binds any. Else nullopt.
struct SoleRel {
  const Relation* rel;
  std::vector<std::size_t> cols;  // per symbol
};
std::optional<SoleRel> sole_rel_binding(const Context& ctx, std::span<const Value> symbols);

// The elements of a sequential form, vectors and lists read in place (the
// view holds the form). Not copyable: the span may point into the view.
class Items {
 public:
  explicit Items(const Value& form);
  Items(Items&&) = default;
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;

  std::span<const Value> span() const { return span_; }
  std::size_t size() const { return span_.size(); }
  bool empty() const { return span_.empty(); }
  const Value& operator[](std::size_t i) const { return span_[i]; }
  // The element at i, or nil past the end.
  const Value& at_or_nil(std::size_t i) const;
  const Value* begin() const { return span_.data(); }
  const Value* end() const { return span_.data() + span_.size(); }

 private:
  Value hold_;
  std::vector<Value> own_;
  std::span<const Value> span_;
};

}  // namespace zorva::store::query
