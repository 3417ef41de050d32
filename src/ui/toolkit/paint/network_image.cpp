/*
 * Turns a picture's address into decoded pixels, a palette or an element. A fetch yields the path
 * of a cached file, the picture loader decodes that file, and completers carry the outcome back to
 * the caller. A file that fails to decode is dropped and fetched one more time, both in
 * decode_into and in the element's state. The state moves from start to loaded or failed and
 * rebuilds at either end; a liveness token and a generation number keep late fetch results from
 * touching it.
 */
#include "ui/toolkit/paint/network_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/async_loop.h"
#include "core/error.h"
#include "core/log.h"
#include "ui/toolkit/animation_controller.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/paint/image_view.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/stateful.h"

namespace zorva::ui::paint {

using namespace literals;

NetworkImageSource network_image_source(std::string url, std::optional<std::string> cache_key, double scale) {
  NetworkImageSource s;
  // The fallback copies url, so this has to run before the next line moves url away.
  s.cache_key = cache_key ? std::move(*cache_key) : url;
  s.url = std::move(url);
  s.scale = scale;
  return s;
}

Slot<std::shared_ptr<platform::ImageCacheService>>& network_image_cache_slot() {
  // Built on the first call, so it does not depend on the order in which other statics are
  // initialised.
  static Slot<std::shared_ptr<platform::ImageCacheService>> slot;
  return slot;
}

async::Future<std::string> fetch_network_image(const NetworkImageSource& source) {
  const std::shared_ptr<platform::ImageCacheService>& service = network_image_cache_slot().get();
  if (!service)
    return async::Future<std::string>::failed(std::make_exception_ptr(Error("No image cache is installed.")));
  async::Completer<std::string> done;
  // The handlers run after this function has returned, so each captures the completer by value;
  // the copies settle the one future returned below.
  service->cache()
      ->load(source.cache_key, source.url)
      .then([done](const std::filesystem::path& p) mutable { done.complete(p.string()); },
            [done](std::exception_ptr e) mutable { done.complete_error(e); });
  return done.future();
}

ImageKey network_image_key(const NetworkImageSource& source, const std::string& file, QSize pixel_size, Fit fit) {
  // The address fills the revision field. If a key keeps its file while its address changes from A
  // to B, the paths are equal and the revision alone separates the two decoded pictures.
  return ImageKey{QString::fromStdString(file), pixel_size, fit, QString::fromStdString(source.url)};
}

void drop_undecodable(const NetworkImageSource& source) {
  log::line("[IMAGE] a cached picture does not decode; it is fetched again",
            Value::map({{"key"_kw, Value(source.cache_key)}}));
  // With no service installed there is nothing to discard, and the log line above is the only
  // effect.
  if (const std::shared_ptr<platform::ImageCacheService>& service = network_image_cache_slot().get())
    service->cache()->discard(source.cache_key);
}

namespace {

// `again`: a cached file that does not decode is dropped and fetched once more.
void decode_into(async::Completer<QImage> done, NetworkImageSource source, QSize pixel_size, Fit fit, bool again) {
  fetch_network_image(source).then(
      [done, source, pixel_size, fit, again](const std::string& file) mutable {
        // Fetched again: what the loader remembers of the damaged file goes only now, so that no
        // decode of it in the meantime (the file gone or half there) counts against the new one.
        if (!again) image_loader().forget(QString::fromStdString(file));
        // Built only now because its path is the cached file, which is unknown until the fetch has
        // finished.
        const ImageKey key = network_image_key(source, file, pixel_size, fit);
        image_loader().preload(key).then([done, key, source, pixel_size, fit, again](bool ok) mutable {
          // preload reports no more than a bool, so the picture is looked up again under the same
          // key. A null picture or one without frames counts as a failed decode.
          const std::shared_ptr<const Picture> p = ok ? image_loader().get(key) : nullptr;
          if (p && !p->frames.empty()) {
            done.complete(p->frames.front());
          } else if (again) {
            drop_undecodable(source);
            // The drop above has to come first, or this fetch could return the same damaged file.
            // The same completer is passed on, so the caller's future stays pending, and `again`
            // as false limits a call to two fetches.
            decode_into(done, source, pixel_size, fit, false);
          } else {
            done.complete_error(std::make_exception_ptr(Error("The image could not be decoded.")));
          }
        });
      },
      [done](std::exception_ptr e) mutable { done.complete_error(e); });
}

}  // namespace

// Gives the first frame alone, even for an animated picture. The retry covers decoding; a failed
// fetch is passed to the caller at once.
async::Future<QImage> decode_network_image(const NetworkImageSource& source, QSize pixel_size, Fit fit) {
  async::Completer<QImage> done;
  decode_into(done, source, pixel_size, fit, true);
  return done.future();
}

// --- palette -------------------------------------------------------------------------------------

std::optional<Swatch> Palette::dominant() const {
  // Relies on the order quantize leaves behind instead of comparing populations, so swatches
  // filled in elsewhere must be sorted first.
  if (swatches.empty()) return std::nullopt;
  return swatches.front();
}

namespace {

// One occupied cell of the histogram: a reduced colour and the number of pixels that fell into it.
struct Bin {
  std::array<int, 3> c;  // 5-bit channels
  int count;
};

// A box of the median cut: a run of bins and the channel ranges they span.
struct Box {
  // A half-open run [begin, end) of the shared bins vector. Runs of different boxes do not
  // overlap, so sorting inside one leaves the others intact.
  std::size_t begin, end;
  std::int64_t population = 0;
  // Starts inverted, so that the first bin sets both ends.
  std::array<int, 3> lo{31, 31, 31}, hi{0, 0, 0};

  // Recomputes everything from the run, so it must be called again whenever begin or end changes.
  void fit(const std::vector<Bin>& bins) {
    population = 0;
    lo = {31, 31, 31};
    hi = {0, 0, 0};
    for (std::size_t i = begin; i < end; ++i) {
      population += bins[i].count;
      for (int ch = 0; ch < 3; ++ch) {
        lo[ch] = std::min(lo[ch], bins[i].c[ch]);
        hi[ch] = std::max(hi[ch], bins[i].c[ch]);
      }
    }
  }
  bool splittable() const { return end - begin > 1; }
  // On a tie the earlier channel wins: ranges of 4, 9 and 9 give channel 1.
  int widest() const {
    int best = 0;
    for (int ch = 1; ch < 3; ++ch)
      if (hi[ch] - lo[ch] > hi[best] - lo[best]) best = ch;
    return best;
  }
};

}  // namespace

// Counts pixels per reduced colour, cuts the occupied colours into boxes and averages each box
// into a swatch. The palette is empty for a null image, a max_colors of 0 or less, or a picture
// with no counted pixel.
Palette quantize(const QImage& image, int max_colors) {
  Palette palette;
  if (image.isNull() || max_colors <= 0) return palette;
  // This format has 32-bit pixels that can be read as QRgb, and its channels are not
  // premultiplied, so a translucent pixel is counted under its full colour.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  std::vector<int> histogram(1 << 15, 0);
  for (int y = 0; y < argb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb p = line[x];
      if (qAlpha(p) < 128) continue;
      // Packs the top five bits of each channel into 15 bits. Red 200, green 100, blue 50 become
      // 25, 12, 6 and land in cell 25 * 1024 + 12 * 32 + 6 = 25990.
      ++histogram[((qRed(p) >> 3) << 10) | ((qGreen(p) >> 3) << 5) | (qBlue(p) >> 3)];
    }
  }
  std::vector<Bin> bins;
  for (int i = 0; i < static_cast<int>(histogram.size()); ++i) {
    if (histogram[i] > 0) bins.push_back(Bin{{(i >> 10) & 31, (i >> 5) & 31, i & 31}, histogram[i]});
  }
  if (bins.empty()) return palette;

  std::vector<Box> boxes{Box{0, bins.size()}};
  boxes.front().fit(bins);
  while (static_cast<int>(boxes.size()) < max_colors) {
    // Split the most populous box that still holds more than one colour, at its median along
    // its widest channel.
    Box* target = nullptr;
    // A box with a single bin is passed over even when it is the most populous. On equal
    // populations the earlier box is kept.
    for (Box& b : boxes) {
      if (b.splittable() && (!target || b.population > target->population)) target = &b;
    }
    // Each box is down to one bin, so the picture has fewer reduced colours than were asked for
    // and the palette stays shorter.
    if (!target) break;
    const int ch = target->widest();
    std::sort(bins.begin() + static_cast<std::ptrdiff_t>(target->begin),
              bins.begin() + static_cast<std::ptrdiff_t>(target->end),
              [ch](const Bin& a, const Bin& b) { return a.c[ch] < b.c[ch]; });
    // The cut falls after the bin at which half the population is reached, but both sides keep at
    // least one bin. Counts 5, 1, 1, 1 cut after the first bin (5 * 2 >= 8); counts 1, 1, 1, 5 cut
    // after the third, where the loop bound stops.
    std::int64_t seen = 0;
    std::size_t cut = target->begin + 1;
    for (std::size_t i = target->begin; i + 1 < target->end; ++i) {
      seen += bins[i].count;
      cut = i + 1;
      if (seen * 2 >= target->population) break;
    }
    // Takes the old end before the next line shortens the target.
    Box upper{cut, target->end};
    target->end = cut;
    target->fit(bins);
    upper.fit(bins);
    // May reallocate boxes and leave target dangling, so it comes after the last use of target.
    boxes.push_back(upper);
  }

  for (const Box& b : boxes) {
    std::array<std::int64_t, 3> sum{0, 0, 0};
    for (std::size_t i = b.begin; i < b.end; ++i)
      for (int ch = 0; ch < 3; ++ch) sum[ch] += static_cast<std::int64_t>(bins[i].c[ch]) * bins[i].count;
    auto channel = [&](int ch) {
      // The mean weighted by pixel count. The divisor is above zero because a box holds at least
      // one bin and empty cells were left out.
      const int v5 = static_cast<int>(std::lround(static_cast<double>(sum[ch]) / static_cast<double>(b.population)));
      // Widens 5 bits to 8 by repeating the top bits, so the full range is reached: 31 becomes 248
      // | 7 = 255, and 25 becomes 200 | 6 = 206.
      return (v5 << 3) | (v5 >> 2);
    };
    palette.swatches.push_back(Swatch{QColor(channel(0), channel(1), channel(2)), static_cast<int>(b.population)});
  }
  // Stable, so swatches of equal population keep their box order and the dominant one does not
  // vary between runs.
  std::stable_sort(palette.swatches.begin(), palette.swatches.end(),
                   [](const Swatch& a, const Swatch& b) { return a.population > b.population; });
  return palette;
}

async::Future<Palette> extract_palette(const NetworkImageSource& source, QSize size, async::Duration timeout) {
  async::Completer<Palette> done;
  // The timer and the decode race to settle one completer, and is_completed lets the first win.
  // The decode handlers share ownership of the timer, which keeps it alive after this function
  // returns. A timeout does not stop the decode; its late result is ignored.
  auto deadline = std::make_shared<async::Timer>(async::Timer::once(timeout, [done]() mutable {
    if (!done.is_completed()) done.complete_error(std::make_exception_ptr(Error("Palette extraction timed out.")));
  }));
  decode_network_image(source, size, Fit::fill)
      .then(
          [done, deadline](const QImage& image) mutable {
            deadline->cancel();
            if (!done.is_completed()) done.complete(quantize(image));
          },
          [done, deadline](std::exception_ptr e) mutable {
            deadline->cancel();
            if (!done.is_completed()) done.complete_error(e);
          });
  return done.future();
}

// --- the element ---------------------------------------------------------------------------------

namespace {

// Negative, infinite and NaN values become 0, which fade() takes as no fade.
async::Duration millis_option(const Element& e, const Value& key, double fallback) {
  const double ms = e.number(key, fallback);
  return std::chrono::duration_cast<async::Duration>(
      std::chrono::duration<double, std::milli>(std::isfinite(ms) && ms > 0 ? ms : 0));
}

class NetworkImageState final : public State {
 public:
  void init() override { start(); }

  // Only a changed source starts a new load, and it gets a retry of its own; other options are
  // read again by build.
  void did_update(const Element& old) override {
    if (old.prop("source"_kw) == element().prop("source"_kw)) return;
    fetched_again_ = false;
    start();
  }

  // Drops the one lasting strong reference, so callbacks still waiting find their weak pointer
  // expired.
  void dispose() override { alive_.reset(); }

  Element build() override {
    const Element placeholder = Element::from(element().prop("placeholder"_kw));
    if (phase_ == Phase::failed) {
      const Value error = element().prop("error"_kw);
      return error.is_nil() ? placeholder : Element::from(error);
    }
    if (phase_ == Phase::loading) return placeholder;
    // Not null here: start goes to failed when the source cannot be unboxed, so the loaded phase
    // implies one.
    const NetworkImageSource& source = *unbox<NetworkImageSource>(element().prop("source"_kw));
    // What remains after removing this element's own options goes to image() unchanged. The
    // caller's on-error is replaced below, so a decode failure reaches this state first and can be
    // retried.
    Value options = element().props();
    for (const char* k : {"source", "placeholder", "error", "fade-in-ms", "fade-out-ms", "on-error"})
      options = options.dissoc(Value::keyword(k));
    Element picture = image(file_, options.assoc("revision"_kw, Value(source.url)).assoc("on-error"_kw, undecodable_));
    // The copy fetched again gets a node of its own: the node that drew nothing of the damaged
    // file asks for its picture again only when its element changes, and this one may not.
    if (fetched_again_) picture = picture.with_key(Value("fetched-again"));
    // A null controller means no fade: the picture is fully shown and the placeholder gone.
    const double shown = fade_in_ ? fade_in_->value() : 1.0;
    const double veiled = fade_out_ ? 1.0 - fade_out_->value() : 0.0;
    if (shown < 1) picture = opacity(shown, picture);
    std::vector<Element> layers;
    if (veiled > 0 && !placeholder.is_empty()) layers.push_back(opacity(veiled, placeholder));
    layers.push_back(picture);
    return stack(std::move(layers), Value::map({{"fit"_kw, "expand"_kw}}));
  }

 private:
  enum class Phase { loading, loaded, failed };

  void start() {
    // Outdates the handlers of earlier fetches: if the source changes while fetch 1 is pending,
    // generation_ becomes 2 and the handlers carrying 1 return without effect.
    const std::uint64_t generation = ++generation_;
    phase_ = Phase::loading;
    file_.clear();
    fade_in_.reset();
    fade_out_.reset();
    const NetworkImageSource* source = unbox<NetworkImageSource>(element().prop("source"_kw));
    if (!source) {
      failed("No image source.");
      return;
    }
    std::weak_ptr<int> alive = alive_;
    fetch_network_image(*source).then(
        [this, alive, generation](const std::string& file) {
          // The liveness test must come first, because generation_ is a member and may no longer
          // exist.
          if (!alive.lock() || generation != generation_) return;
          loaded(file);
        },
        [this, alive, generation](std::exception_ptr e) {
          if (!alive.lock() || generation != generation_) return;
          failed(log::describe(e));
        });
  }

  void loaded(const std::string& file) {
    // As in decode_into: the damaged file's failures are forgotten once the new one is here.
    if (fetched_again_) image_loader().forget(QString::fromStdString(file));
    phase_ = Phase::loaded;
    file_ = file;
    // Both fades start together. With the defaults the picture is fully in after 500 ms, while the
    // placeholder beneath it goes on fading until 1000 ms.
    fade_in_ = fade(millis_option(element(), "fade-in-ms"_kw, 500));
    fade_out_ = fade(millis_option(element(), "fade-out-ms"_kw, 1000));
    rebuild();
  }

  std::unique_ptr<AnimationController> fade(async::Duration d) {
    if (d <= async::Duration::zero()) return nullptr;
    auto c = std::make_unique<AnimationController>(context(), d, 0.0);
    c->add_listener([this] { rebuild(); });
    c->forward();
    return c;
  }

  // The fetched file does not decode: dropped from the cache and fetched once more; a second
  // failure is the element's error.
  void undecodable() {
    const NetworkImageSource* source = unbox<NetworkImageSource>(element().prop("source"_kw));
    // Outside the loaded phase a report concerns a file that is already being replaced or has been
    // given up.
    if (phase_ != Phase::loaded || !source) return;
    if (fetched_again_) {
      failed("The image could not be decoded.");
      return;
    }
    // Set before start, because loaded reads it to clear the loader's failures and build reads it
    // to give the picture a new key.
    fetched_again_ = true;
    drop_undecodable(*source);
    start();
  }

  void failed(const std::string& message) {
    phase_ = Phase::failed;
    rebuild();
    invoke(element().prop("on-error"_kw), {Value(message)});
  }

  Phase phase_ = Phase::loading;
  std::string file_;
  std::uint64_t generation_ = 0;
  std::unique_ptr<AnimationController> fade_in_, fade_out_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool fetched_again_ = false;
  // Created once, so each build hands image() the same value. Its initialiser reads alive_, which
  // therefore has to be declared above it.
  const Value undecodable_ = action_fn("network-image-undecodable", [this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.lock()) undecodable();
  });
};

const StateKind<NetworkImageState> kNetworkImage("network-image");

}  // namespace

// The source is added last and overrides a source key in the options; options that are not a map
// count as empty.
Element network_image(NetworkImageSource source, Value options) {
  Value props = options.is_map() ? options : Value::map({});
  return Element(kNetworkImage, props.assoc("source"_kw, box(std::move(source))));
}

}  // namespace zorva::ui::paint
