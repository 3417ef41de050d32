/*
 * Keeps a scroll view at its end by scheduling a correction from each build while followBottom_ is
 * set. The correction runs after the frame, when the extent includes the new content, and looks at
 * the state again, since the user may have scrolled in between. onScroll is where that flag
 * changes.
 */
#include "ui/widgets/bottom_anchored_scroll_view.h"

#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"

namespace zorva::ui::widgets {

using namespace literals;

namespace {
const StateKind<BottomAnchoredScrollState> kBottomAnchored("bottom-anchored-scroll-view");
}  // namespace

// With an extent of 500 an offset of 499 follows and 498.5 does not; content too short to scroll
// has 0 >= -1 and follows.
bool follows_bottom(double offset, double max_extent) { return offset >= max_extent - 1; }

// Needs init() to have run, since alive_ is null before it.
void BottomAnchoredScrollState::dispose() {
  *alive_ = false;
  scrollController_.reset();
}

Element BottomAnchoredScrollState::build() {
  if (followBottom_) jumpToBottom();
  const Element child = element().children().empty() ? Element() : element().children().front();
  return scroll_listener([this](const ScrollNotification& n) { return onScroll(n); },
                         scroll_view(Value::map({{"controller"_kw, box(scrollController_)}}), child));
}

void BottomAnchoredScrollState::jumpToBottom() {
  if (!mounted() || context().surface() == nullptr) return;
  // After the frame: the new content has been laid out and the extent is known.
  context().surface()->add_post_frame_callback([this, alive = std::weak_ptr<bool>(alive_)] {
    // The callback holds the flag weakly, so it does not prolong its life. An expired pointer
    // means the state is destroyed, a false flag that it is disposed but still in memory; both
    // must be ruled out before a member is read.
    const std::shared_ptr<bool> live = alive.lock();
    if (!live || !*live || !followBottom_) return;
    if (!scrollController_ || !scrollController_->attached()) return;
    if (scrollController_->max_extent() - scrollController_->offset() > 1)
      scrollController_->jump_to(scrollController_->max_extent());
  });
}

bool BottomAnchoredScrollState::onScroll(const ScrollNotification& n) {
  if (n.phase == ScrollNotification::Phase::update && n.user_drag)
    followBottom_ = follows_bottom(n.offset, n.max_extent);
  return false;
}

Element BottomAnchoredScrollView::build() const { return Element(kBottomAnchored, Value(), one_child(child)); }

}  // namespace zorva::ui::widgets
