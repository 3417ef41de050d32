/*
 * Gives the parsers one view of sequential forms as spans of elements, and one way to raise an
 * error with its data map.
 */
#include "store/parser_internal.h"

#include <vector>

namespace zorva::store::parser::internal {

Owning<Value> elements(const Value& form) {
  if (form.is_vector() || form.is_list()) return Owning<Value>(form, form.items());
  Value s = form.seq();
  // The span is taken before s moves into the Owning, which then keeps the storage behind it
  // alive.
  std::span<const Value> items = s.items();
  return Owning<Value>(std::move(s), items);
}

Value rest_from(const Owning<Value>& items, std::size_t from) {
  // Callers rely on nil, not an empty list, when nothing is left: (or) has one item, so from 1
  // gives nil and parse_seq then fails.
  if (items.size() <= from) return Value();
  return Value::list(std::vector<Value>(items.begin() + from, items.end()));
}

Value first_of(const Value& form) {
  if (!form.is_sequential()) return Value();
  Owning<Value> items = elements(form);
  return items.empty() ? Value() : items[0];
}

bool symbol_name_starts_with(const Value& form, char c) {
  if (!form.is_symbol()) return false;
  std::string_view name = form.name();
  // The empty test must come first, since name[0] is undefined for an empty view.
  return !name.empty() && name[0] == c;
}

Value error_data(const Value& error, const Value& key, const Value& form) {
  return Value::map({{"error"_kw, error}, {key, form}});
}

void fail(std::string message, Value data) { throw Error(std::move(message), std::move(data)); }

}  // namespace zorva::store::parser::internal
