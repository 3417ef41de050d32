// The phone's session screen: the 27 live values it watches before anything is laid out, and the
// layout they feed (mobile_session_layout.h). The root screen shows it only on a phone layout,
// which this desktop build never takes; it is mounted directly at a phone's size instead. Loop
// thread only.
//
// The watches form one chain, outermost first, in the order of MobileValues' fields; each
// subscribes when first shown, under the view's subscription scope, and keeps its subscription
// while the view stays, so a change of one value rebuilds the watches after it and the layout
// without subscribing again. The exceptions: the location frames and style override follow the
// pair (signed-in user, host) and subscribe anew when either changes; the user's stored visual
// style follows the signed-in user. The last watch builds the layout inside a stateful builder,
// whose rebuild function lets the layout's own panel toggles rebuild the layout alone.
#pragma once

#include <functional>

#include "core/value.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::session {

// The watched values, in watch order. A value the store does not hold is nil unless its read has
// a default (given here).
struct MobileValues {
  Value visual_style;             // :ui/visual-style, default :fancy
  Value authenticated;            // the signed-in flag; not read by the layout, but a change rebuilds it
  Value catalog_moods;            // the catalog's mood names, sorted, or the default moods
  Value catalog_locations;        // the catalog's location names, sorted, or the default locations
  Value active_scenes;            // names of the active scenes, default []
  Value session_id;               // the current session's id
  Value session_image;            // {:current-image-url :current-image-name :current-image-asset-id}
  Value playback_state;           // the session-playback state map (the cinematic credits)
  Value cinematic_mode;           // :ui/cinematic-mode?, default false
  Value pending_changes_shown;    // unconfirmed proposed context changes exist
  Value selected_mood;            // chosen on this device, default "Casual"
  Value selected_location;        // chosen on this device, default "Unspecified"
  Value selected_scene_name;      // chosen on this device, default "No Scene"
  Value session_mood;             // the session context's; wins over selected_mood
  Value session_location;         // the session context's; wins over selected_location
  Value session_scene;            // the session context's displayed scene name; wins over selected_scene_name
  Value user_id;                  // :ui/current-user-id, the signed-in user
  Value host_user_id;             // the current session host's user id
  Value location_frames;          // stored frames of the host when present, else of the user
  Value location_style_override;  // stored style override of the same user
  Value user_visual_style;        // the signed-in user's stored visual style
  Value frame_border_color;       // :ui/frame-border-color; not read by the layout, but a change rebuilds it
  Value scene_moods;              // moods of the selected scene, default []
  Value scene_locations;          // locations of the selected scene, default []
  Value asr_lifecycle;            // the speech-run snapshot (the provider indicator)
  Value playback_transitioning;   // :ui/playback-transitioning?, default false
  Value loading_action;           // :ui/loading-action
};

// :ui.views.session/mobile-session-view, the scope the watches subscribe under.
const Value& mobile_session_view_scope();

using MobileLayout = std::function<Element(const Value& authority, RenderNode& context, const RebuildFn& rebuild,
                                           const MobileValues& values)>;

// The screen for the current user's authority map.
Element mobile_session_view(const Value& authority);
// The same chain over another layout (tests watch what reaches it).
Element mobile_session_view_with(const Value& authority, MobileLayout layout);

}  // namespace zorva::ui::views::session
