/*
 * Walks parsed trees depth first, threading an accumulator by move through mutually recursive
 * pairs: one function decides what a value is, its _impl partner feeds a record's fields back to
 * it. One pair selects by a predicate, the other gathers variables under special rules for Not and
 * Or.
 */
#include "store/parser_traversal.h"

#include "core/error.h"
#include "core/record.h"
#include "store/db.h"
#include "store/parser_internal.h"
#include "store/parser_records.h"

namespace zorva::store::parser {

namespace {

const Record& parsed_record_or_throw(const Value& v) {
  if (!is_parsed_record(v)) throw_protocol_error("ITraversable", v);
  return *as_record(v);
}

}  // namespace

Value collect(const Pred& pred, const Value& form, Value acc) {
  if (pred(form)) return std::move(acc).conj(form);
  // Tested before the general walk because records are map-like and would otherwise be visited as
  // [key value] entries.
  if (is_parsed_record(form)) return collect_impl(form, pred, std::move(acc));
  if (!db::is_seqable(form)) return acc;
  // A map-like value is walked as its entries, each a [key value] vector.
  Value walked = form.is_sequential() ? form : form.seq();
  if (walked.is_nil()) return acc;
  for (const Value& x : internal::elements(walked)) acc = collect(pred, x, std::move(acc));
  return acc;
}

Value collect_impl(const Value& record, const Pred& pred, Value acc) {
  for (const Value& field : parsed_record_or_throw(record).fields()) acc = collect(pred, field, std::move(acc));
  return acc;
}

Value collect_vars_acc(Value acc, const Value& form) {
  if (const Record* r = as_record(form)) {
    const RecordType* type = &r->type();
    if (type == &kVariable) return std::move(acc).conj(form);
    if (type == &kNot) {
      // Field 1 is vars. Its elements are added as they stand, and the clauses are not entered.
      const Value& vars = r->field(1);
      if (vars.is_sequential())
        for (const Value& v : internal::elements(vars)) acc = std::move(acc).conj(v);
      return acc;
    }
    // Field 1 is rule-vars, so variables used only inside the branches stay out.
    if (type == &kOr) return collect_vars_acc(std::move(acc), r->field(1));
    if (is_parsed_record(form)) return collect_vars_impl(form, std::move(acc));
  }
  if (form.is_sequential()) {
    for (const Value& x : internal::elements(form)) acc = collect_vars_acc(std::move(acc), x);
  }
  return acc;
}

Value collect_vars_impl(const Value& record, Value acc) {
  for (const Value& field : parsed_record_or_throw(record).fields()) acc = collect_vars_acc(std::move(acc), field);
  return acc;
}

Value collect_vars(const Value& form) { return collect_vars_acc(Value::vector(), form); }

Value collect_vars_distinct(const Value& form) {
  Value all = collect_vars(form);
  SetBuilder seen;
  VectorBuilder kept;
  // conj_new is true only for a value not yet in the set: ?a ?b ?a keeps ?a ?b.
  for (const Value& v : all.items())
    if (seen.conj_new(v)) kept.conj(v);
  return std::move(kept).build();
}

Value source(const Value& record) {
  Value s = record.meta().get("source"_kw);
  return s.truthy() ? s : record;
}

}  // namespace zorva::store::parser
