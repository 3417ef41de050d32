// ImageCrossfade: shows the current picture and, when its image key changes, fades from the
// picture on screen to the new one over its duration and curve. Each picture sits under the
// identity of its own key, so the outgoing one keeps its loaded state while it fades and the
// incoming one is a fresh element that starts loading at once. Loop thread only.
//
// Options: {:image-key "…" :duration-ms n (default 3000) :curve (see animated.h; default linear)}
//
// Invariants:
// (1) At rest (after creation and after each fade) the progress is 1 and there is no outgoing
//     picture: the first picture shows at once, at full opacity.
// (2) The same key with a new child swaps the child in place, without a fade.
// (3) A new key makes the child on screen the outgoing picture and fades from 0; a zero duration
//     drops the outgoing picture at once.
// (4) Once the eased progress reaches 1 the outgoing picture is dropped for good.
#pragma once

#include <chrono>

#include "ui/toolkit/element.h"

namespace zorva::ui::widgets {

inline constexpr std::chrono::milliseconds kImageCrossfadeDuration{3000};

Element image_crossfade(Value options, Element child);

}  // namespace zorva::ui::widgets
