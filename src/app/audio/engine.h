// Whether playback may drive the audio output at all. Start-up sets it once, after the first
// frame; nothing clears it. Loop thread only.
#pragma once

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::audio::engine {

// True only once ensure_ready() has run.
bool ready();

// Sets the flag: {:success true} when it set it now, {:already-ready? true :success true} when it
// was set already. Touches no output and never fails.
async::Future<Value> ensure_ready();

}  // namespace zorva::app::audio::engine
