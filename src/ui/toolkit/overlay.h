// The overlay layer: entries drawn above a page — bottom sheets, dialogs and tooltips. Modal
// entries complete a Future when they close, never through a nested event loop. Loop thread only.
//
//   ui::overlay_host(page)                         // once, around a window's page
//   auto f = ui::show_bottom_sheet(context, [](ui::RenderNode&) { return content; });
//   f.then([](const Value& result) { ... });        // nil: dismissed
//
// A bottom sheet rises on the frame clock over a dimmed backdrop and closes without a result on a
// backdrop tap, a downward drag beyond a quarter of its height, or Escape (the canvas's key); its
// content closes it with a result through close_overlay(). Its width limit, largest share of the
// window's height, backdrop colour and rise time are the theme's (Theme::sheet).
#pragma once

#include <QColor>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/async_future.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/element.h"

namespace zorva::ui {

class RenderNode;
class Surface;

// Hosts the overlay entries above `page`.
Element overlay_host(Element page);

// A sheet's departures from the theme: a fill of its own, and no width limit (it spans the window).
struct SheetOptions {
  std::optional<QColor> fill;
  bool full_width = false;
};

// Shows a modal bottom sheet built by `content` in the overlay around `context`. Completes with the
// result it is closed with (nil when dismissed). A context with no overlay host completes at once
// with nil.
async::Future<Value> show_bottom_sheet(RenderNode& context, BuildFn content, SheetOptions options = {});

struct DialogAction {
  std::string label;
  Value result;
};
// Shows a modal dialog with a title, a text and a button per action; a button closes it with its
// action's result, a backdrop tap or Escape with nil.
async::Future<Value> show_dialog(RenderNode& context, std::string title, std::string text,
                                 std::vector<DialogAction> actions);

// Closes the modal entry `context` is in, with `result`. Returns false when it is in none.
bool close_overlay(RenderNode& context, Value result = Value());

// Escape: closes the topmost modal entry of `surface` without a result. Returns whether one closed.
bool dismiss_top_overlay(Surface& surface);

// The part of the window painted over `node` by later layers of the stacks it is in (the overlay
// entries above the one it is in, a card stacked over it); native widgets hide under it.
QRegion covered_region(const RenderNode& node);

// Where a tip of size `tip` goes beside `anchor` in a layer of size `bounds`: `gap` below the
// anchor, from its left edge; moved left where it would cross the right edge, and above the
// anchor where it would cross the bottom; never nearer an edge than `margin` where it fits.
QPointF place_tip(const QRectF& anchor, QSizeF tip, QSizeF bounds, double gap, double margin);

// Shows `text` in a tooltip near `child` (placed by place_tip() inside the window): on hover after the theme's delay,
// and for `tap_duration` after a tap when it is given (zero: taps show nothing).
Element tooltip(std::string text, Element child, async::Duration tap_duration = async::Duration::zero());

}  // namespace zorva::ui
