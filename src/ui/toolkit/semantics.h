// Accessibility: what an element means to assistive technology, as element properties, exposed
// through one QAccessibleInterface per semantics node on the canvas (AT-SPI on Linux). Loop
// thread only.
//
// Properties of semantics(): :label (the accessible name), :role (:button, :text, :image or
// :group, the default), :live (a change of label is announced), :hidden (the subtree is left out
// of the accessible tree), :enabled (default true), :selected, :on-tap (the press action) and
// :tooltip (the description).
#pragma once

#include <QString>

#include "core/slot.h"
#include "ui/toolkit/element.h"

class QAccessibleEvent;
class QAccessibleInterface;
class QObject;

namespace zorva::ui {

Element semantics(Value props, Element child);

// Where accessibility updates go: QAccessible::updateAccessibility (which drops them while no
// assistive technology listens), or a test's recorder.
Slot<void (*)(QAccessibleEvent*)>& accessibility_update_slot();

// The factory the canvas's accessible interface comes from; installed once by the first canvas.
QAccessibleInterface* canvas_accessible_factory(const QString& key, QObject* object);

}  // namespace zorva::ui
