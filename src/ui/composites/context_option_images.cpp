/*
 * Gets the pictures of an option list decoded before they are shown, once per distinct set of
 * asset paths. A list is reduced to a sorted key of paths, under which the process cells hold the
 * set's preparation future and its mark in ready_keys. The gate element and the reveal both wait
 * on that future; the gate then builds by the mark, so the mark has to be set before the future
 * completes. A counter in the same cells lets a newer reveal silence older ones.
 */
#include "ui/composites/context_option_images.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>

#include "app/async/ui.h"
#include "app/data/util/text_forms.h"
#include "core/best_effort.h"
#include "ui/composites/context_option_images_internal.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/toolkit/stateful.h"

namespace zorva::ui::composites::general {

using namespace literals;

namespace internal {

OptionImageCells& cells() {
  static OptionImageCells c;
  return c;
}

}  // namespace internal

namespace {

bool is_key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

async::Task<bool> prepare(ScreenContext screen, Value set_key) {
  try {
    const Value index = co_await image_asset_index_future();
    const Value paths = context_option_assets_to_prepare(index, set_key);
    // Asked only after the index has arrived, since the part may have gone during the wait; then
    // nothing is loaded, yet the set is still marked ready below.
    if (screen.shown() && !paths.empty()) {
      // Rounded up so that the requested size never falls short of the screen's pixels: at a ratio
      // of 1.3, 256 * 1.3 = 332.8 becomes 333.
      const int side = static_cast<int>(std::ceil(kOptionPictureSide * screen.pixel_ratio()));
      std::vector<async::Future<bool>> loads;
      // All loads are started before the first is awaited, so they overlap instead of running one
      // after another.
      for (const Value& path : paths.items())
        loads.push_back(paint::image_loader().preload(
            {QString::fromUtf8(path.as_string()), QSize(side, side), paint::Fit::cover, {}}));
      // A picture that fails is drawn (or not) by its tile; it holds nothing back here.
      for (const async::Future<bool>& load : loads) co_await load;
    }
  } catch (...) {
    best_effort::gave_up("preloading the option pictures", "the tiles load their pictures when drawn",
                         std::current_exception());
  }
  // Outside the try, so a failed preparation gets here too. The future is stored and never
  // restarted, so a key left out here would keep its gate empty for the rest of the process.
  internal::cells().ready_keys = internal::cells().ready_keys.conj(set_key);
  co_return true;
}

// Follows a set's preparation: nothing until it ends, then the builder's part.
class OptionImagesGate final : public State {
 public:
  void init() override { follow(); }
  void did_update(const Element& old) override {
    // A parent's rebuild passes a fresh box each time; following again only on a changed key
    // avoids piling up continuations on the same future.
    if (old.prop("set-key"_kw) != element().prop("set-key"_kw)) follow();
  }
  void dispose() override { alive_.reset(); }
  Element build() override {
    if (!is_context_option_images_ready(element().prop("options"_kw))) return Element();
    const auto* build = element().prop("build"_kw).object_if<Boxed<std::function<Element()>>>();
    return build != nullptr && build->value ? build->value() : Element();
  }

 private:
  void follow() {
    const auto* pending = element().prop("pending"_kw).object_if<Boxed<async::Future<bool>>>();
    if (pending == nullptr) return;
    // The stored future can outlive this state, so the continuation touches `this` only if the
    // token still locks; dispose() drops its one lasting owner.
    std::weak_ptr<int> alive = alive_;
    pending->value.then([this, alive](bool) {
      if (alive.lock()) rebuild();
    });
  }
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

const StateKind<OptionImagesGate> kOptionImagesGate("context-option-images");

}  // namespace

// "Scene/Dark Forest" becomes "scene/dark forest", then "dark forest", then "darkforest".
// Lower-casing has to come before the filter, which would otherwise drop the capitals instead of
// converting them.
std::string option_to_image_key(const Value& option) {
  std::string text = util::str(option);
  if (!text.empty() && text.front() == ':') text.erase(0, 1);
  text = util::lower_case(text);
  if (const std::size_t slash = text.rfind('/'); slash != std::string::npos) text.erase(0, slash + 1);
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return !is_key_char(c); }), text.end());
  return text.empty() ? std::string("unspecified") : text;
}

std::string context_option_to_image_asset(const Value& option) {
  return "assets/images/" + option_to_image_key(option) + ".png";
}

Value context_option_image_key(const Value& options) {
  std::vector<std::string> paths;
  for (const Value& option : options.items()) paths.push_back(context_option_to_image_asset(option));
  // Sorting makes the key independent of the list's order and brings equal paths together for
  // unique: Forest, city, forest gives the paths of city and forest.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::vector<Value> key;
  key.reserve(paths.size());
  for (std::string& p : paths) key.emplace_back(std::move(p));
  return Value::vector(std::move(key));
}

Value manifest_asset_names(const std::vector<QString>& manifest) {
  std::vector<Value> names;
  names.reserve(manifest.size());
  for (const QString& path : manifest) names.emplace_back(path.toStdString());
  return Value::set(std::move(names));
}

Slot<AssetManifest>& asset_manifest_slot() {
  static Slot<AssetManifest> slot([] { return paint::asset_manifest(); });
  return slot;
}

async::Future<Value> load_image_asset_index() {
  try {
    return async::Future<Value>::ready(manifest_asset_names(asset_manifest_slot().get()()));
  } catch (...) {
    return async::Future<Value>::failed(std::current_exception());
  }
}

async::Future<Value> image_asset_index_future() {
  auto& cell = internal::cells().index_future;
  if (!cell) {
    cell = load_image_asset_index();
    // A failed index is every preparation's to swallow; it is kept, never reported.
    cell->then([](const Value&) {}, [](std::exception_ptr) {});
  }
  return *cell;
}

Value context_option_assets_to_prepare(const Value& index, const Value& set_key) {
  std::vector<Value> kept;
  for (const Value& path : set_key.items())
    if (index.contains(path)) kept.push_back(path);
  return Value::vector(std::move(kept));
}

async::Future<bool> prepare_context_option_images_star(ScreenContext screen, Value set_key) {
  return prepare(std::move(screen), std::move(set_key)).future();
}

async::Future<bool> ensure_context_option_images(ScreenContext screen, const Value& options) {
  const Value key = context_option_image_key(options);
  if (key.empty()) return async::Future<bool>::ready(true);
  auto& futures = internal::cells().prepare_futures;
  // A later caller's screen is not used: the first caller's pixel ratio and shown state decide how
  // the set is loaded.
  if (auto it = futures.find(key); it != futures.end()) return it->second;
  // Stored before the preparation can finish, so its own completion finds it in place.
  async::Completer<bool> slot;
  futures.emplace(key, slot.future());
  prepare_context_option_images_star(std::move(screen), key)
      .then([slot](bool ok) mutable { slot.complete(ok); },
            [slot](std::exception_ptr e) mutable { slot.complete_error(std::move(e)); });
  // Looked up again rather than through a kept iterator, which another insertion could invalidate
  // by rehashing.
  return futures.at(key);
}

bool is_context_option_images_ready(const Value& options) {
  const Value key = context_option_image_key(options);
  return key.empty() || internal::cells().ready_keys.contains(key);
}

Element with_context_option_images(ScreenContext screen, const Value& options, std::function<Element()> build) {
  if (is_context_option_images_ready(options)) return build ? build() : Element();
  async::Future<bool> pending = ensure_context_option_images(std::move(screen), options);
  return Element(kOptionImagesGate, Value::map({{"options"_kw, options},
                                                {"set-key"_kw, context_option_image_key(options)},
                                                {"pending"_kw, box(std::move(pending))},
                                                {"build"_kw, box(std::move(build))}}));
}

async::Future<Value> reveal_context_choice(ScreenContext screen, const Value& options, std::function<Value()> action) {
  // Counted up before the readiness check, so a reveal that acts at once also cancels older ones
  // still waiting.
  const std::uint64_t token = ++internal::cells().reveal_token;
  if (is_context_option_images_ready(options)) return async::Future<Value>::ready(action ? action() : Value());
  async::Completer<Value> done;
  // The generic parameters let one lambda serve success and failure alike. It completes the
  // caller's future even when superseded; the token is compared here and again after the frame,
  // because a newer reveal may arrive in between.
  auto reveal = [token, action = std::move(action), done](auto&&...) mutable {
    done.complete(Value());
    if (internal::cells().reveal_token != token) return;
    // The tab opens with the next frame, not with whatever input comes next.
    auto& frames = app::async_ui::frame_scheduler();
    frames.schedule_frame();
    frames.add_post_frame_callback([token, action] {
      if (internal::cells().reveal_token == token && action) action();
    });
  };
  ensure_context_option_images(std::move(screen), options).then(reveal, reveal);
  return done.future();
}

}  // namespace zorva::ui::composites::general
