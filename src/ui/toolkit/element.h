// Elements: immutable descriptions of what to draw. A screen operation returns one; the render
// tree (render_node.h) is made from them and updated in place when a new one arrives. Loop thread
// only, like every Value.
//
// An element has a kind (its behaviour, ElementKind), an optional key, its properties (a Value
// map; option maps stay Value maps) and its children. It is itself a Value (an Object), so it can
// travel inside option maps and cells.
//
// Invariants:
// (1) An element never changes after it is made; "changing" one makes a new one.
// (2) An element captures the dynamic settings in force when it is made (the subscription scope
//     among them); its node reinstalls them while it builds.
// (3) The empty element (no kind) draws nothing and takes no space.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/async_dynamic.h"
#include "core/value.h"

namespace zorva::ui {

class RenderNode;
class Element;

// The behaviour behind a kind of element: its name (a keyword, what tests look nodes up by) and
// how to make its node. One static instance per kind; never destroyed while a tree lives.
class ElementKind {
 public:
  explicit ElementKind(std::string name) : name_text_(std::move(name)) {}
  virtual ~ElementKind() = default;
  ElementKind(const ElementKind&) = delete;
  ElementKind& operator=(const ElementKind&) = delete;

  // The kind's keyword, e.g. :padding.
  const Value& name() const;
  virtual std::unique_ptr<RenderNode> create_node() const = 0;

 private:
  std::string name_text_;
  mutable Value name_;
};

// A kind whose node is a default-constructed `Node`.
template <class Node>
class NodeKind final : public ElementKind {
 public:
  using ElementKind::ElementKind;
  std::unique_ptr<RenderNode> create_node() const override { return std::make_unique<Node>(); }
};

// A kind whose node comes from a factory function (nodes that take constructor arguments).
class FactoryKind final : public ElementKind {
 public:
  using Make = std::unique_ptr<RenderNode> (*)();
  FactoryKind(std::string name, Make make) : ElementKind(std::move(name)), make_(make) {}
  std::unique_ptr<RenderNode> create_node() const override;

 private:
  Make make_;
};

class ElementData;

// A handle to an immutable element. Intentionally copyable (shared).
class Element {
 public:
  Element() = default;  // the empty element
  Element(const ElementKind& kind, Value props = Value(), std::vector<Element> children = {}, Value key = Value());

  bool is_empty() const { return !d_; }
  // REQUIRES: !is_empty()
  const ElementKind& kind() const;
  // The kind's keyword; nil for the empty element.
  Value kind_name() const;
  const Value& key() const;
  // The properties map (nil when there are none).
  const Value& props() const;
  Value prop(const Value& k) const { return props().get(k); }
  // A flag is set when present and neither nil nor false.
  bool flag(const Value& k) const { return prop(k).truthy(); }
  double number(const Value& k, double fallback) const;
  const std::vector<Element>& children() const;
  const async::Settings& settings() const;

  // The same element with another key.
  Element with_key(Value key) const;

  // The element as a Value, and back (nil and anything that is no element give the empty one).
  Value value() const;
  static Element from(const Value& v);

  // The same element object (not merely an equal one).
  bool same(const Element& o) const { return d_.get() == o.d_.get(); }
  // Same kind, equal key, equal properties and equal children, recursively. Function values are
  // equal only to themselves.
  bool equals(const Element& o) const;

 private:
  explicit Element(Ref<Object> d) : d_(std::move(d)) {}
  const ElementData* data() const;
  ElementData* data();
  Ref<Object> d_;  // an ElementData (element.cpp), or null for the empty element
};

// `child` as a list of children: none for the empty element.
inline std::vector<Element> one_child(Element child) {
  if (child.is_empty()) return {};
  return {std::move(child)};
}

// The element's printed form, for test messages: #element[:kind ...].
std::string describe(const Element& e);

// A key that keeps its node and state wherever the element moves on screen. Equal only to
// itself. It is a Value, so it can be kept in a cell.
Value make_global_key(std::string label = {});
bool is_global_key(const Value& key);

// Calls a callback held in an option map: a function value with the arguments given. An absent
// callback (nil, or anything that is no function) does nothing and yields nil.
Value invoke(const Value& fn, std::initializer_list<Value> args = {});

// A callback for an option map, made from C++: a function value named `name` that runs `body`
// with the arguments it is called with and yields nil (controls ignore what a callback answers).
Value callback_fn(std::string name, std::function<void(std::span<const Value> args)> body);
// The same for a body that takes no arguments; the arguments of a call are ignored.
Value action_fn(std::string name, std::function<void()> body);

// A typed C++ value carried as a Value (painters, decorations' parsed forms, build functions).
// Equal when the payloads compare equal where T has ==, otherwise only to itself.
template <class T>
class Boxed final : public Object {
 public:
  explicit Boxed(T v) : value(std::move(v)) {}
  std::string_view type_name() const override { return "Boxed"; }
  bool equals(const Object& other) const override {
    if constexpr (std::equality_comparable<T>) {
      const auto* o = dynamic_cast<const Boxed*>(&other);
      return o != nullptr && o->value == value;
    } else {
      return this == &other;
    }
  }
  std::uint64_t compute_hash() const override { return reinterpret_cast<std::uintptr_t>(&typeid(T)); }
  T value;
};

template <class T>
Value box(T v) {
  return Value(make_ref<Boxed<T>>(std::move(v)));
}
// The payload, or nullptr when `v` holds no T.
template <class T>
const T* unbox(const Value& v) {
  const auto* b = v.object_if<Boxed<T>>();
  return b ? &b->value : nullptr;
}

}  // namespace zorva::ui
