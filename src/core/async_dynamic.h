// Dynamic settings: values bound for a dynamic extent, like a top-level variable rebound for the
// duration of a call. Each thread has its own settings in force; on the loop thread every task,
// timer and microtask captures the settings in force when it is created, installs them while it
// runs and restores the outer ones when it suspends or ends, so a binding follows the work across
// awaits and never leaks into unrelated callbacks.
//
// Invariants:
// (1) A Settings value is an immutable chain of bindings; binding pushes a new head and never
//     mutates a node, so a captured Settings sees exactly the bindings of the moment it was taken.
// (2) The innermost binding of a variable wins; an unbound variable reads its root value.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace zorva::async {

namespace detail {
struct BindingNode {
  explicit BindingNode(const void* v, std::shared_ptr<const BindingNode> p) : var(v), parent(std::move(p)) {}
  virtual ~BindingNode() = default;
  const void* var;
  std::shared_ptr<const BindingNode> parent;
};

template <class T>
struct TypedBindingNode final : BindingNode {
  TypedBindingNode(const void* v, std::shared_ptr<const BindingNode> p, T val)
      : BindingNode(v, std::move(p)), value(std::move(val)) {}
  T value;
};
}  // namespace detail

// A snapshot of the bindings in force. Intentionally copyable (a shared, immutable chain).
class Settings {
 public:
  Settings() = default;  // no bindings: every variable reads its root value

  // The settings in force on the calling thread.
  static Settings current();

  // Installs `s` as the settings in force on the calling thread and returns the previous ones.
  static Settings install(Settings s);

  // The innermost binding of `var`, or nullptr.
  const detail::BindingNode* find(const void* var) const;
  // The same in the settings in force on the calling thread, without copying them.
  static const detail::BindingNode* find_current(const void* var);

  Settings with(std::shared_ptr<const detail::BindingNode> head) const { return Settings(std::move(head)); }
  const std::shared_ptr<const detail::BindingNode>& head() const { return head_; }

  bool operator==(const Settings& o) const { return head_ == o.head_; }

 private:
  explicit Settings(std::shared_ptr<const detail::BindingNode> head) : head_(std::move(head)) {}
  std::shared_ptr<const detail::BindingNode> head_;
};

// Installs settings for the guard's lifetime and restores the previous ones after.
class SettingsScope {
 public:
  explicit SettingsScope(Settings s) : outer_(Settings::install(std::move(s))) {}
  ~SettingsScope() { Settings::install(std::move(outer_)); }
  SettingsScope(const SettingsScope&) = delete;
  SettingsScope& operator=(const SettingsScope&) = delete;

 private:
  Settings outer_;
};

// A dynamically bindable value with a root. Give it static storage duration: its address is its
// identity in every binding chain.
template <class T>
class Dynamic {
 public:
  explicit Dynamic(T root) : root_(std::move(root)) {}
  Dynamic(const Dynamic&) = delete;
  Dynamic& operator=(const Dynamic&) = delete;

  // The value in force on the calling thread.
  T get() const {
    if (const detail::BindingNode* n = Settings::find_current(this))
      return static_cast<const detail::TypedBindingNode<T>*>(n)->value;
    return root_;
  }
  T operator()() const { return get(); }

  const T& root() const { return root_; }

 private:
  T root_;
};

// Binds `var` to `value` until the guard is destroyed. Neither copyable nor movable: the binding
// belongs to the scope that made it.
template <class T>
class Binding {
 public:
  Binding(Dynamic<T>& var, std::type_identity_t<T> value) : outer_(Settings::current()) {
    auto node = std::make_shared<const detail::TypedBindingNode<T>>(&var, outer_.head(), std::move(value));
    Settings::install(outer_.with(std::move(node)));
  }
  ~Binding() { Settings::install(std::move(outer_)); }
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;

 private:
  Settings outer_;
};

}  // namespace zorva::async
