// Helpers shared by the parser's files and its tests. Not a public interface.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"
#include "core/value.h"

namespace zorva::store::parser::internal {

// The elements of a sequential form (list, vector, map entry or sequential
// object), holding the storage they live in. REQUIRES: form.is_sequential().
Owning<Value> elements(const Value& form);

// The elements from index `from` on as a list; nil when there are none, as
// the remainder of a destructured form is.
Value rest_from(const Owning<Value>& items, std::size_t from);

// First element of a sequential form, nil when empty or not sequential.
Value first_of(const Value& form);

// A symbol whose name (the part after any namespace) starts with c.
bool symbol_name_starts_with(const Value& form, char c);

// {:error error, key form}
Value error_data(const Value& error, const Value& key, const Value& form);

[[noreturn]] void fail(std::string message, Value data);

}  // namespace zorva::store::parser::internal
