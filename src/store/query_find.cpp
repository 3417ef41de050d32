/*
 * Computes the aggregates and pull expressions of a query's find elements from the collected rows.
 * aggregate splits the rows into groups by their non-aggregate values and has aggregate_group
 * reduce each group to one row; pull_rows maps rows one to one. Both match find elements to row
 * values by position and use context_resolve to turn argument nodes into functions, sources,
 * patterns and constants.
 */
#include "store/query_find.h"

#include <optional>
#include <utility>

#include "core/error.h"
#include "core/fn.h"
#include "core/record.h"
#include "store/aggregates.h"
#include "store/parser_find.h"
#include "store/parser_records.h"
#include "store/pull_api.h"
#include "store/query_clauses.h"

namespace zorva::store::query {

namespace {

using namespace parser;

// Rows of a set, vector or list as a vector of row values.
std::vector<Value> row_values(const Value& rows) {
  std::span<const Value> xs = rows.items();
  return std::vector<Value>(xs.begin(), xs.end());
}

}  // namespace

Value context_resolve(const Value& node, const Context& ctx) {
  const Record* r = as_record(node);
  // A value that is no record gets a null type, matches none of the cases and ends in the protocol
  // error.
  const RecordType* type = r ? &r->type() : nullptr;
  if (type == &kConstant) return r->field(0);
  if (type == &kVariable) return context_resolve_val(ctx, r->field(0));
  if (type == &kSrcVar) return ctx.sources.get(r->field(0));
  if (type == &kPlainSymbol) {
    // Aggregates are looked up first, so a function in query_fns under the same name does not
    // replace one here.
    if (const Value* f = built_ins::find_aggregate(r->field(0))) return *f;
    return resolve_sym(r->field(0));
  }
  throw_protocol_error("IContextResolve", node);
}

std::vector<std::size_t> idxs_of(const std::function<bool(const Value&)>& pred, const Value& coll) {
  std::vector<std::size_t> out;
  std::span<const Value> xs = coll.items();
  for (std::size_t i = 0; i < xs.size(); ++i)
    if (pred(xs[i])) out.push_back(i);
  return out;
}

Value group_by(const std::function<Value(const Value&)>& key_fn, const Value& init, const Value& coll) {
  MapBuilder groups;
  for (const Value& x : coll.items()) {
    Value key = key_fn(x);
    const Value* group = groups.find(key);
    // Only a key seen for the first time starts from init; the new collection is built before
    // assoc changes the map that group points into.
    Value next = (group ? *group : init).conj(x);
    groups.assoc(std::move(key), std::move(next));
  }
  return std::move(groups).build();
}

// Needs at least one row, since rows[0] supplies the plain values; aggregate creates a group only
// together with its first row.
Value aggregate_group(const Value& find_elements, const Context& ctx, std::span<const Value> rows) {
  std::span<const Value> elements = find_elements.items();
  VectorBuilder out(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Record* agg = as_record(elements[i], kAggregate);
    if (agg == nullptr) {
      // Within a group made by aggregate, all rows agree at this position because it is part of
      // the key, so the first row speaks for them.
      out.conj(rows[0].nth(static_cast<std::int64_t>(i)));
      continue;
    }
    const Value f = context_resolve(agg->field(0), ctx);
    std::span<const Value> arg_nodes = agg->field(1).items();
    std::vector<Value> args;
    // Stops before the last argument, whose values come from the rows and not from the context.
    // For (max 3 ?score) only 3 is resolved here, and the group's scores are appended below.
    for (std::size_t a = 0; a + 1 < arg_nodes.size(); ++a) args.push_back(context_resolve(arg_nodes[a], ctx));
    VectorBuilder values(rows.size());
    // The row holds the value of the aggregate's variable at the aggregate's own position i.
    for (const Value& row : rows) values.conj(row.nth(static_cast<std::int64_t>(i)));
    args.push_back(std::move(values).build());
    out.conj(call_fn(f, args));
  }
  return std::move(out).build();
}

// For ?k (count ?v) the key position is 0, so the rows [a 1] [b 2] [a 3] form the groups a with
// two rows and b with one, giving [a 2] and [b 1]. If every element is an aggregate, the key is
// empty for each row and all rows form one group; without rows there is no group and the list is
// empty.
Value aggregate(const Value& find_elements, const Context& ctx, const Value& rows) {
  const std::vector<std::size_t> key_positions =
      idxs_of([](const Value& el) { return !is_aggregate(el); }, find_elements);
  // Groups in the order their keys first occur, each with its rows in order.
  MapBuilder index;
  // index maps a key to its place in this vector, which keeps the order of first occurrence
  // whatever order the map iterates in.
  std::vector<std::vector<Value>> groups;
  for (const Value& row : rows.items()) {
    VectorBuilder key(key_positions.size());
    for (std::size_t p : key_positions) key.conj(row.nth(static_cast<std::int64_t>(p)));
    Value k = std::move(key).build();
    if (const Value* at = index.find(k)) {
      groups[static_cast<std::size_t>(at->as_int())].push_back(row);
    } else {
      // The size is read before the push, so it is the index the new group is about to get.
      index.assoc(std::move(k), Value(static_cast<std::int64_t>(groups.size())));
      groups.push_back({row});
    }
  }
  std::vector<Value> out;
  out.reserve(groups.size());
  for (const std::vector<Value>& g : groups) out.push_back(aggregate_group(find_elements, ctx, g));
  return Value::list(std::move(out));
}

Value pull_rows(const Value& find_elements, const Context& ctx, const Value& rows) {
  std::span<const Value> elements = find_elements.items();
  // Worked out at the first row, once for the query.
  std::optional<std::vector<Value>> opts;
  std::vector<Value> out;
  for (const Value& row : row_values(rows)) {
    // Delaying this to the first row means that without rows no source or pattern is resolved and
    // no pattern error can arise.
    if (!opts) {
      opts.emplace();
      for (const Value& el : elements) {
        const Record* p = as_record(el, kPull);
        // Field 0 is the pull's source and field 2 its pattern. A nil entry marks a position
        // without a pull, which keeps opts aligned with the find elements.
        opts->push_back(p ? pull_api::parse_opts(context_resolve(p->field(0), ctx), context_resolve(p->field(2), ctx))
                          : Value());
      }
    }
    std::span<const Value> xs = row.items();
    // Bounds the reads of both opts and xs, so a row shorter than the find elements is not read
    // past its end.
    const std::size_t n = std::min(elements.size(), xs.size());
    VectorBuilder pulled(n);
    // Nil options pass the row's value through unchanged; otherwise the value is the entity id to
    // pull.
    for (std::size_t i = 0; i < n; ++i)
      pulled.conj((*opts)[i].is_nil() ? xs[i] : pull_api::pull_impl((*opts)[i], xs[i]));
    out.push_back(std::move(pulled).build());
  }
  return Value::list(std::move(out));
}

}  // namespace zorva::store::query
