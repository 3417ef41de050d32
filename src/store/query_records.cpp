/*
 * Builds the engines' record values by passing field values, in order, to make_record with the
 * matching record type; the to_value overloads feed the same constructors from the typed
 * structures.
 */
#include "store/query_records.h"

#include <utility>

namespace zorva::store {

namespace query {

Value make_context(Value rels, Value sources, Value rules) {
  // Values pair with keywords by position alone, so swapping two of them would still compile.
  return make_record(kContext, {std::move(rels), std::move(sources), std::move(rules)});
}

Value make_relation(Value attrs, Value tuples) { return make_record(kRelation, {std::move(attrs), std::move(tuples)}); }

// Resolves to the record constructor above, not the overload that takes a variable vector and
// built tuples and returns a Relation.
Value to_value(const Relation& rel) { return make_relation(rel.attrs_value(), rel.tuples_value()); }

Value to_value(const Context& ctx) {
  // Keeps the order of ctx.rels; without relations the field is an empty vector, not nil.
  VectorBuilder rels(ctx.rels.size());
  for (const Relation& r : ctx.rels) rels.conj(to_value(r));
  return make_context(std::move(rels).build(), ctx.sources, ctx.rules);
}

}  // namespace query

namespace pull_api {

Value make_attrs_frame(Value seen, Value recursion_limits, Value acc, Value pattern, Value attr, Value attrs,
                       Value datoms, Value id) {
  return make_record(kAttrsFrame, {std::move(seen), std::move(recursion_limits), std::move(acc), std::move(pattern),
                                   std::move(attr), std::move(attrs), std::move(datoms), std::move(id)});
}

Value make_multival_attr_frame(Value acc, Value attr, Value datoms) {
  return make_record(kMultivalAttrFrame, {std::move(acc), std::move(attr), std::move(datoms)});
}

Value make_multival_ref_attr_frame(Value seen, Value recursion_limits, Value acc, Value pattern, Value attr,
                                   Value datoms) {
  // Unlike in AttrsFrame, pattern is untyped here; only attr is checked.
  return make_record(kMultivalRefAttrFrame, {std::move(seen), std::move(recursion_limits), std::move(acc),
                                             std::move(pattern), std::move(attr), std::move(datoms)});
}

Value make_reverse_attrs_frame(Value seen, Value recursion_limits, Value acc, Value pattern, Value attr, Value attrs,
                               Value id) {
  // No field is typed, attr included, and without datoms the id comes seventh, not eighth.
  return make_record(kReverseAttrsFrame, {std::move(seen), std::move(recursion_limits), std::move(acc),
                                          std::move(pattern), std::move(attr), std::move(attrs), std::move(id)});
}

}  // namespace pull_api
}  // namespace zorva::store
