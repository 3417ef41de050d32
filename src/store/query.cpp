#include "store/query.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "core/edn.h"
#include "core/error.h"
#include "core/record.h"
#include "store/index_access.h"
#include "store/lru.h"
#include "store/parser.h"
#include "store/query_binding.h"
#include "store/query_clauses.h"
#include "store/query_find.h"
#include "store/query_rules.h"

namespace zorva::store::query {

namespace {

using namespace parser;

const Record& rec(const Value& v) { return *as_record(v); }

[[noreturn]] void inputs_error(const char* what, const Value& bindings, std::span<const Value> inputs) {
  VectorBuilder forms;
  for (const Value& b : bindings.items()) forms.conj(source(b));
  Value got = Value::vector(std::vector<Value>(inputs.begin(), inputs.end()));
  throw Error(std::string(what) + quote_edn(std::move(forms).build()) + ", got: " + std::to_string(inputs.size()),
              Value::map({{"error"_kw, "query/inputs"_kw}, {"expected"_kw, bindings}, {"got"_kw, got}}));
}

Value first_or_nil(const Value& rows) {
  if (rows.count() == 0) return Value();
  return rows.items()[0];
}

}  // namespace

Context resolve_in(Context ctx, const Value& binding, const Value& input) {
  const Record* b = as_record(binding, kBindScalar);
  if (b != nullptr) {
    const Value& var = b->field(0);
    if (const Record* src = as_record(var, kSrcVar)) {
      ctx.sources = std::move(ctx.sources).assoc(src->field(0), input);
      return ctx;
    }
    if (is_record(var, kRulesVar)) {
      ctx.rules = parse_rules(input);
      return ctx;
    }
  }
  ctx.rels.push_back(in_to_rel(binding, input));
  return ctx;
}

Context resolve_ins(Context ctx, const Value& bindings, std::span<const Value> inputs) {
  std::span<const Value> bs = bindings.items();
  if (inputs.size() > bs.size()) inputs_error("Extra inputs passed, expected: ", bindings, inputs);
  if (inputs.size() < bs.size()) inputs_error("Too few inputs passed, expected: ", bindings, inputs);
  // Equal bindings (two _, one source named twice) take the input given last.
  std::vector<std::pair<Value, Value>> pairs;
  for (std::size_t i = 0; i < bs.size(); ++i) {
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == bs[i]; });
    if (it != pairs.end())
      it->second = inputs[i];
    else
      pairs.emplace_back(bs[i], inputs[i]);
  }
  for (const auto& [binding, input] : pairs) ctx = resolve_in(std::move(ctx), binding, input);
  return ctx;
}

Context q_impl(Context ctx, const Value& clauses) {
  async::Binding<Value> source(implicit_source, ctx.sources.get("$"_sym));
  if (clauses.is_nil()) return ctx;
  for (const Value& clause : Items(clauses)) ctx = resolve_clause(std::move(ctx), clause);
  return ctx;
}

std::vector<std::vector<Value>> collect_rows(const Context& ctx, std::span<const Value> symbols) {
  std::vector<std::vector<Value>> rows(1, std::vector<Value>(symbols.size()));
  for (const Relation& rel : ctx.rels) {
    if (rel.empty()) return {};
    // Copy map: the relation's column for each collected symbol it binds.
    std::vector<std::pair<std::size_t, std::size_t>> copy;
    for (std::size_t i = 0; i < symbols.size(); ++i)
      if (std::optional<std::size_t> c = rel.col(symbols[i])) copy.emplace_back(i, *c);
    if (copy.empty()) continue;
    std::vector<std::vector<Value>> next;
    // Relations that share no variable multiply here: the rows are charged as tuples are, so
    // a work budget in scope bounds them too (and reserves no more than it allows).
    const auto budget_rows = static_cast<std::size_t>(std::max<std::int64_t>(RuleWorkBudget::left(), 0));
    next.reserve(std::min(rows.size() * rel.size(), budget_rows / (symbols.size() + 1)));
    for (const std::vector<Value>& partial : rows)
      for (std::size_t t = 0; t < rel.size(); ++t) {
        RuleWorkBudget::charge(static_cast<std::int64_t>(symbols.size()) + 1);
        std::vector<Value>& row = next.emplace_back(partial);
        for (auto [slot, col] : copy) row[slot] = rel.at(t, col);
      }
    rows = std::move(next);
  }
  return rows;
}

namespace {

// The one relation binding collected symbols when no relation is empty:
// collect_rows then gives its tuples, in order, as the rows. nullptr when
// none or several bind them, or some relation is empty.
const Relation* sole_row_source(const Context& ctx, std::span<const Value> symbols) {
  const Relation* source = nullptr;
  for (const Relation& rel : ctx.rels) {
    if (rel.empty()) return nullptr;
    if (!rel_contains_attrs(rel, symbols)) continue;
    if (source != nullptr) return nullptr;
    source = &rel;
  }
  return source;
}

}  // namespace

Value collect(const Context& ctx, std::span<const Value> symbols) {
  if (const Relation* rel = sole_row_source(ctx, symbols)) {
    // The rows straight from the tuples, without the intermediate table.
    std::vector<std::pair<std::size_t, std::size_t>> copy;  // slot <- column
    for (std::size_t i = 0; i < symbols.size(); ++i)
      if (std::optional<std::size_t> c = rel->col(symbols[i])) copy.emplace_back(i, *c);
    SetBuilder out(rel->size());
    for (std::size_t t = 0; t < rel->size(); ++t) {
      RuleWorkBudget::charge(static_cast<std::int64_t>(symbols.size()) + 1);
      std::vector<Value> row(symbols.size());
      for (auto [slot, col] : copy) row[slot] = rel->at(t, col);
      out.conj(Value::vector(std::move(row)));
    }
    return std::move(out).build();
  }
  std::vector<std::vector<Value>> rows = collect_rows(ctx, symbols);
  SetBuilder out(rows.size());
  for (std::vector<Value>& row : rows) out.conj(Value::vector(std::move(row)));
  return std::move(out).build();
}

Value tuples_to_return_map(const Value& return_map, const Value& rows) {
  std::span<const Value> keys = rec(return_map).field(1).items();
  auto to_map = [&](const Value& row) {
    MapBuilder m(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) m.assoc(keys[i], row.is_nil() ? Value() : row.nth(i));
    return std::move(m).build();
  };
  if (rows.is_set()) {
    SetBuilder out;
    for (const Value& row : rows.items()) out.conj(to_map(row));
    return std::move(out).build();
  }
  if (rows.is_vector()) {
    VectorBuilder out;
    for (const Value& row : rows.items()) out.conj(to_map(row));
    return std::move(out).build();
  }
  // Any other sequence is built by adding at the front.
  std::vector<Value> out;
  for (const Value& row : rows.items()) out.push_back(to_map(row));
  std::reverse(out.begin(), out.end());
  return Value::list(std::move(out));
}

Value post_process(const Value& find, const Value& return_map, const Value& rows) {
  const Record* r = as_record(find);
  const RecordType* type = r ? &r->type() : nullptr;
  if (type == &kFindRel) return return_map.is_nil() ? rows : tuples_to_return_map(return_map, rows);
  if (type == &kFindColl) {
    VectorBuilder out(rows.count());
    for (const Value& row : rows.items()) out.conj(row.nth(0));
    return std::move(out).build();
  }
  if (type == &kFindScalar) {
    Value row = first_or_nil(rows);
    return row.is_nil() ? Value() : row.nth(0);
  }
  if (type == &kFindTuple) {
    Value row = first_or_nil(rows);
    if (return_map.is_nil()) return row;
    return first_or_nil(tuples_to_return_map(return_map, Value::vector({row})));
  }
  throw_protocol_error("IPostProcess", find);
}

namespace {

// A query whose whole where is one pattern [?e :attr v] over the only
// source, v a scalar input, a constant or a fresh variable, every input used
// by the pattern, and every find element one of its variables. Its rows are
// read straight from the index: the relation machinery would build a
// relation per input, join them and collect the same rows in the same order.
struct Seek {
  std::size_t source_input = 0;
  Value attr;
  Value v;                             // the written constant; nil for a variable
  std::optional<std::size_t> v_input;  // the input bound to the value's variable
  std::vector<bool> find_is_value;     // per collected symbol: the value, else the entity
};

// What q reads of a query form and its parse, worked out once per parsed
// query: the find specification, the collected symbols, the :in bindings,
// the where clauses (taken from the form, not the parse) and :with.
struct Plan {
  Value form;
  Value parsed;  // keeps the key of the plan cache alive
  Value find, return_map, in, where;
  Value elements;  // the find elements
  bool aggregates = false, pulls = false;
  std::size_t arity = 0;
  std::vector<Value> symbols;
  bool with = false;
  std::optional<Seek> seek;
  bool scalar = false;  // the find is one scalar element
};

// A constant the index compares as the pattern does, with nothing to resolve.
bool is_plain_constant(const Value& v) {
  switch (v.kind()) {
    case Kind::string:
    case Kind::int64:
    case Kind::uuid:
    case Kind::instant:
      return true;
    default:
      return false;
  }
}

std::optional<Seek> seek_of(const Plan& p) {
  if (p.with || p.aggregates || p.pulls || !p.where.is_sequential() || p.where.count() != 1) return std::nullopt;
  const Value clause = p.where.nth(0);
  if (!clause.is_vector() || clause.count() != 3 || classify(clause) != ClauseKind::pattern) return std::nullopt;
  Items pattern(clause);
  const Value &e = pattern[0], &a = pattern[1], &v = pattern[2];
  if (!is_free_var(e) || !a.is_keyword() || v == e) return std::nullopt;
  if (!is_free_var(v) && !is_plain_constant(v)) return std::nullopt;
  Seek s;
  s.attr = a;
  bool source = false;
  std::span<const Value> bindings = p.in.items();
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const Record* b = as_record(bindings[i], kBindScalar);
    if (b == nullptr) return std::nullopt;
    const Record* var = as_record(b->field(0));
    if (var == nullptr) return std::nullopt;
    if (&var->type() == &kSrcVar && var->field(0) == "$"_sym && !source) {
      source = true;
      s.source_input = i;
    } else if (&var->type() == &kVariable && var->field(0) == v && !s.v_input) {
      s.v_input = i;
    } else {
      return std::nullopt;
    }
  }
  if (!source) return std::nullopt;
  if (!is_free_var(v)) s.v = v;
  for (const Value& sym : p.symbols) {
    if (!(sym == e || (sym == v && is_free_var(v)))) return std::nullopt;
    s.find_is_value.push_back(sym == v);
  }
  if (s.find_is_value.empty()) return std::nullopt;
  for (const Value& el : p.elements.items())
    if (!is_record(el, kVariable)) return std::nullopt;
  return s;
}

// Calls row(datom, value) for each datom of a Seek plan in index order, the
// value being the one its row holds, until row returns false. False where
// the inputs need the general road (the wrong count, a source that is no
// database, a reference or tuple attribute, a value the pattern would
// resolve, skip or read as a variable).
template <class Row>
bool seek_each(const Seek& s, std::span<const Value> inputs, std::size_t expected, Row&& row) {
  if (inputs.size() != expected) return false;
  const db::DB* db = db::as_db(inputs[s.source_input]);
  if (db == nullptr || (db->props().bits(s.attr) & (db::kPropRef | db::kPropTuple)) != 0) return false;
  db::SearchPattern sp;
  sp.a = s.attr;
  const Value* bound = nullptr;
  if (s.v_input) {
    bound = &inputs[*s.v_input];
    if (!bound->truthy() || bound->is_symbol() || bound->is_sequential()) return false;
    sp.v = *bound;
  } else if (!s.v.is_nil()) {
    sp.v = s.v;
  }
  for (const db::Datom& d : db::search(*db, sp)) {
    // The join with the input keeps equal values and takes the input's.
    if (bound != nullptr && !(d.v == *bound)) continue;
    if (!row(d, bound != nullptr ? *bound : d.v)) break;
  }
  return true;
}

// The rows of a Seek plan, or nullopt for the general road.
std::optional<Value> seek_rows(const Seek& s, std::span<const Value> inputs, std::size_t expected) {
  SetBuilder out;
  const std::size_t width = s.find_is_value.size();
  const bool sought = seek_each(s, inputs, expected, [&](const db::Datom& d, const Value& v) {
    std::vector<Value> row(width);
    for (std::size_t k = 0; k < width; ++k) row[k] = s.find_is_value[k] ? v : Value(d.e.value());
    out.conj(Value::vector(std::move(row)));
    return true;
  });
  if (!sought) return std::nullopt;
  return std::move(out).build();
}

// A scalar find of a Seek plan: the first row's one element (the row the
// set of rows would list first), nil for none; nullopt for the general road.
std::optional<Value> seek_scalar(const Seek& s, std::span<const Value> inputs, std::size_t expected) {
  Value found;
  const bool sought = seek_each(s, inputs, expected, [&](const db::Datom& d, const Value& v) {
    found = s.find_is_value[0] ? v : Value(d.e.value());
    return false;
  });
  if (!sought) return std::nullopt;
  return found;
}

Plan make_plan(const Value& form, const Value& parsed) {
  const Record& pq = rec(parsed);
  Plan p;
  p.form = form;
  p.parsed = parsed;
  p.find = pq.field(0);
  p.return_map = pq.field(2);
  p.in = pq.field(3);
  p.elements = find_elements(p.find);
  for (const Value& el : p.elements.items()) {
    p.aggregates = p.aggregates || is_aggregate(el);
    p.pulls = p.pulls || is_pull(el);
  }
  p.arity = p.elements.count();
  for (const Value& s : find_vars(p.find).items()) p.symbols.push_back(s);
  const Value& qwith = pq.field(1);
  if (!qwith.is_nil())
    for (const Value& v : qwith.items()) p.symbols.push_back(rec(v).field(0));
  Value query_map = form.is_map() ? form : query_to_map(form);
  p.where = query_map.get("where"_kw);
  p.with = query_map.get("with"_kw).truthy();
  p.seek = seek_of(p);
  p.scalar = is_record(p.find, kFindScalar);
  return p;
}

// Plans by the identity of the parsed query the parse cache handed out;
// a plan also checks the form, since two forms may share one parse.
// Shared, so that a query run from inside a called function may replace
// entries while an outer one still reads its plan.
// The form object that last matched an entry is remembered, so that a
// caller passing the same object again is answered without comparing forms.
std::shared_ptr<const Plan> plan_for(const Value& form, const Value& parsed) {
  constexpr std::size_t kMaxPlans = 256;
  struct Entry {
    std::shared_ptr<const Plan> plan;
    Value last_form;
  };
  thread_local std::unordered_map<const void*, Entry> plans;
  auto it = plans.find(parsed.heap_ptr());
  if (it != plans.end()) {
    Entry& e = it->second;
    if (form.identical(e.last_form)) return e.plan;
    if (e.plan->form == form) {
      e.last_form = form;
      return e.plan;
    }
  }
  auto p = std::make_shared<const Plan>(make_plan(form, parsed));
  if (plans.size() >= kMaxPlans) plans.clear();
  plans.insert_or_assign(parsed.heap_ptr(), Entry{p, form});
  return p;
}

}  // namespace

Value q(const Value& query, std::span<const Value> inputs) {
  Value parsed = lru::get_impl(query_cache.get(), query, [&] { return parse_query(query); });
  std::shared_ptr<const Plan> p = plan_for(query, parsed);
  const Plan& plan = *p;
  if (plan.seek) {
    if (plan.scalar) {
      if (std::optional<Value> v = seek_scalar(*plan.seek, inputs, plan.in.count())) return *v;
    } else if (std::optional<Value> rows = seek_rows(*plan.seek, inputs, plan.in.count())) {
      return post_process(plan.find, plan.return_map, *rows);
    }
  }
  const Context input_ctx = resolve_ins(Context{}, plan.in, inputs);
  Value rows = collect(q_impl(input_ctx, plan.where), plan.symbols);
  if (plan.with) {
    VectorBuilder out(rows.count());
    for (const Value& row : rows.items()) {
      std::span<const Value> xs = row.items();
      out.conj(Value::vector(std::vector<Value>(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(plan.arity))));
    }
    rows = std::move(out).build();
  }
  if (plan.aggregates) rows = aggregate(plan.elements, input_ctx, rows);
  if (plan.pulls) rows = pull_rows(plan.elements, input_ctx, rows);
  return post_process(plan.find, plan.return_map, rows);
}

}  // namespace zorva::store::query
