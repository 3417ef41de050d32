// The process cells behind the option pictures, for tests that start from an empty run. Loop
// thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::ui::composites::general::internal {

struct OptionImageCells {
  std::optional<async::Future<Value>> index_future;
  std::unordered_map<Value, async::Future<bool>> prepare_futures;  // option-set key -> preparation
  Value ready_keys = Value::set({});
  std::uint64_t reveal_token = 0;
};

OptionImageCells& cells();

}  // namespace zorva::ui::composites::general::internal
