/*
 * Answers the questions clause resolution asks of a context, defines the engine's scoped settings
 * and keeps the count of nested solves. The functions that reshape a context take it by value,
 * move its relations about and hand back the result, while the lookups only read it. Relations are
 * searched in their order in the context, so where several bind a variable the first one decides.
 */
#include "store/query_context.h"

#include "store/lru.h"
#include "store/util.h"

namespace zorva::store::query {

namespace {
// One count per thread, changed only by NestedSolveScope, whose constructor and destructor keep it
// balanced when an exception unwinds.
thread_local std::int64_t nested_solves = 0;
}  // namespace

NestedSolveScope::NestedSolveScope() { ++nested_solves; }
NestedSolveScope::~NestedSolveScope() { --nested_solves; }
bool NestedSolveScope::full() { return nested_solves >= kMaxNestedSolves; }

async::Dynamic<Value> query_cache{lru::cache()};
async::Dynamic<Value> implicit_source{Value()};
async::Dynamic<Value> query_fns{Value::map()};

// Looks at the name alone, so a namespace does not matter here, whereas is_placeholder requires
// there to be none.
bool is_free_var(const Value& x) { return x.is_symbol() && !x.name().empty() && x.name()[0] == '?'; }
bool is_source(const Value& x) { return x.is_symbol() && !x.name().empty() && x.name()[0] == '$'; }
bool is_placeholder(const Value& x) { return x.is_symbol() && x.ns().empty() && x.name() == "_"; }
bool is_attr(const Value& x) { return x.is_keyword() || x.is_string(); }

bool is_lookup_ref(const Value& x) {
  if (!x.is_sequential()) return false;
  if (x.is_vector() || x.is_list()) return x.count() == 2 && is_attr(x.items()[0]);
  std::vector<Value> items = util::elements(x);
  return items.size() == 2 && is_attr(items[0]);
}

// Reads from hold_ instead of form, so the span stays valid after the caller's value is gone.
Items::Items(const Value& form) : hold_(form) {
  if (hold_.is_vector() || hold_.is_list()) {
    span_ = hold_.items();
  } else {
    own_ = util::elements(hold_);
    span_ = own_;
  }
}

const Value& Items::at_or_nil(std::size_t i) const {
  // Static, because the function returns a reference that must outlive the call.
  static const Value nil;
  return i < span_.size() ? span_[i] : nil;
}

const Relation* rel_with_attr(const Context& ctx, const Value& var) {
  for (const Relation& r : ctx.rels)
    if (r.has(var)) return &r;
  return nullptr;
}

Value context_resolve_val(const Context& ctx, const Value& sym) {
  const Relation* r = rel_with_attr(ctx, sym);
  if (r == nullptr || r->empty()) return Value();
  return r->at(0, *r->col(sym));
}

Value bound_vars(const Context& ctx) {
  SetBuilder b;
  for (const Relation& r : ctx.rels)
    for (const Relation::Attr& a : r.attrs()) b.conj(a.var);
  return std::move(b).build();
}

std::pair<Context, Relation> rel_prod_by_attrs(Context ctx, std::span<const Value> vars) {
  std::vector<Relation> keep;
  std::optional<Relation> prod;
  // Matching relations are moved into the product and the rest into keep. This leaves ctx.rels
  // with moved-from entries, which is why it is replaced afterwards.
  for (Relation& r : ctx.rels) {
    if (rel_contains_attrs(r, vars))
      prod = prod ? prod_rel(*prod, r) : std::move(r);
    else
      keep.push_back(std::move(r));
  }
  ctx.rels = std::move(keep);
  return {std::move(ctx), prod ? std::move(*prod) : prod_rel()};
}

bool has_empty_rel(const Context& ctx) {
  for (const Relation& r : ctx.rels)
    if (r.empty()) return true;
  return false;
}

// The result points into ctx.rels, so it is usable only while that context lives and its relations
// are not changed.
std::optional<SoleRel> sole_rel_binding(const Context& ctx, std::span<const Value> symbols) {
  if (symbols.empty() || has_empty_rel(ctx)) return std::nullopt;
  const Relation* sole = nullptr;
  for (const Relation& rel : ctx.rels) {
    if (!rel_contains_attrs(rel, symbols)) continue;
    // A second relation binding some of the symbols means the rows would have to combine both, so
    // no sole relation exists.
    if (sole != nullptr) return std::nullopt;
    sole = &rel;
  }
  if (sole == nullptr) return std::nullopt;
  SoleRel out{sole, {}};
  for (const Value& s : symbols) {
    std::optional<std::size_t> c = sole->col(s);
    // Reached when the relation binds some of the symbols but not this one.
    if (!c) return std::nullopt;
    out.cols.push_back(*c);
  }
  return out;
}

// Keeping all the variables leaves bound_vars as it was, so later binding checks do not raise
// merely because nothing matched.
Context short_circuit_empty_rel(Context ctx) {
  if (!has_empty_rel(ctx)) return ctx;
  std::vector<Value> vars;
  for (const Relation& r : ctx.rels)
    for (const Relation::Attr& a : r.attrs()) vars.push_back(a.var);
  ctx.rels = {empty_rel(vars)};
  return ctx;
}

}  // namespace zorva::store::query
