/*
 * Turns a parsed binding record and a value into a relation over the binding's variables.
 * in_to_rel chooses by record type and recurses into nested bindings: a tuple multiplies the
 * relations of its elements, a collection unites those of its items through sum_rels. A collection
 * of flat tuples skips the recursion and writes its rows straight into one buffer. Values of the
 * wrong shape or too short end in binding_error, so no partial relation is returned.
 */
#include "store/query_binding.h"

#include "core/edn.h"
#include "core/error.h"
#include "core/record.h"
#include "store/db.h"
#include "store/parser_records.h"
#include "store/parser_traversal.h"
#include "store/util.h"

namespace zorva::store::query {

namespace {

using namespace parser;

[[noreturn]] void binding_error(std::string what, const Value& value, const Value& binding) {
  Value form = source(binding);
  throw Error(std::move(what) + " " + quote_edn(form),
              Value::map({{"error"_kw, "query/binding"_kw}, {"value"_kw, value}, {"binding"_kw, form}}));
}

Relation scalar(const Value& var_symbol, const Value& value) {
  TuplesBuilder t(1, 1);
  t.add_row()[0] = value;
  return Relation({{var_symbol, 0}}, std::move(t).build());
}

// A relation binding [[?a ?b]] of plain variables and _: one tuple per
// element, built directly instead of one product per element.
bool simple_tuple(const Record& tuple, std::vector<Value>& vars, std::vector<std::size_t>& positions) {
  // For [?a _ ?b] this gives vars ?a ?b and positions 0 and 2. On false both vectors may be partly
  // filled, so the caller must use them only after true.
  std::span<const Value> bindings = tuple.field(0).items();
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const Record* b = as_record(bindings[i]);
    if (b == nullptr) return false;
    if (&b->type() == &kBindIgnore) continue;
    if (&b->type() != &kBindScalar) return false;
    const Record* var = as_record(b->field(0), kVariable);
    if (var == nullptr) return false;
    vars.push_back(var->field(0));
    positions.push_back(i);
  }
  return true;
}

}  // namespace

std::vector<Value> binding_vars(const Value& binding) {
  std::vector<Value> out;
  for (const Value& v : collect_vars_distinct(binding).items()) out.push_back(as_record(v)->field(0));
  return out;
}

// With no relations the result has no variables either, so a caller that needs them must handle
// the empty case itself, as in_to_rel does.
Relation sum_rels(const std::vector<Relation>& rels) {
  if (rels.empty()) return Relation();
  if (rels.size() == 1) return rels[0];
  // Runs of relations with the layout of the accumulated one are appended
  // to one buffer; sum_rel decides every other step.
  Relation acc = rels[0];
  std::size_t i = 1;
  while (i < rels.size()) {
    std::size_t j = i;
    std::size_t rows = acc.size();
    // Rows can be copied cell by cell only if each variable sits in the same column on both sides;
    // equal variables in another column order go through sum_rel.
    auto same_layout = [&](const Relation& r) {
      if (r.attrs().size() != acc.attrs().size()) return false;
      for (const Relation::Attr& a : acc.attrs()) {
        std::optional<std::size_t> c = r.col(a.var);
        if (!c || *c != a.col) return false;
      }
      return true;
    };
    while (j < rels.size() && same_layout(rels[j])) rows += rels[j++].size();
    if (j == i) {
      acc = sum_rel(acc, rels[i]);
      ++i;
      continue;
    }
    // Tuples may differ in width even when the variables' columns agree, so rows take the widest,
    // or the copy in append would run past the row's end.
    std::size_t width = acc.width();
    for (std::size_t k = i; k < j; ++k) width = std::max(width, rels[k].width());
    TuplesBuilder out(width, rows);
    auto append = [&](const Relation& r) {
      for (std::size_t row = 0; row < r.size(); ++row) {
        std::span<const Value> t = r.tuple(row);
        std::copy(t.begin(), t.end(), out.add_row());
      }
    };
    // The accumulated rows go first, keeping input order; duplicates are copied too.
    append(acc);
    for (std::size_t k = i; k < j; ++k) append(rels[k]);
    acc = acc.with_tuples(std::move(out).build());
    i = j;
  }
  return acc;
}

Relation in_to_rel(const Value& binding, const Value& value) {
  const Record* b = as_record(binding);
  if (b == nullptr) throw_protocol_error("IBinding", binding);
  const RecordType* type = &b->type();
  if (type == &kBindIgnore) return prod_rel();
  if (type == &kBindScalar) return scalar(as_record(b->field(0))->field(0), value);
  if (type == &kBindTuple) {
    if (!db::is_seqable(value)) binding_error("Cannot bind value " + quote_edn(value) + " to tuple", value, binding);
    std::vector<Value> items = util::elements(value);
    std::span<const Value> bindings = b->field(0).items();
    // Surplus elements are allowed and ignored: [?a ?b] bound to [1 2 3] drops the 3.
    if (items.size() < bindings.size())
      binding_error("Not enough elements in a collection " + quote_edn(value) + " to bind tuple", value, binding);
    // A nested collection multiplies rows: [?a [?b ...]] bound to [1 [2 3]] gives the rows 1 2 and
    // 1 3.
    Relation acc = in_to_rel(bindings[0], items[0]);
    for (std::size_t i = 1; i < bindings.size(); ++i) acc = prod_rel(acc, in_to_rel(bindings[i], items[i]));
    return acc;
  }
  if (type == &kBindColl) {
    if (!db::is_seqable(value))
      binding_error("Cannot bind value " + quote_edn(value) + " to collection", value, binding);
    std::vector<Value> items = util::elements(value);
    // Without items there is no relation to take the variables from, so they come from the
    // binding.
    if (items.empty()) return empty_rel(binding_vars(binding));
    const Value& inner = b->field(0);
    // A relation of plain variables: one tuple per element.
    std::vector<Value> vars;
    std::vector<std::size_t> positions;
    if (const Record* tuple = as_record(inner, kBindTuple); tuple && simple_tuple(*tuple, vars, positions)) {
      // The length counts ignored positions as well: [?a _ ?b] needs three elements, and [1 2 3]
      // yields the row 1 3.
      const std::size_t need = tuple->field(0).count();
      TuplesBuilder out(vars.size(), items.size());
      for (const Value& item : items) {
        // Reports the single item and the inner binding, as the recursive path would.
        if (!db::is_seqable(item)) binding_error("Cannot bind value " + quote_edn(item) + " to tuple", item, inner);
        std::vector<Value> xs = util::elements(item);
        if (xs.size() < need)
          binding_error("Not enough elements in a collection " + quote_edn(item) + " to bind tuple", item, inner);
        Value* row = out.add_row();
        for (std::size_t k = 0; k < positions.size(); ++k) row[k] = xs[positions[k]];
      }
      return make_relation(vars, std::move(out).build());
    }
    std::vector<Relation> rels;
    rels.reserve(items.size());
    for (const Value& item : items) rels.push_back(in_to_rel(inner, item));
    return sum_rels(rels);
  }
  throw_protocol_error("IBinding", binding);
}

}  // namespace zorva::store::query
