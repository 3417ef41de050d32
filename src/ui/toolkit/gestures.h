// Pointer input over the render tree: gesture detectors (tap, double tap, tap outside, horizontal
// and vertical drags, hover), hit behaviours, hover builders, and the router that follows one
// pointer through press, move, release and wheel events. Loop thread only.
//
// A press hit-tests the surface. Among the input nodes on the hit path (innermost first), the
// innermost that takes taps gets the tap; the innermost that takes drags along an axis gets the
// drag once the pointer has moved beyond the slop along that axis, which also cancels the tap.
// A node that takes double taps holds its first tap until the platform's double-click interval
// (QStyleHints::mouseDoubleClickInterval, read at the release) has passed on a kit timer: only then
// is it reported as a single tap; a second tap inside the interval reports the double tap alone.
//
// Callbacks (function values in the detector's property map):
//   :on-tap, :on-double-tap, :on-tap-outside (a press anywhere outside the detector), :on-press
//   [position], :on-horizontal-drag-start / :on-vertical-drag-start [position],
//   …-drag-update [delta position], …-drag-end [], :on-hover-enter, :on-hover-exit.
// Positions are [x y] vectors in the detector's own coordinates. With :focusable, a detector that
// takes taps is a stop of the keyboard (keys.h) too, and Enter or Space taps it.
#pragma once

#include <QPointF>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/async_loop.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/render_node.h"

class QWidget;

namespace zorva::ui {

class Surface;

// How a detector takes part in hit tests:
//   :defer (default)  hit only where one of its children is hit;
//   :opaque           hit over its whole box, hiding what lies below;
//   :translucent      hit over its whole box, while the layers below are hit-tested too;
//   :absorb           hit over its whole box; its children are never hit (scrims);
//   :ignore           neither it nor its subtree is hit.
Element gesture_detector(Value props, Element child);

// Builds its child from whether the pointer is over it; a change of hover rebuilds this element
// alone.
using HoverBuildFn = std::function<Element(RenderNode& context, bool hovered)>;
Element hover_builder(HoverBuildFn build);

enum class Axis { horizontal, vertical };

// A node that takes pointer input. The router keeps a weak handle to it, so a node that leaves the
// tree mid-gesture is simply dropped.
//
// A click acts on what lay under the pointer when it was pressed, as it was drawn then: the taps
// of a press go to the nodes hit at the press that still take taps, with the element each had
// then, when the release lands where the node lay and the node is hit there, or has moved away
// from it and no layer drawn over it lies there (a layer that came over it takes the click); a
// node that came under the pointer since takes none. Where the window reports the frames it
// shows (frame_shown), a press under a still pointer on other nodes than the last frame shown had
// there is ignored: the user has not seen them yet.
class InputNode : public RenderNode {
 public:
  InputNode() : handle_(std::make_shared<InputNode*>(this)) {}
  ~InputNode() override { *handle_ = nullptr; }
  std::weak_ptr<InputNode*> handle() const { return handle_; }

  virtual bool takes_tap() const { return false; }
  virtual bool takes_double_tap() const { return false; }
  virtual bool takes_drag(Axis) const { return false; }
  virtual bool takes_hover() const { return false; }
  virtual bool takes_tap_outside() const { return false; }
  virtual void on_press(QPointF /*local*/) {}
  // A tap, with the node's element as it was when the press began: what the user saw and pressed,
  // whatever a rebuild during the click put in its place since.
  virtual void on_tap(const Element& /*as_pressed*/) {}
  // The press that would have tapped this node moved beyond the slop: no tap follows.
  virtual void on_tap_cancel() {}
  virtual void on_double_tap() {}
  virtual void on_tap_outside() {}
  virtual void on_drag_start(Axis, QPointF /*local*/) {}
  virtual void on_drag_update(Axis, double /*delta*/, QPointF /*local*/) {}
  virtual void on_drag_end(Axis) {}
  virtual void on_hover(bool /*inside*/) {}
  // The press that hit this node ended (after any tap or drag it made).
  virtual void on_release() {}
  // A wheel step over the node, in pixels along each axis. Returns whether it moved anything.
  virtual bool on_wheel(QPointF /*pixels*/) { return false; }

  // The keyboard (keys.h): whether Tab stops here now, the native widget that then takes Qt's
  // focus (a text field's), and what Enter or Space does on a stop without one.
  virtual bool takes_focus() const { return false; }
  virtual QWidget* focus_widget() const { return nullptr; }
  // The router gave the focus to a stop with a focus widget: the widget takes Qt's.
  virtual void on_focus() {}
  virtual void on_activate() {}
  // Whether no input reaches the node's subtree (a detector that ignores or absorbs it).
  virtual bool shields_subtree() const { return false; }

  QPointF to_local(QPointF window_point) const { return window_transform().inverted().map(window_point); }

 private:
  std::shared_ptr<InputNode*> handle_;
};

// Follows the mouse pointer over a surface. The canvas owns one; tests may drive one directly.
class PointerRouter {
 public:
  // Movement (logical pixels) beyond which a press is no longer a tap and a drag may start.
  static constexpr double kSlop = 8;
  // Pixels one wheel notch (120 eighths of a degree) scrolls.
  static constexpr double kWheelStep = 48;

  explicit PointerRouter(Surface& surface) : surface_(surface) {}

  void press(QPointF window_point);
  void move(QPointF window_point, bool button_down);
  void release(QPointF window_point);
  // The pointer left the window: hover ends.
  void leave();
  // After a frame: the hover follows the tree as it now lies under a still pointer (a control
  // that appeared there is entered, one that went is left).
  void after_frame();
  // The window now shows the last frame drawn.
  void frame_shown();
  // Whether the nodes under a still pointer at `window_point` are others than the last frame shown
  // had there (a press there is then ignored).
  bool changed_unseen(QPointF window_point) const;
  // A wheel turn: `angle` in eighths of a degree (QWheelEvent::angleDelta), `pixels` when the
  // device gives them. The innermost view under the pointer that can still move takes it.
  bool wheel(QPointF window_point, QPointF angle, QPointF pixels = {});

 private:
  using Handle = std::weak_ptr<InputNode*>;
  static InputNode* live(const Handle& h);
  std::vector<InputNode*> input_path(QPointF window_point) const;
  void update_hover(QPointF window_point);
  // A node a press hit, as it was then.
  struct Pressed {
    Handle node;
    Element as_pressed;
    QRectF window_rect;
  };
  void finish_tap(InputNode* node, const Element& as_pressed);
  void flush_pending_tap();

  Surface& surface_;
  bool down_ = false;
  QPointF press_point_;
  QPointF last_point_;
  std::vector<Pressed> taps_;
  std::vector<Handle> pressed_;
  Handle drag_candidate_[2];
  Handle dragging_;
  Axis drag_axis_ = Axis::vertical;
  // A first tap waiting to learn whether a second one follows.
  Handle pending_;
  Element pending_as_;
  async::Timer pending_timer_;
  std::vector<Handle> hovered_;
  std::optional<QPointF> hover_point_;  // where the pointer rests in the window, while it is in it
  // What lay under the resting pointer when the last frame was shown, while it has not moved.
  std::optional<QPointF> shown_point_;
  std::vector<Handle> shown_under_;
};

}  // namespace zorva::ui
