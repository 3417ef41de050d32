// The picture element: an image decoded off the loop at the size it is drawn (image_loader.h),
// fitted into its box (cover, contain, fill), aligned, drawn with medium (smooth) filtering. While
// a new path or size decodes, the last picture stays; an animated picture advances on the frame
// clock by its own frame delays and stops when its element leaves the tree. A picture that fails
// draws nothing. Loop thread only.
//
// Options: {:width w :height h :fit :cover|:contain|:fill (default :contain)
//           :alignment [x y] (-1..1, default centre) :filter :medium (default) or :none
//           :revision "…" (a new one decodes the path again: its contents were replaced)
//           :saturation s (0 grey .. 1 unchanged, the default; filtered once per decoded frame)
//           :decode :now (decoded on the loop when first drawn, so the first frame shows it: for a
//                         small picture only)
//           :on-error f (called with no arguments, once per path, size and revision, when the
//                        decode that drawing started fails)}
// Without a width or height the box takes the most its constraints allow (0 when unbounded).
#pragma once

#include <string>

#include "ui/toolkit/element.h"

namespace zorva::ui::paint {

Element image(std::string path, Value options = Value());

}  // namespace zorva::ui::paint
