// The session visual: the current session's picture as the session screens draw it — which image
// lies behind the screen (and the key it is cached under), the opaque colour that stands for it
// under the playback controls, and the border colour that belongs to it. Hand-made colours come
// from the image palette; a picture without them is measured once for its dominant colour.
// Loop thread only.
//
// A current-image map is {:current-image-asset-id :current-image-url :current-image-name}, any
// entry absent. A session visual is {:image-key :image-name :image-url :base-color
// :border-color}; colours are ints 0xAARRGGBB; :image-name, :image-url and :border-color are
// left out when absent.
//
// Invariants:
// (1) Each image key is prepared at most once and measured at most once for the life of the
//     process: a pending result is stored under its key before anything waits on it, and
//     finished and failed results alike stay stored.
// (2) A title with a hand-made colour entry, or an image without a URL (blank counts), is never
//     measured, so it never touches the network.
// (3) The last shown visual changes only when a finished preparation of the key being resolved
//     is shown.
// (4) Nothing here reports a failure: a failed preparation leaves its image on the fallback
//     visual.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/async_future.h"
#include "core/value.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/render_node.h"

namespace zorva::ui::views::session {

// The base colour wherever no colour is known.
inline constexpr std::uint32_t overlay_fallback_base_color = 0xFF111725;
// The square the picture is decoded at for its dominant colour.
inline constexpr int kOverlayMeasureSide = 48;

// "<asset id or no-asset>|<trimmed URL or none>|<title or empty>".
std::string session_image_key(const Value& current_image);

// The visual of the map computed at once, without touching the image.
Value fallback_session_visual(const Value& current_image);

// The preparation stored under the map's image key, started (on its fallback visual) when none is
// stored yet; the same key always gives the same future.
async::Future<Value> session_visual_future(const Value& current_image);

// Prepares a visual (reads :image-key, :image-url and :image-name): the hand-made colours of the
// title, else the fallback colour for a blank URL, else the picture's measured dominant colour.
// Fails when the measurement fails.
async::Future<Value> prepare_session_visual(Value visual);

// The dominant colour (an int 0xAARRGGBB) of the picture at `url`, opened through the backdrop's
// image source under `image_key` (so it shares the backdrop's download), decoded at 48 × 48 with
// its aspect ratio given up; the fallback colour for a picture without an opaque pixel. Fails when
// the picture does not arrive, cannot be decoded, or takes longer than 15 s.
async::Future<Value> extract_playback_overlay_color(std::string image_key, std::string url);

// The visual to show now for the map, given the preparation's future in its present state, with
// the palette's current colours: the finished preparation of this key, else (with a session
// current) the last shown visual of this key, else the fallback. Makes its title the active image
// title and applies the title's location frame.
Value resolved_session_visual(const Value& current_image, const Value& session_id, const async::Future<Value>& pending);

// The visual with its colours taken again from the palette where it has them.
Value with_live_palette(const Value& visual);

// Shows build(visual): asks for the map's preparation on every build, resolves the visual from its
// present state, and builds again once a preparation it is waiting for ends (value or failure).
using VisualBuild = std::function<Element(RenderNode& context, const Value& visual)>;
Element session_visual_builder(const Value& current_image, const Value& session_id, VisualBuild build);

}  // namespace zorva::ui::views::session
