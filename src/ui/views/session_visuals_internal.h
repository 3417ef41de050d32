// The process cells behind the session visuals, for the tests that watch them. Loop thread only.
#pragma once

#include <string>
#include <unordered_map>

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::ui::views::session::internal {

struct SessionVisualCells {
  std::unordered_map<std::string, async::Future<Value>> visual_futures;   // image key -> preparation
  std::unordered_map<std::string, async::Future<Value>> overlay_futures;  // image key -> measurement
  Value last_visual;                                                      // nil until one is shown
};

SessionVisualCells& cells();

}  // namespace zorva::ui::views::session::internal
