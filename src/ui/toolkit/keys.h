// The keyboard over the render tree: Tab and Shift+Tab move the focus through the stops in
// reading order, the focused stop shows a mark, Enter or Space presses it, the arrow keys move
// inside a focus group, and Escape calls the topmost escape scope. The canvas owns one router and
// hands it those keys (a text field passes Tab and Escape on to the canvas); tests may drive one
// directly. Loop thread only.
//
// Stops are the input nodes that take the focus now: press areas and tap regions with a handler,
// switches with one, and text fields on a canvas. Their order is the tree's (depth first, the order
// a screen lays its controls out in); offstage subtrees, subtrees no input reaches (a detector that
// ignores or absorbs) and empty boxes have none. While a modal escape scope is in the tree, only
// the stops inside the last one count: an open sheet or popup keeps the keys to itself. The stops
// of a focus group (a tab bar, a card grid, a chip row) are one stop of that order.
//
// The focus stays with what the user acted on:
// (1) A pointer press on a stop moves the focus there, unmarked: the next Tab goes on from it.
// (2) A focused stop that a rebuild replaces hands the focus to its successor: the node with the
//     same path of keys and positions, else the one under the same keyed item (a list item that
//     moved as its list re-sorted), else the stop now in its place. A stop that leaves without
//     one hands the focus to the stop that came next in the order (else the one before it).
// (3) An escape scope that appears (a popup, sheet or editor) remembers the stop the focus was on
//     when it opened; when it closes with the focus inside, that stop, or its successor once it
//     is built again (within kReturnWindow), takes the focus back, marked as it was.
//
// Escape goes to the escape scope that comes last in the tree (the one drawn on top: an overlay
// entry, a popup above its page, an editor inside a view); it calls that scope's handler, and does
// nothing when the handler is nil.
#pragma once

#include <QPointF>
#include <QRectF>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "core/async_loop.h"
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

// The stops in `child` are one stop of the Tab order. Tab enters at the stop last focused in it,
// else at the selected one (it or a node above it has :selected), else at its first; Left and
// Right move to the stop beside the focused one (else the one before or after it), Up and Down to
// the nearest one above or below.
Element focus_group(Element child);

class KeyRouter {
 public:
  // How long a closed scope's opener may take to be built again and take the focus back.
  static constexpr async::Duration kReturnWindow = std::chrono::seconds(2);
  enum class Arrow { left, right, up, down };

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
  // An arrow key: moves the focus inside the focus group of the focused stop. Returns whether the
  // focus is in a group.
  bool move_in_group(Arrow arrow);
  // Escape: calls the handler of the topmost escape scope. Returns whether there was one.
  bool escape();
  // The pointer pressed at `window_point`: the mark goes, and the stop pressed (if any) takes the
  // focus, unmarked, so the next Tab goes on from it (else from where the focus was).
  void pointer_pressed(QPointF window_point);
  // A field's widget took Qt's focus by other means (the pointer, :autofocus).
  void note_native_focus(InputNode& field);
  // Whether `node` shows the focus mark.
  bool marks(const InputNode& node) const;
  // After a frame: invariants (2) and (3).
  void after_frame();
  // An escape scope was mounted (its node calls this).
  void scope_mounted(RenderNode& scope);

  // Where a stop is, to find it, or its successor, after a rebuild.
  struct Step {
    const void* kind;
    Value key;  // nil: matched by `index`
    std::size_t index;
    friend bool operator==(const Step&, const Step&) = default;
  };
  struct Identity {
    std::vector<Step> steps;  // from the root down
    QRectF rect;              // in the window
    bool shown = false;       // the stop showed the mark
    std::weak_ptr<InputNode*> node;
  };

 private:
  // `shown`: with the mark. Moves Qt's focus only through focus().
  void set_focused(InputNode* node, bool shown);
  // The stop that succeeds `id` among the input nodes now in the tree, or nullptr.
  InputNode* successor(const Identity& id) const;
  void take_back(InputNode& node, bool shown);

  Surface& surface_;
  std::weak_ptr<InputNode*> focused_;  // the stop the focus was last given to
  bool shown_ = false;                 // and it shows the mark (no pointer press since)
  // Where the focused stop was in the tree (child indices from the root), for a Tab after it left.
  std::vector<std::size_t> where_;
  Identity identity_;  // of the focused stop, as of the last frame it was in the tree
  bool lost_ = false;  // it left, and no successor took the focus
  // The escape scopes the focused stop lies in (innermost last), as of the last frame.
  std::vector<std::weak_ptr<const void>> inside_;
  // The stops before and after the focused one in the order, when it was focused.
  std::weak_ptr<InputNode*> before_, after_;
  std::vector<Identity> recent_;  // the last stops focused, the newest last
  // Escape scopes mounted since the last frame, and the open ones with the stop that opened each.
  std::vector<std::weak_ptr<const void>> mounted_scopes_;
  struct Opened {
    std::weak_ptr<const void> scope;
    Identity opener;
  };
  std::vector<Opened> opened_;
  // A closed scope's opener waiting to be built again, until `returning_until_`.
  std::optional<Identity> returning_;
  async::TimePoint returning_until_{};
};

// Draws the focus mark just inside `shape` (local coordinates): for a stop's paint(). The mark is
// a light ring between two dark ones, so some of it stands out on any colour it is drawn over.
void paint_focus_mark(PaintContext& ctx, const Theme& theme, const QPainterPath& shape);
// The mark just inside `node`'s box with corners of `radius`, while it shows on `node`.
void paint_box_focus_mark(PaintContext& ctx, InputNode& node, double radius);

}  // namespace zorva::ui
