// A vertical scroll view that stays pinned to its bottom while its content grows, like a log:
// while following, every build jumps to the end after the frame is drawn. Only moves the user
// drives (drags, the wheel, the scroll bar) change whether it follows: scrolling up lets go, and
// coming back within 1 unit of the bottom pins it again. Moves by the program and ends of flings
// leave it alone. Loop thread only.
#pragma once

#include <memory>

#include "ui/toolkit/element.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/stateful.h"

namespace zorva::ui::widgets {

class BottomAnchoredScrollView {
 public:
  Element child{};

  Element build() const;
  operator Element() const { return build(); }  // NOLINT: a view stands wherever an element does
};

// Whether a user-driven move that ended at `offset` leaves the view following its bottom.
bool follows_bottom(double offset, double max_extent);

// The view's state: its controller and whether it follows the bottom.
class BottomAnchoredScrollState final : public State {
 public:
  bool followBottom() const { return followBottom_; }
  const ScrollControllerPtr& scrollController() const { return scrollController_; }
  // Schedules one jump to the bottom after the next frame is drawn. The jump does nothing once
  // the state is gone, once it no longer follows, or while the view is not laid out; otherwise it
  // moves (without animation) to the end when that lies more than 1 unit further.
  void jumpToBottom();
  // Hears a notification of the view: only an update the user drives changes whether it follows.
  // Always lets the notification go on upwards.
  bool onScroll(const ScrollNotification& n);

 protected:
  void init() override { alive_ = std::make_shared<bool>(true); }
  void dispose() override;
  Element build() override;

 private:
  ScrollControllerPtr scrollController_ = make_scroll_controller();
  bool followBottom_ = true;
  std::shared_ptr<bool> alive_;
};

}  // namespace zorva::ui::widgets
