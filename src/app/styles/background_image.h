// The backdrop image preload as the layers below the screens reach it. The image loader of the
// screens installs the real one at start-up; until one is installed, a preload fails. Loop
// thread only.
#pragma once

#include <functional>
#include <string>

#include "core/async_future.h"
#include "core/slot.h"

namespace zorva::app::styles::background_image {

// Loads the image under its cache key at the backdrop's preload size, extracts its palette and
// leaves both cached; completes with true, or fails with the loader's error.
using PreloadImage = std::function<async::Future<bool>(std::string image_key, std::string image_url)>;

// The preload in force. Default: one that fails with zorva::Error ("No image loader is
// installed.").
Slot<PreloadImage>& preload_image_slot();

// The installed preload's future. Fails with whatever the preload throws when it throws instead
// of failing its future.
async::Future<bool> preload_image(std::string image_key, std::string image_url);

}  // namespace zorva::app::styles::background_image
