// The keyboard over the render tree: Tab and Shift+Tab move the focus through the stops in
// reading order, the focused stop shows a mark, Enter or Space presses it, and Escape calls the
// topmost escape scope. The canvas owns one router and hands it those keys (a text field passes
// Tab and Escape on to the canvas); tests may drive one directly. Loop thread only.
//
// Stops are the input nodes that take the focus now: press areas and tap regions with a handler,
// switches with one, and text fields on a canvas. Their order is the tree's (depth first, the order
// a screen lays its controls out in); offstage subtrees, subtrees no input reaches (a detector that
// ignores or absorbs) and empty boxes have none. While a modal escape scope is in the tree, only
// the stops inside the last one count: an open sheet or popup keeps the keys to itself.
//
// Escape goes to the escape scope that comes last in the tree (the one drawn on top: an overlay
// entry, a popup above its page, an editor inside a view); it calls that scope's handler, and does
// nothing when the handler is nil.
#pragma once

#include <QRectF>
#include <cstddef>
#include <memory>
#include <vector>

#include "ui/toolkit/element.h"

class QPainterPath;

namespace zorva::ui {

class InputNode;
class RenderNode;
class Surface;
struct PaintContext;
struct Theme;

// Escape calls `on_escape` (a function value of no arguments; nil: nothing) while this is the
// last escape scope in the tree. `modal`: the stops outside it are left out meanwhile.
Element escape_scope(Value on_escape, Element child, bool modal = false);

class KeyRouter {
 public:
  explicit KeyRouter(Surface& surface);
  ~KeyRouter();
  KeyRouter(const KeyRouter&) = delete;
  KeyRouter& operator=(const KeyRouter&) = delete;

  // The router of `surface`, or nullptr.
  static KeyRouter* of(const Surface& surface);

  // The stops, in order.
  std::vector<InputNode*> stops() const;
  // The stop the focus is on (a field whose widget took it included), or nullptr.
  InputNode* focused() const;
  // Tab (forward) or Shift+Tab: the stop after (before) the focused one, or after (before) where
  // it was when it has left the tree; round from the end to the start. Returns whether a stop
  // took the focus.
  bool move_focus(bool forward);
  // Gives `node` the focus: a field's widget takes Qt's, any other stop the mark (and the canvas
  // Qt's). A stop scrolled out of view is scrolled into it.
  void focus(InputNode& node);
  // Enter or Space: presses the focused stop. Returns whether one took it.
  bool activate();
  // Escape: calls the handler of the topmost escape scope. Returns whether there was one.
  bool escape();
  // The pointer pressed: the mark goes (the next Tab goes on from where it was).
  void drop_mark();
  // A field's widget took Qt's focus by other means (the pointer, :autofocus).
  void note_native_focus(InputNode& field);
  // Whether `node` shows the focus mark.
  bool marks(const InputNode& node) const;
  // After a frame: a marked stop that a rebuild replaced by another in the same place (a tile
  // whose look changed as it was pressed) hands the mark to it.
  void after_frame();

 private:
  void set_focused(InputNode* node);

  Surface& surface_;
  std::weak_ptr<InputNode*> focused_;  // the stop the focus was last given to
  bool shown_ = false;                 // and it still has it (no pointer press since)
  // Where the focused stop was in the tree (child indices from the root), for a Tab after it left.
  std::vector<std::size_t> where_;
  QRectF where_rect_;  // and its window rectangle
  // The stop focused before Tab went into a modal scope, and that scope: once the scope is gone,
  // Tab goes on from the stop that opened it.
  std::vector<std::size_t> opener_;
  std::weak_ptr<const void> modal_;
};

// Draws the focus mark just inside `shape` (local coordinates): for a stop's paint().
void paint_focus_mark(PaintContext& ctx, const Theme& theme, const QPainterPath& shape);

}  // namespace zorva::ui
