// Pictures by address: a source naming where a picture lives and the key it is cached under, the
// fetch into the disk cache (platform/image_cache), decoding at a size through the picture
// loader (image_loader.h), palette extraction, and the network image element with its
// placeholder, error element and fades. Loop thread only.
//
// Invariants:
// (1) A source's cache key is the one given, else its address; two sources with one key share
//     one cached file and one download.
// (2) Decoded pictures are told apart by key and address, so a new address under a key never
//     shows the old key's picture.
// (3) A palette's swatches come from our own quantiser, most populous first; the dominant swatch
//     is the most populous one.
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async_clock.h"
#include "core/async_future.h"
#include "core/slot.h"
#include "platform/image_cache/image_cache.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/paint/image_loader.h"

namespace zorva::ui::paint {

struct NetworkImageSource {
  std::string url;
  std::string cache_key;
  double scale = 1.0;
  friend bool operator==(const NetworkImageSource&, const NetworkImageSource&) = default;
};

// The source for `url`, cached under `cache_key` (under the address when absent).
NetworkImageSource network_image_source(std::string url, std::optional<std::string> cache_key = std::nullopt,
                                        double scale = 1.0);

// The disk cache network pictures load through (opened at the first load). Default: none, and
// every load fails with zorva::Error ("No image cache is installed.").
Slot<std::shared_ptr<platform::ImageCacheService>>& network_image_cache_slot();

// The cached file holding `source`'s picture, downloaded first when needed; fails with the
// cache's error.
async::Future<std::string> fetch_network_image(const NetworkImageSource& source);

// The loader key of `source`'s cached `file` decoded to `fit` `pixel_size` (2).
ImageKey network_image_key(const NetworkImageSource& source, const std::string& file, QSize pixel_size, Fit fit);

// Drops `source`'s cached file, which does not decode, from the disk cache so that the next fetch
// downloads it again; logged. The caller forgets the file in the picture loader once the new copy
// is fetched (ImageLoader::forget).
void drop_undecodable(const NetworkImageSource& source);

// `source`'s picture decoded at `pixel_size` (device pixels; never larger than the picture),
// through the picture loader and its memory cache. A cached file that does not decode is dropped
// and fetched once more.
async::Future<QImage> decode_network_image(const NetworkImageSource& source, QSize pixel_size, Fit fit = Fit::fill);

struct Swatch {
  QColor color;
  int population = 0;
  friend bool operator==(const Swatch&, const Swatch&) = default;
};

struct Palette {
  std::vector<Swatch> swatches;  // most populous first
  // The most populous swatch; nullopt for a picture without an opaque pixel.
  std::optional<Swatch> dominant() const;
};

// Quantises `image` into at most `max_colors` swatches by median cut over its colours (5 bits a
// channel); pixels with an alpha under 128 are left out.
Palette quantize(const QImage& image, int max_colors = 16);

// `source` decoded at `size` and quantised. Fails with the loader's error, or with zorva::Error
// ("Palette extraction timed out.") when `timeout` passes first (a kit timer).
async::Future<Palette> extract_palette(const NetworkImageSource& source, QSize size,
                                       async::Duration timeout = std::chrono::seconds(15));

// A picture by address, drawn like image() (image_view.h) once it is fetched, over its
// placeholder; a cached file that does not decode is dropped and fetched once more, and a second
// failure shows the error element. Options, besides image()'s :width :height :fit :alignment
// :filter —
//   :placeholder   element shown while the picture loads (default: nothing)
//   :error         element shown when it fails (default: the placeholder)
//   :fade-in-ms    the picture's fade-in once loaded (default 500; 0: at once)
//   :fade-out-ms   the placeholder's fade-out once loaded (default 1000; 0: at once)
//   :on-error      function value called with the error's text when the load fails
// A new source starts a new load, from its placeholder.
Element network_image(NetworkImageSource source, Value options = Value());

}  // namespace zorva::ui::paint
