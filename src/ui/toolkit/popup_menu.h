// Popup menus: a native QMenu shown at a node's position with QMenu::popup (never a nested event
// loop). The entries are built when the menu opens; a chosen entry's callback runs once, as a loop
// callback after the menu's signal returns; a dismissed menu reports nothing. Loop thread only.
#pragma once

#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "core/value.h"
#include "ui/toolkit/element.h"

class QMenu;

namespace zorva::ui {

class RenderNode;

struct MenuEntry {
  std::string label;  // shown as plain text
  Value on_select;    // a function value called with no arguments
  bool enabled = true;
};
using MenuEntriesFn = std::function<std::vector<MenuEntry>()>;

// Opens a menu of `entries()` at the bottom left of `anchor` on the canvas showing it. Returns the
// menu (it deletes itself once closed), or nullptr when the node is on no canvas.
QMenu* open_popup_menu(const RenderNode& anchor, const MenuEntriesFn& entries);

// A tap on `child` opens the menu of `entries` under it.
Element popup_menu_button(MenuEntriesFn entries, Element child);

}  // namespace zorva::ui
