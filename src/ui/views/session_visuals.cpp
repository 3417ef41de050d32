/*
 * Turns a current-image map into the colours and URL a session screen draws, without blocking a
 * build on the picture. A build asks for the preparation stored under the image key, and that
 * preparation takes the palette's colour, the fallback, or a measurement it waits for. The future
 * is then resolved in its present state: a finished result wins, then the last shown visual of the
 * same key, then the fallback. The two future maps and the last visual are shared by every screen
 * in the process, so the image key must be built the same way everywhere.
 */
#include "ui/views/session_visuals.h"

#include <QSize>
#include <exception>
#include <optional>
#include <utility>

#include "app/action/transactions_location_frames.h"
#include "app/data/util/text_forms.h"
#include "app/styles/image_palette.h"
#include "ui/components/background_image.h"
#include "ui/toolkit/paint/network_image.h"
#include "ui/toolkit/stateful.h"
#include "ui/views/session_visuals_internal.h"

namespace zorva::ui::views::session {

using namespace literals;
namespace image_palette = app::styles::image_palette;

namespace internal {

SessionVisualCells& cells() {
  static SessionVisualCells c;
  return c;
}

}  // namespace internal

namespace {

// The widening starts from an unsigned value, so an opaque colour stays positive: 0xFF111725
// becomes 4279310117, not a negative number.
Value color(std::uint32_t argb) { return Value(static_cast<std::int64_t>(argb)); }

// The URL with its surrounding blanks removed; absent stays absent.
std::optional<std::string> trimmed_url(const Value& url) {
  // Nil and a blank string stay apart here: nil gives no URL, while "  " gives an empty one. The
  // image key shows the difference, as "none" against an empty middle part.
  if (url.is_nil()) return std::nullopt;
  return std::string(util::trim_unicode_white_space(util::str(url)));
}

bool is_blank(const std::optional<std::string>& url) { return !url || url->empty(); }

// A visual of the given parts; absent parts are left out.
Value make_visual(const std::string& key, const Value& title, const std::optional<std::string>& url,
                  std::uint32_t base_color) {
  Value v = Value::map({{"image-key"_kw, Value(key)}, {"base-color"_kw, color(base_color)}});
  if (!title.is_nil()) v = std::move(v).assoc("image-name"_kw, title);
  if (url) v = std::move(v).assoc("image-url"_kw, Value(*url));
  if (auto border = image_palette::border_for(title)) v = std::move(v).assoc("border-color"_kw, color(border->argb));
  return v;
}

// The measurement stored under the key, started first when there is none.
async::Future<Value> overlay_color_future(const std::string& key, const std::string& url) {
  auto& futures = internal::cells().overlay_futures;
  // A failed measurement is found here too, so a later caller gets the same failure and no second
  // attempt starts.
  if (auto it = futures.find(key); it != futures.end()) return it->second;
  return futures.emplace(key, extract_playback_overlay_color(key, url)).first->second;
}

// The visual is taken by value because the coroutine can be suspended at the measurement, after
// the caller's own map is gone.
async::Task<Value> prepare(Value visual) {
  const std::string key = util::str(visual.get("image-key"_kw));
  const std::optional<std::string> url = trimmed_url(visual.get("image-url"_kw));
  const Value title = visual.get("image-name"_kw);
  // The palette comes before the URL check and the measurement, so a title with an entry finishes
  // without waiting for the picture.
  if (auto entry = image_palette::colors_for(title)) co_return make_visual(key, title, url, entry->glass.argb);
  if (is_blank(url)) co_return make_visual(key, title, std::nullopt, overlay_fallback_base_color);
  // The blank check above guarantees that the URL holds a value. A failed measurement throws here
  // and makes the whole preparation fail, which the resolver later reads as no result.
  const Value measured = co_await overlay_color_future(key, *url);
  const std::uint32_t base =
      measured.is_int() ? static_cast<std::uint32_t>(measured.as_int()) : overlay_fallback_base_color;
  co_return make_visual(key, title, url, base);
}

}  // namespace

std::string session_image_key(const Value& current_image) {
  const Value id = current_image.get("current-image-asset-id"_kw);
  const std::optional<std::string> url = trimmed_url(current_image.get("current-image-url"_kw));
  const Value title = current_image.get("current-image-name"_kw);
  // Asset 7 with no URL and the title "Forest" gives "7|none|Forest". A changed title alone makes
  // a new key, and so a new preparation.
  return (id.is_nil() ? std::string("no-asset") : util::str(id)) + "|" + url.value_or("none") + "|" + util::str(title);
}

Value fallback_session_visual(const Value& current_image) {
  const Value title = current_image.get("current-image-name"_kw);
  const auto entry = image_palette::colors_for(title);
  return make_visual(session_image_key(current_image), title, trimmed_url(current_image.get("current-image-url"_kw)),
                     entry ? entry->glass.argb : overlay_fallback_base_color);
}

async::Future<Value> session_visual_future(const Value& current_image) {
  const Value fallback = fallback_session_visual(current_image);
  // The key is read back from the fallback visual, and the preparation copies it into its result.
  // The resolver relies on that equality to match a finished visual to its image.
  const std::string key = util::str(fallback.get("image-key"_kw));
  auto& futures = internal::cells().visual_futures;
  if (auto it = futures.find(key); it != futures.end()) return it->second;
  async::Future<Value> prepared = prepare_session_visual(fallback);
  // A failure is kept as the key's result and shown as its fallback, never reported.
  prepared.then([](const Value&) {}, [](std::exception_ptr) {});
  return futures.emplace(key, prepared).first->second;
}

async::Future<Value> prepare_session_visual(Value visual) { return prepare(std::move(visual)).future(); }

async::Future<Value> extract_playback_overlay_color(std::string image_key, std::string url) {
  // Both callbacks hold copies of this completer, and whichever runs settles the future returned
  // below.
  async::Completer<Value> done;
  paint::extract_palette(components::background_image::image_provider(std::move(image_key), std::move(url)),
                         QSize(kOverlayMeasureSide, kOverlayMeasureSide))
      .then(
          [done](const paint::Palette& palette) mutable {
            // A picture without a dominant colour completes normally with the fallback colour, so
            // the preparation still succeeds and keeps its URL.
            const auto dominant = palette.dominant();
            done.complete(color(dominant ? dominant->color.rgba() : overlay_fallback_base_color));
          },
          [done](std::exception_ptr e) mutable { done.complete_error(std::move(e)); });
  return done.future();
}

Value with_live_palette(const Value& visual) {
  const Value title = visual.get("image-name"_kw);
  Value out = visual;
  // A stored visual carries the colours of the moment it was prepared. Replacing them on each
  // resolve lets palette changes show without a new preparation; where the palette has no entry,
  // the stored colour stays.
  if (auto entry = image_palette::colors_for(title))
    out = std::move(out).assoc("base-color"_kw, color(entry->glass.argb));
  if (auto border = image_palette::border_for(title))
    out = std::move(out).assoc("border-color"_kw, color(border->argb));
  return out;
}

Value resolved_session_visual(const Value& current_image, const Value& session_id,
                              const async::Future<Value>& pending) {
  const Value fallback = fallback_session_visual(current_image);
  const Value key = fallback.get("image-key"_kw);
  // The future is read only once it has ended with a value. Pending, failed and invalid futures
  // all become nil and fall through to the choices below.
  const Value prepared = pending.valid() && pending.is_ready() && !pending.has_error() ? pending.get() : Value();
  auto& cells = internal::cells();
  const Value last = session_id.truthy() ? cells.last_visual : Value();
  const bool prepared_fits = !prepared.is_nil() && prepared.get("image-key"_kw) == key;
  // Both candidates must carry the current key, so a late result or a remembered visual of another
  // image is not shown for this one.
  const Value chosen = prepared_fits ? prepared : (!last.is_nil() && last.get("image-key"_kw) == key) ? last : fallback;
  const Value visual = with_live_palette(chosen);
  // The fallback and a reused last visual are not stored, so a placeholder cannot displace a
  // finished visual.
  if (prepared_fits) cells.last_visual = visual;
  const Value title = visual.get("image-name"_kw);
  // These two calls change state outside the returned value, so resolving a visual also makes its
  // title the active one. Call this for the image being shown, not just to look up colours.
  image_palette::activate(title);
  app::state::transactions::apply_location_frame(title);
  return visual;
}

namespace {

// Waits on the visual's preparation without blocking; one wait per image key at a time.
class VisualBuilderState final : public State {
 public:
  // The flag is shared with callbacks that may outlive this state, since a future can end after
  // the widget is gone.
  void init() override { alive_ = std::make_shared<bool>(true); }
  void dispose() override { *alive_ = false; }
  Element build() override {
    const Value& p = element().props();
    const Value image = p.get("image"_kw);
    const async::Future<Value> pending = session_visual_future(image);
    const std::string key = session_image_key(image);
    // Remembering the key keeps repeated builds during one wait from adding a callback each time.
    if (!pending.is_ready() && key != waiting_for_) {
      waiting_for_ = key;
      const auto again = [alive = alive_, this] {
        // The flag is tested before the state pointer is used, because after disposal that pointer
        // may dangle.
        if (*alive) rebuild();
      };
      // A failure rebuilds as well, and that build finds the future ended and registers no further
      // wait for it.
      pending.then([again](const Value&) { again(); }, [again](std::exception_ptr) { again(); });
    }
    const Value visual = resolved_session_visual(image, p.get("session-id"_kw), pending);
    // A missing or empty build function gives an empty element instead of a call through nothing.
    const VisualBuild* build = unbox<VisualBuild>(p.get("build"_kw));
    return build && *build ? (*build)(context(), visual) : Element();
  }

 private:
  std::shared_ptr<bool> alive_;
  std::string waiting_for_;
};
const StateKind<VisualBuilderState> kVisualBuilder("session/visual-builder");

}  // namespace

Element session_visual_builder(const Value& current_image, const Value& session_id, VisualBuild build) {
  return Element(
      kVisualBuilder,
      Value::map({{"image"_kw, current_image}, {"session-id"_kw, session_id}, {"build"_kw, box(std::move(build))}}));
}

}  // namespace zorva::ui::views::session
