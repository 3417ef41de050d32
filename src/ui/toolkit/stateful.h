// Stateful elements: an element whose node keeps a state object across rebuilds. The state is
// made when the element is first mounted (init), told of each new element with the old one
// (did_update), asked to build its child whenever it or its node is marked, and disposed when the
// node leaves the tree. A new key (or another kind) at the same place gives a fresh state.
// Loop thread only.
//
//   class Countdown final : public ui::State {
//     void init() override { ... }
//     ui::Element build() override { return ui::text(...); }
//   };
//   const ui::StateKind<Countdown> kCountdown("app/countdown");
//   ui::Element countdown(Value props) { return ui::Element(kCountdown, props); }
#pragma once

#include <memory>

#include "ui/toolkit/element.h"
#include "ui/toolkit/render_node.h"

namespace zorva::ui {

class StatefulNode;

class State {
 public:
  State() = default;
  virtual ~State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  virtual void init() {}
  // The node holds a new element; `old` is the previous one.
  virtual void did_update(const Element& /*old*/) {}
  virtual void dispose() {}
  virtual Element build() = 0;

  bool mounted() const;
  // The build context. REQUIRES: mounted().
  RenderNode& context() const;
  const Element& element() const;
  // Asks for a build of this state's node in the next frame.
  void rebuild() const;

 private:
  friend class StatefulNode;
  StatefulNode* node_ = nullptr;
};

class StatefulKind : public ElementKind {
 public:
  using ElementKind::ElementKind;
  virtual std::unique_ptr<State> create_state() const = 0;
  std::unique_ptr<RenderNode> create_node() const override;
};

// A stateful kind whose state is a default-constructed S.
template <class S>
class StateKind final : public StatefulKind {
 public:
  using StatefulKind::StatefulKind;
  std::unique_ptr<State> create_state() const override { return std::make_unique<S>(); }
};

class StatefulNode final : public RenderNode {
 public:
  explicit StatefulNode(std::unique_ptr<State> state) : state_(std::move(state)) {}
  State* state() override { return state_.get(); }

 protected:
  void did_mount() override;
  void did_update(const Element& old) override;
  void will_unmount() override;
  void perform_build() override;
  // It lays out and paints nothing but its child, which its build updates: its own properties
  // (build functions, boxed arguments) never change how it looks, so a rebuild by its parent
  // damages only what the build changes below it.
  void mark_for_change(const Element&) override {}

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zorva::ui
