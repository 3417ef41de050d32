/*
 * Small builders shared by the scene builder's views, plus one process-wide cache of callbacks.
 * The bound actions go through that cache, so asking again with an equal key returns the function
 * made before. The cache has no lock and relies on the loop thread.
 */
#include "ui/views/scene_builder_internal.h"

#include <utility>

#include "app/styles/color.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::views::scene_builder::internal {

using namespace literals;

// Weight and line height are left out of the map when not given, rather than stored as nil.
Value style(app::styles::Color color, double size, std::optional<int> weight, std::optional<double> line_height) {
  Value s = Value::map({{"color"_kw, app::styles::color_int(color)}, {"size"_kw, size}});
  if (weight) s = std::move(s).assoc("weight"_kw, *weight);
  if (line_height) s = std::move(s).assoc("line-height"_kw, *line_height);
  return s;
}

Element one_line(std::string content, Value style_map) {
  return text(
      std::move(content),
      Value::map(
          {{"style"_kw, std::move(style_map)}, {"max-lines"_kw, 1}, {"soft-wrap"_kw, false}, {"ellipsis"_kw, true}}));
}

Element vgap(double height) { return sized_box(std::nullopt, height); }
Element hgap(double width) { return sized_box(width, std::nullopt); }

// The key must name everything the made function captures, since a hit returns the old function
// without calling `make`. Emptying the cache at 4096 entries only costs identity: the next request
// makes an equivalent new function.
Value cached_fn(const Value& key, const std::function<Value()>& make) {
  constexpr std::size_t kMaxEntries = 4096;
  static Value cache = Value::map();
  if (const Value* found = cache.find(key)) return *found;
  if (cache.count() >= kMaxEntries) cache = Value::map();
  Value made = make();
  cache = std::move(cache).assoc(key, made);
  return made;
}

// The name is not part of the key, so for the same `fn` and `arg` the first name given stays.
// Arguments from the caller are ignored, and the result of `fn` is dropped.
Value bound_action(std::string name, const Value& fn, const Value& arg) {
  return cached_fn(Value::vector({Value::keyword("bound-action"), fn, arg}), [&] {
    return make_fn(std::move(name), [fn, arg](std::span<const Value>) {
      invoke(fn, {arg});
      return Value();
    });
  });
}

}  // namespace zorva::ui::views::scene_builder::internal
