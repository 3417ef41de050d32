// Elements that build their child from code: composed kinds (a build function of the element's
// properties, rebuilt only when those change by value), builders, stateful builders (handed their
// own rebuild function), layout-time builders (built from the offered constraints) and theme
// scopes. Loop thread only.
#pragma once

#include <functional>
#include <string>

#include "ui/toolkit/element.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/theme.h"

namespace zorva::ui {

// A kind whose child is `build(context, element)`. Its node rebuilds when marked or when a new
// element differs from the old one by value (kind, key, properties, children), so a list rebuilt
// from data rebuilds only the rows whose data changed.
class ComposedKind final : public ElementKind {
 public:
  using Build = std::function<Element(RenderNode& context, const Element& self)>;
  ComposedKind(std::string name, Build build) : ElementKind(std::move(name)), build_(std::move(build)) {}
  std::unique_ptr<RenderNode> create_node() const override;
  Element build(RenderNode& context, const Element& self) const { return build_(context, self); }

 private:
  Build build_;
};

using BuildFn = std::function<Element(RenderNode& context)>;
// Calls `build` at every build of its place.
Element builder(BuildFn build);

// The rebuild function a stateful builder hands its build: marks only the builder's node.
using RebuildFn = std::function<void()>;
using StatefulBuildFn = std::function<Element(RenderNode& context, const RebuildFn& rebuild)>;
Element stateful_builder(StatefulBuildFn build);

// Builds its child at layout time from the constraints its parent offers; rebuilt when they
// change or when marked.
using LayoutBuildFn = std::function<Element(RenderNode& context, const Constraints& constraints)>;
Element layout_builder(LayoutBuildFn build);

// Gives `child`'s subtree `theme`; nodes that read it rebuild when it changes.
Element theme_scope(Theme theme, Element child);

// Gives `child`'s subtree global keys of its own: a global key names one node inside the scope
// and moves it only within it, so two scopes (two layouts crossing in a switcher) may each hold
// an element with the same key.
Element global_key_scope(Element child);

}  // namespace zorva::ui
