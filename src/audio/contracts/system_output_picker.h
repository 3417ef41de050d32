// The platform's own output picker. The desktop has none: nothing implements this here.
#pragma once

#include "core/async_future.h"

namespace zorva::audio {

class SystemOutputPicker {
 public:
  virtual ~SystemOutputPicker() = default;
  virtual async::Future<void> show() = 0;
};

}  // namespace zorva::audio
