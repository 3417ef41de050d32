/*
 * Turns an image key and address into a network image source, used either to warm the caches or to
 * draw the backdrop. Preloading and drawing both use scale 1, and should be given the same key for
 * the same picture. The backdrop passes its key on to the cross-fade, which handles the change
 * between pictures. install() has to run before callers of the preload slot can reach
 * preload_image.
 */
#include "ui/components/background_image.h"

#include <utility>

#include "app/styles/background_image.h"
#include "app/styles/image_palette.h"
#include "core/edn.h"
#include "core/fn.h"
#include "core/log.h"
#include "core/text.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/stack.h"
#include "ui/widgets/image_crossfade.h"

namespace zorva::ui::components::background_image {

using namespace literals;

paint::NetworkImageSource image_provider(std::optional<std::string> image_key, std::string image_url) {
  return paint::network_image_source(std::move(image_url), std::move(image_key), 1.0);
}

async::Future<bool> preload_image(std::optional<std::string> image_key, std::string image_url) {
  async::Completer<bool> done;
  // The palette itself is dropped; only the loading it causes and its outcome matter. Both
  // callbacks own a copy of the completer because they can run after this function has returned.
  paint::extract_palette(image_provider(std::move(image_key), std::move(image_url)), QSize(kPreloadSize, kPreloadSize))
      .then([done](const paint::Palette&) mutable { done.complete(true); },
            [done](std::exception_ptr e) mutable { done.complete_error(e); });
  return done.future();
}

Element session_backdrop_image(Value request) {
  const Value key_value = request.get("image-key"_kw);
  const Value url_value = request.get("image-url"_kw);
  // An address of spaces trims to an empty string, not to nullopt, so the check for a usable
  // picture below tests both.
  const std::optional<std::string> url =
      url_value.is_nil() ? std::nullopt : std::optional<std::string>(text::trim(to_text(url_value)));
  std::string image_key;
  // An explicit key wins over the address, so a new address under the same key does not start a
  // cross-fade.
  if (!key_value.is_nil()) {
    image_key = to_text(key_value);
  } else if (url) {
    image_key = *url;
  } else {
    image_key = "none";
  }
  Element child;
  if (!url || url->empty()) {
    child = colored_box(kPlaceholderColor);
  } else {
    const std::string address = *url;
    const Element placeholder = colored_box(kPlaceholderColor);
    // The image's own fades are set to 0 because image_crossfade below does the transition, and
    // two fades would overlap.
    child = paint::network_image(
        paint::network_image_source(address, image_key, 1.0),
        Value::map({{"fit"_kw, "cover"_kw},
                    {"placeholder"_kw, placeholder.value()},
                    {"error"_kw, placeholder.value()},
                    {"fade-in-ms"_kw, 0},
                    {"fade-out-ms"_kw, 0},
                    {"on-error"_kw, make_fn("session-backdrop-image-error", [address](std::span<const Value> args) {
                       log::line(
                           "session_backdrop_image_error",
                           Value::map({{"error"_kw, args.empty() ? Value() : args.front()}, {"url"_kw, address}}));
                       return Value();
                     })}}));
  }
  const double duration_ms = static_cast<double>(app::styles::image_palette::location_transition_duration_ms);
  return positioned_fill(widgets::image_crossfade(
      Value::map({{"image-key"_kw, image_key}, {"duration-ms"_kw, duration_ms}, {"curve"_kw, "ease-in-out-cubic"_kw}}),
      child));
}

void install() {
  // The slot passes a plain string, which becomes a present optional: an empty key stays an empty
  // key and does not fall back to the address.
  app::styles::background_image::preload_image_slot().install([](std::string image_key, std::string image_url) {
    return preload_image(std::move(image_key), std::move(image_url));
  });
}

}  // namespace zorva::ui::components::background_image
