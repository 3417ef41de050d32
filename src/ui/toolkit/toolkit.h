// The screen toolkit: what screens are drawn with. Include this for everything, or the one header
// you need. Loop thread only, throughout.
//
// A screen operation returns an Element (element.h): an immutable value with a kind, an optional
// key, a property map and children. A Surface (surface.h) mounts a root element into a tree of
// RenderNodes (render_node.h), updated in place when a rebuild hands it new elements, and draws
// frames on a 16 ms kit timer: tickers, builds of marked nodes, layout, painting of the damaged
// region into one backing image, post-frame callbacks. The Canvas (canvas.h) is the QWidget that
// shows a surface and feeds it presses and resizes.
//
// Where things are:
//   element.h        Element, ElementKind / NodeKind / FactoryKind, global keys, invoke, Boxed
//   render_node.h    RenderNode: the build context, reconciliation, layout/paint/hit-test hooks
//   stateful.h       State and StateKind: elements whose node keeps a state object
//   builders.h       composed kinds, builder, stateful_builder, layout_builder, theme_scope
//   box_layout.h     padding, align, sized/constrained boxes, offstage, opacity, translate,
//                    scale, fitted box
//   flex.h, stack.h  rows, columns, flexible children; stacks, positioned children, wraps
//   decoration.h     decorated boxes (fill, borders, radii, circle, shadows), blur
//   clip.h           rect, rounded, oval and path clips (anti-aliased)
//   controls.h       switch, slider, circular progress, icon and text buttons
//   custom_paint.h   painters of plain values with a repaint test
//   text.h, icon.h   plain text through QTextLayout; icon glyphs by name (fonts.h packs fonts)
//   ticker.h, animation_controller.h, curves.h, animated.h   frame-clock animation
//   watch.h          elements showing a cell's value
//   tap.h            tap regions (a press and release on the region)
//   ink.h            press areas with hover, highlight and splash ink
//   gestures.h       gesture detectors, hit behaviours, hover, the pointer router
//   keys.h           the keyboard: focus stops and their mark, Enter/Space, escape scopes
//   scroll.h         scroll views, their controllers and notifications
//   text_field.h     native text fields over their nodes, text controllers
//   popup_menu.h     native popup menus at a node
//   overlay.h        the overlay layer: bottom sheets, dialogs, tooltips
//   semantics.h      accessibility properties and the canvas's accessible tree
//   selectable_text.h  text the pointer selects, copied with Ctrl+C or the context menu
//   theme.h          the theme (dark defaults) and the media a context answers
//
// Writing an element of your own:
//   - a function of its properties → a ComposedKind (rebuilt only when its properties change);
//   - with state that outlives rebuilds → a State subclass and a StateKind;
//   - with layout, painting or hit testing of its own → a RenderNode subclass and a NodeKind,
//     overriding perform_layout / compute_dry_layout / paint / hit_test_self as needed.
// Callbacks in property maps are function values (core/fn.h), called through invoke().
#pragma once

#include "ui/toolkit/animated.h"
#include "ui/toolkit/animation_controller.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/clip.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/curves.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/popup_menu.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/selectable_text.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/surface.h"
#include "ui/toolkit/tap.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_field.h"
#include "ui/toolkit/theme.h"
#include "ui/toolkit/ticker.h"
#include "ui/toolkit/watch.h"
