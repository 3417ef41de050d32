// The session backdrop: the picture of the current scene or location, full-bleed behind the
// session screen, loaded through the disk-cached network image loader and cross-faded over the
// location transition's 3 s whenever its image key changes; the image source other screens read
// a picture's colours from; and the preload that warms the caches before the first backdrop.
// Loop thread only.
#pragma once

#include <QColor>
#include <optional>
#include <string>

#include "core/async_future.h"
#include "core/value.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/paint/network_image.h"

namespace zorva::ui::components::background_image {

// Shown while a picture loads, when it fails and when there is none.
inline const QColor kPlaceholderColor = QColor::fromRgba(0xFF111725);
// The square size pictures are decoded at to warm the caches.
inline constexpr int kPreloadSize = 64;

// The image source for `image_url`, cached under `image_key` (under the address when absent), at
// scale 1.
paint::NetworkImageSource image_provider(std::optional<std::string> image_key, std::string image_url);

// Fetches the picture into the disk cache and decodes it at kPreloadSize square, extracting its
// palette at that size; completes with true, or fails with the loader's error.
async::Future<bool> preload_image(std::optional<std::string> image_key, std::string image_url);

// The backdrop for a request {:image-key :image-url}, filling the enclosing stack. A failure
// prints session_backdrop_image_error with the error and the address (without its query) and
// shows the placeholder colour.
Element session_backdrop_image(Value request);

// Puts preload_image behind the preload seam the sign-in road calls.
void install();

}  // namespace zorva::ui::components::background_image
