// Watches: elements that show a cell's value (a subscription's, or a plain state cell's) and
// rebuild only their own subtree when it changes by value. Loop thread only.
//
// A watch subscribes when first built, under the dynamic settings its element captured (the
// subscription scope among them), takes the cell's value at once, and unwatches when it leaves.
// Rebuilt by its parent with equal subscription arguments it keeps its subscription; with other
// arguments it drops it and subscribes anew. A change heard while a build runs is drawn in the
// next frame.
#pragma once

#include <functional>
#include <vector>

#include "app/state/cell.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/render_node.h"

namespace zorva::ui {

using Subscribe = std::function<Ref<app::state::Cell>(const Value& args)>;
using WatchBuild = std::function<Element(RenderNode& context, const Value& value)>;

// Shows build(value of subscribe(args)).
Element watch(Value args, Subscribe subscribe, WatchBuild build);
// Shows build(value of `cell`); another cell counts as other arguments.
Element watch_cell(Ref<app::state::Cell> cell, WatchBuild build);

// Nested watches, the first outermost, each over the cell its function gives when it is first
// shown and kept for its life (no arguments, so a rebuild never subscribes again); the innermost
// builds from the values of all of them, in order.
using LevelBuild = std::function<Element(RenderNode& context, const std::vector<Value>& values)>;
Element watch_levels(std::vector<std::function<Ref<app::state::Cell>()>> levels, LevelBuild build);

}  // namespace zorva::ui
