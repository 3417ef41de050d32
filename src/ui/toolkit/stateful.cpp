/*
 * Connects a node's mount, update, build and unmount to the state object it owns.
 */
#include "ui/toolkit/stateful.h"

namespace zorva::ui {

bool State::mounted() const { return node_ != nullptr && node_->mounted(); }

RenderNode& State::context() const { return *node_; }

const Element& State::element() const { return node_->element(); }

void State::rebuild() const {
  // Before mounting there is no node, and the request is dropped.
  if (node_ != nullptr) node_->mark_needs_build();
}

std::unique_ptr<RenderNode> StatefulKind::create_node() const { return std::make_unique<StatefulNode>(create_state()); }

void StatefulNode::did_mount() {
  // Set before init(), so that init() can use context() and element().
  state_->node_ = this;
  state_->init();
}

void StatefulNode::did_update(const Element& old) { state_->did_update(old); }

void StatefulNode::will_unmount() { state_->dispose(); }

void StatefulNode::perform_build() { update_child(state_->build()); }

}  // namespace zorva::ui
