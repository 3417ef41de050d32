/*
 * Runs functions that produce a child element and hands the result to update_child(), which brings
 * the subtree in line with it. Composed, plain and stateful builders call their function during
 * the build step, while the layout builder waits for layout because its function needs the
 * constraints. The two scope nodes build nothing from code: one provides a theme to its subtree
 * and the other translates global keys. Functions and themes travel as boxed property values and
 * are unboxed at use, and a missing or empty function gives an empty element.
 */
#include "ui/toolkit/builders.h"

#include <unordered_map>

#include "ui/toolkit/surface.h"

namespace zorva::ui {

using namespace literals;

namespace {

class ComposedNode final : public RenderNode {
 protected:
  // Compares by value, so a freshly made element with equal contents leaves the child as it is.
  bool should_rebuild(const Element& old) override { return !old.equals(element()); }
  void perform_build() override {
    // The cast holds because only ComposedKind::create_node() makes this node.
    update_child(static_cast<const ComposedKind&>(element().kind()).build(*this, element()));
  }
};

class BuilderNode final : public RenderNode {
 protected:
  void perform_build() override {
    const BuildFn* fn = unbox<BuildFn>(element().prop("build"_kw));
    update_child(fn && *fn ? (*fn)(*this) : Element());
  }
};

class StatefulBuilderState final : public State {
 public:
  Element build() override {
    const StatefulBuildFn* fn = unbox<StatefulBuildFn>(element().prop("build"_kw));
    // Made at the first build and reused by later ones; it captures this state, so it is only
    // valid while the state lives.
    if (!rebuild_) rebuild_ = [this] { rebuild(); };
    return fn && *fn ? (*fn)(context(), rebuild_) : Element();
  }

 private:
  RebuildFn rebuild_;
};

class LayoutBuilderNode final : public RenderNode {
 protected:
  // The child is made in layout, where the constraints are known.
  void perform_build() override {
    mark_needs_layout();
    // No real constraints are negative, so the next layout cannot match and must call the function
    // again, even under an unchanged offer.
    built_for_ = Constraints{-1, -1, -1, -1};
  }
  QSizeF perform_layout(const Constraints& c) override {
    // A repeated layout under the same constraints keeps the child already built.
    if (!(c == built_for_)) {
      built_for_ = c;
      const LayoutBuildFn* fn = unbox<LayoutBuildFn>(element().prop("build"_kw));
      surface_build_count();
      // The function runs inside layout here, so the element's settings are put in force around
      // the call.
      async::SettingsScope scope(element().settings());
      update_child(fn && *fn ? (*fn)(*this, c) : Element());
    }
    return RenderNode::perform_layout(c);
  }
  // Answers without calling the function, so a dry query never replaces the child built for the
  // real layout.
  QSizeF compute_dry_layout(const Constraints& c) override { return c.smallest(); }

 private:
  void surface_build_count();
  Constraints built_for_{-1, -1, -1, -1};
};

class ThemeScopeNode final : public RenderNode {
 public:
  const Theme* provided_theme() const override { return unbox<Theme>(element().prop("theme"_kw)); }

 protected:
  void did_update(const Element& old) override {
    const Theme* before = unbox<Theme>(old.prop("theme"_kw));
    const Theme* now = provided_theme();
    // Themes are compared by value: a new box holding an equal theme wakes no dependents, while a
    // missing one on either side counts as a change.
    if (before == nullptr || now == nullptr || !(*before == *now)) notify_theme_dependents();
  }
};

class GlobalKeyScopeNode final : public RenderNode {
 protected:
  // The first request for a key makes a global key for it, and later requests get the same one, so
  // identity survives rebuilds. The map belongs to the node, so another scope gives the same key a
  // different result.
  Value scoped_global_key(const Value& key) override {
    auto [it, fresh] = names_.try_emplace(key);
    if (fresh) it->second = make_global_key("scoped");
    return it->second;
  }

 private:
  std::unordered_map<Value, Value> names_;
};

const NodeKind<BuilderNode> kBuilder("builder");
const StateKind<StatefulBuilderState> kStatefulBuilder("stateful-builder");
const NodeKind<LayoutBuilderNode> kLayoutBuilder("layout-builder");
const NodeKind<ThemeScopeNode> kThemeScope("theme-scope");
const NodeKind<GlobalKeyScopeNode> kGlobalKeyScope("global-key-scope");

}  // namespace

void LayoutBuilderNode::surface_build_count() {
  if (surface() != nullptr) surface()->count_build();
}

std::unique_ptr<RenderNode> ComposedKind::create_node() const { return std::make_unique<ComposedNode>(); }

Element builder(BuildFn build) { return Element(kBuilder, Value::map({{"build"_kw, box(std::move(build))}})); }

Element stateful_builder(StatefulBuildFn build) {
  return Element(kStatefulBuilder, Value::map({{"build"_kw, box(std::move(build))}}));
}

Element layout_builder(LayoutBuildFn build) {
  return Element(kLayoutBuilder, Value::map({{"build"_kw, box(std::move(build))}}));
}

Element theme_scope(Theme theme, Element child) {
  return Element(kThemeScope, Value::map({{"theme"_kw, box(std::move(theme))}}), {std::move(child)});
}

Element global_key_scope(Element child) { return Element(kGlobalKeyScope, Value::map(), {std::move(child)}); }

}  // namespace zorva::ui
