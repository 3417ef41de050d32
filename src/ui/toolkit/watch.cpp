/*
 * Keeps an element in step with a state cell: WatchState subscribes in init, copies the cell's
 * value into value_ and builds its subtree from that copy. The functions hand it their arguments
 * and boxed callables through the element's props. watch_cell is a watch whose argument is the
 * cell itself, and watch_levels nests one watch inside the build of another, passing the values
 * gathered so far inward.
 */
#include "ui/toolkit/watch.h"

#include <memory>

#include "ui/toolkit/builders.h"
#include "ui/toolkit/stateful.h"

namespace zorva::ui {

using namespace literals;

namespace {

class WatchState final : public State {
 public:
  void init() override { subscribe(); }
  void did_update(const Element& old) override {
    // Only args is compared, so a new subscribe function with equal args is not called; a new
    // build function does take effect, since build() reads it from the props each time.
    if (old.prop("args"_kw) == element().prop("args"_kw)) return;
    unwatch();
    subscribe();
  }
  void dispose() override { unwatch(); }
  Element build() override {
    const WatchBuild* fn = unbox<WatchBuild>(element().prop("build"_kw));
    return fn && *fn ? (*fn)(context(), value_) : Element();
  }

 private:
  void subscribe() {
    const Subscribe* fn = unbox<Subscribe>(element().prop("subscribe"_kw));
    cell_ = fn && *fn ? (*fn)(element().prop("args"_kw)) : Ref<app::state::Cell>();
    if (!cell_) {
      value_ = Value();
      return;
    }
    value_ = cell_->value();
    // Made once and kept across resubscriptions, because unwatch() must remove the key that
    // add_watch was given.
    if (token_.is_nil()) token_ = make_global_key("watch");
    cell_->add_watch(token_, [this](const Value&, const Value&, const Value& now) {
      // Compared with the value last taken, so a notice that brings nothing new costs no rebuild.
      if (now == value_) return;
      value_ = now;
      rebuild();
    });
  }
  void unwatch() {
    if (cell_) cell_->remove_watch(token_);
    cell_ = Ref<app::state::Cell>();
  }

  Ref<app::state::Cell> cell_;
  Value value_;
  Value token_;  // this watch's key on the cell
};
const StateKind<WatchState> kWatch("watch");

}  // namespace

Element watch(Value args, Subscribe subscribe, WatchBuild build) {
  return Element(kWatch, Value::map({{"args"_kw, std::move(args)},
                                     {"subscribe"_kw, box(std::move(subscribe))},
                                     {"build"_kw, box(std::move(build))}}));
}

Element watch_cell(Ref<app::state::Cell> cell, WatchBuild build) {
  Value args(cell);
  return watch(
      std::move(args),
      [](const Value& a) {
        app::state::Cell* c = a.object_if<app::state::Cell>();
        if (c == nullptr) return Ref<app::state::Cell>();
        // object_if lends a pointer, so a count is taken for the Ref that adopts it.
        c->retain();
        return Ref<app::state::Cell>::adopt(c);
      },
      std::move(build));
}

namespace {

using Levels = std::shared_ptr<const std::vector<std::function<Ref<app::state::Cell>()>>>;

Element level_at(Levels levels, std::size_t i, std::vector<Value> outer, std::shared_ptr<const LevelBuild> build) {
  return watch(
      Value(), [levels, i](const Value&) { return (*levels)[i](); },
      [levels, i, outer, build](RenderNode& context, const Value& value) {
        // Copied, because this closure can run again and needs outer intact.
        std::vector<Value> values = outer;
        values.push_back(value);
        if (i + 1 == levels->size()) return (*build)(context, values);
        return level_at(levels, i + 1, std::move(values), build);
      });
}

}  // namespace

Element watch_levels(std::vector<std::function<Ref<app::state::Cell>()>> levels, LevelBuild build) {
  auto shared = std::make_shared<const LevelBuild>(std::move(build));
  if (levels.empty()) return builder([shared](RenderNode& context) { return (*shared)(context, {}); });
  return level_at(std::make_shared<const std::vector<std::function<Ref<app::state::Cell>()>>>(std::move(levels)), 0, {},
                  shared);
}

}  // namespace zorva::ui
