// The two roads of json::parse, for its tests. Loop thread only.
#pragma once

#include <optional>
#include <string_view>

#include "app/api/json.h"

namespace zorva::api::json {

// The text as parse() reads it when it is an object of plain keys, texts, numbers, booleans,
// nulls and such objects, which is how the speech library writes its events; none for any other
// text, which only Qt's parser reads.
std::optional<Value> read_plain_object(std::string_view text);
// parse() through Qt's parser alone (no length check).
[[nodiscard]] Parsed parse_with_qt(std::string_view text);

}  // namespace zorva::api::json
