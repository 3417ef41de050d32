/*
 * Keeps the data behind an Element in one reference-counted object that copies of the handle
 * share, and reads it back through the handle. A null d_ stands for the empty element, so the
 * accessors other than kind() test it and answer nil or a shared empty default. value() and from()
 * pass that same object into a Value and out again without copying it. Global keys and callbacks
 * are made here as Values too, so they can sit in the same property maps.
 */
#include "ui/toolkit/element.h"

#include "core/edn.h"
#include "core/fn.h"
#include "core/value.h"
#include "ui/toolkit/render_node.h"

namespace zorva::ui {

// The shared body of an element. Identity equality, like a function value: elements are compared
// structurally only through Element::equals, where a rebuild wants it.
class ElementData final : public Object {
 public:
  ElementData(const ElementKind* k, Value key, Value props, std::vector<Element> children)
      : kind(k),
        key(std::move(key)),
        props(std::move(props)),
        children(std::move(children)),
        settings(async::Settings::current()) {}

  std::string_view type_name() const override { return "Element"; }
  void print(std::string& out) const override {
    out += "#element[";
    // The colon depends on the name, so a nameless kind prints none. A row with nil key, nil props
    // and two children prints as #element[:row (2 children)].
    out += kind->name().qualified_name().empty() ? "" : ":";
    out += kind->name().qualified_name();
    if (!key.is_nil()) {
      out += " :key ";
      edn::print_to(out, key);
    }
    if (!props.is_nil()) {
      out += " ";
      edn::print_to(out, props);
    }
    if (!children.empty()) out += " (" + std::to_string(children.size()) + " children)";
    out += "]";
  }

  const ElementKind* kind;
  Value key;
  Value props;
  std::vector<Element> children;
  async::Settings settings;
};

namespace {

// The label serves printing alone: two keys made with the same label are still different keys.
class GlobalKey final : public Object {
 public:
  explicit GlobalKey(std::string label) : label_(std::move(label)) {}
  std::string_view type_name() const override { return "GlobalKey"; }
  void print(std::string& out) const override { out += "#global-key[" + label_ + "]"; }

 private:
  std::string label_;
};

// key() and props() return references, so the nil they give for an empty element must outlive the
// call.
const Value& nil_value() {
  static const Value nil;
  return nil;
}

}  // namespace

std::unique_ptr<RenderNode> FactoryKind::create_node() const { return make_(); }

// The keyword is made on the first call and kept, so constructing a static kind stores only text.
// The write to name_ is unsynchronized and relies on the loop-thread rule.
const Value& ElementKind::name() const {
  if (name_.is_nil()) name_ = Value::keyword(name_text_);
  return name_;
}

Element::Element(const ElementKind& kind, Value props, std::vector<Element> children, Value key)
    : d_(make_ref<ElementData>(&kind, std::move(key), std::move(props), std::move(children))) {}

const ElementData* Element::data() const { return static_cast<const ElementData*>(d_.get()); }
ElementData* Element::data() { return static_cast<ElementData*>(d_.get()); }

const ElementKind& Element::kind() const { return *data()->kind; }
Value Element::kind_name() const { return d_ ? data()->kind->name() : Value(); }
const Value& Element::key() const { return d_ ? data()->key : nil_value(); }
const Value& Element::props() const { return d_ ? data()->props : nil_value(); }

// A value of another type counts as absent: the string "3" gives the fallback and is not parsed.
double Element::number(const Value& k, double fallback) const {
  const Value v = prop(k);
  return v.is_number() ? v.as_number() : fallback;
}

const std::vector<Element>& Element::children() const {
  static const std::vector<Element> none;
  return d_ ? data()->children : none;
}

const async::Settings& Element::settings() const {
  static const async::Settings root;
  return d_ ? data()->settings : root;
}

Element Element::with_key(Value key) const {
  if (!d_) return *this;
  Element e(*data()->kind, data()->props, data()->children, std::move(key));
  // The constructor has just captured the settings of the caller, so the original's are put back.
  // Writing is allowed here because no other handle shares e yet.
  e.data()->settings = data()->settings;
  return e;
}

Value Element::value() const { return d_ ? Value(d_) : Value(); }

Element Element::from(const Value& v) {
  if (auto* d = v.object_if<ElementData>()) {
    // adopt takes over a reference without adding one, so the handle needs its own; otherwise its
    // release would drop the one v holds.
    d->retain();
    return Element(Ref<Object>::adopt(d));
  }
  return Element();
}

// Two empty elements are already the same, so the null test catches exactly one being empty.
// Settings are not compared: elements made in different scopes can be equal. An element held
// inside props is compared by identity, unlike one in children.
bool Element::equals(const Element& o) const {
  if (same(o)) return true;
  if (!d_ || !o.d_) return false;
  if (data()->kind != o.data()->kind || !(data()->key == o.data()->key) || !(data()->props == o.data()->props))
    return false;
  if (data()->children.size() != o.data()->children.size()) return false;
  for (std::size_t i = 0; i < data()->children.size(); ++i)
    if (!data()->children[i].equals(o.data()->children[i])) return false;
  return true;
}

std::string describe(const Element& e) {
  if (e.is_empty()) return "#element[]";
  std::string out;
  e.value().as_object()->print(out);
  return out;
}

Value make_global_key(std::string label) { return Value(make_ref<GlobalKey>(std::move(label))); }
bool is_global_key(const Value& key) { return key.object_if<GlobalKey>() != nullptr; }

Value invoke(const Value& fn, std::initializer_list<Value> args) {
  if (!is_fn(fn)) return Value();
  return call_fn(fn, args);
}

Value callback_fn(std::string name, std::function<void(std::span<const Value> args)> body) {
  return make_fn(std::move(name), [body = std::move(body)](std::span<const Value> args) {
    body(args);
    return Value();
  });
}

Value action_fn(std::string name, std::function<void()> body) {
  return make_fn(std::move(name), [body = std::move(body)](std::span<const Value>) {
    body();
    return Value();
  });
}

}  // namespace zorva::ui
