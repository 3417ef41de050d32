#include "app/styles/background_image.h"

#include <exception>
#include <utility>

#include "core/error.h"

namespace zorva::app::styles::background_image {

Slot<PreloadImage>& preload_image_slot() {
  static Slot<PreloadImage> slot([](std::string, std::string) -> async::Future<bool> {
    // No key in the data: it holds the image's address, which may carry a signed query.
    throw Error("No image loader is installed.", Value::map({{"op"_kw, "preload-image"_kw}}));
  });
  return slot;
}

async::Future<bool> preload_image(std::string image_key, std::string image_url) {
  try {
    return preload_image_slot().get()(std::move(image_key), std::move(image_url));
  } catch (...) {
    return async::Future<bool>::failed(std::current_exception());
  }
}

}  // namespace zorva::app::styles::background_image
