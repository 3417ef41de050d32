#include "app/styles/background_image.h"

#include <exception>
#include <utility>

#include "core/error.h"

namespace zorva::app::styles::background_image {

namespace {

PreloadImage& installed() {
  static PreloadImage preload;
  return preload;
}

}  // namespace

PreloadImage install_preload_image(PreloadImage preload) {
  return std::exchange(installed(), std::move(preload));
}

async::Future<bool> preload_image(std::string image_key, std::string image_url) {
  try {
    if (!installed()) {
      // No key in the data: it holds the image's address, which may carry a signed query.
      throw Error("No image loader is installed.", Value::map({{"op"_kw, "preload-image"_kw}}));
    }
    return installed()(std::move(image_key), std::move(image_url));
  } catch (...) {
    return async::Future<bool>::failed(std::current_exception());
  }
}

}  // namespace zorva::app::styles::background_image
