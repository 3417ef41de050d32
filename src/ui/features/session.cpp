/*
 * Builds the transport row (previous, play or pause, next) with two lines of credits beneath it.
 * desktop_playback_controls watches seven values, syncs the style and frame fill, lays the song
 * credits over the playback state, and reduces the transition flag and loading action to one
 * boolean before calling controls. Presses only start transactions; what the row shows changes
 * when a watched value does.
 */
#include "ui/features/session.h"

#include <utility>

#include "app/action/transactions_playback.h"
#include "app/state/queries.h"
#include "app/state/queries_playback.h"
#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "ui/basics/general.h"
#include "ui/components/general_tabs.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/visual_style.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/watch.h"
#include "ui/widgets/playback_transition_loader.h"

namespace zorva::ui::features::session {
namespace {

using namespace literals;
namespace queries = app::state::queries;
namespace tx = app::state::transactions;
namespace visual_style = app::styles::visual_style;
namespace themes = app::styles::themes;
namespace general = components::general;
using options::exactly;

// Strings pass through unchanged and other values get their display label. The callers test for
// truthy first and supply their own fallback, so nil does not get this far.
std::string text_of(const Value& v) {
  return v.is_string() ? std::string(v.as_string()) : visual_style::display_label(v);
}

// Starts the transaction and lets it run; its result is not read here.
Value press(const char* name, async::Task<Value> (*transaction)()) {
  // `transaction` is a plain function pointer copied into the callback, so nothing from this call
  // has to outlive it.
  return action_fn(name, [transaction] { (void)transaction(); });
}

Element controls(const Value& authority, const Value& playback_state, const Value& paused, bool transitioning) {
  // A nil `paused` counts as playing. The icon names what a press would do, so playing shows
  // "pause".
  const bool playing = !paused.truthy();
  Value play = Value::map({{"icon"_kw, Value(playing ? "pause" : "play_arrow")},
                           {"size"_kw, kTransportPlaySize},
                           {"icon-size"_kw, kTransportPlayIconSize}});
  // During a transition the play button is built without a callback. Previous and next keep
  // theirs; the loader around the row learns of the transition through `active`.
  if (!transitioning) play = play.assoc("on-press"_kw, press("transport-play-pause", &tx::toggle_session_playback));
  Element row_of_buttons =
      row({general::playback_circle_button(Value::map(
               {{"icon"_kw, "skip_previous"}, {"on-press"_kw, press("transport-previous", &tx::seek_previous_song)}})),
           sized_box(kTransportGap, std::nullopt), general::playback_circle_button(play),
           sized_box(kTransportGap, std::nullopt),
           general::playback_circle_button(
               Value::map({{"icon"_kw, "skip_next"}, {"on-press"_kw, press("transport-next", &tx::seek_next_song)}}))},
          Value::map({{"main-size"_kw, "min"_kw}, {"main-align"_kw, "center"_kw}}));
  // The row is built once outside the callback and copied in, so the same buttons are used
  // whatever colour the callback is given.
  Element loader =
      visual_style::with_transition_color(visual_style::control_accent(), [row_of_buttons, transitioning](QColor c) {
        // The centre size and gap are the constants the row was built with, so a change to them
        // reaches both. The side buttons are given no size above, so nothing here ties
        // kTransportSideSize to them.
        return Element(widgets::PlaybackTransitionLoader{.child = row_of_buttons,
                                                         .active = transitioning,
                                                         .color = c,
                                                         .centerSize = kTransportPlaySize,
                                                         .sideSize = kTransportSideSize,
                                                         .gap = kTransportGap,
                                                         .strokeWidth = 2.8,
                                                         .periodMs = 1800});
      });
  // A press the blocked row refuses is answered in words where it was pressed.
  loader =
      tooltip(transitioning ? kTransportBusyMessage : "",
              gesture_detector(Value::map({{"behavior"_kw, transitioning ? "opaque"_kw : Value()}}), std::move(loader)),
              kTransportBusyMessageTime);
  // One shape in every state (style, raised or not, shown or hidden): a change keeps the nodes
  // that hold the buttons' keys.
  loader = padding(visual_style::is_fancy() ? Insets{10, 10, 10, 12} : Insets{0, 0, 0, 0}, std::move(loader));
  // Only an exact false lowers the row; a missing :raised? counts as raised. The offset is
  // negative because y grows downwards.
  const bool raised = !exactly(authority.get("raised?"_kw), false);
  loader = translate(QPointF(0, raised ? -kTransportLift : 0), std::move(loader));
  // Again only an exact false counts: an authority without :can-control? shows the row.
  const bool hidden = exactly(authority.get("can-control?"_kw), false);
  // Hiding sets opacity to 0 and the gesture behaviour to "ignore" instead of leaving the row out,
  // which keeps the tree's shape.
  Element wrapped = gesture_detector(Value::map({{"behavior"_kw, hidden ? "ignore"_kw : Value()}}),
                                     opacity(hidden ? 0 : 1, std::move(loader)));

  const Value one_line = Value::map({{"max-lines"_kw, 1}});
  Element credits = column(
      {basics::general::outlined_label(
           Value(track_line(playback_state)),
           Value::map({{"color"_kw, static_cast<std::int64_t>(0xFFFFFFFF)}, {"size"_kw, 11}, {"weight"_kw, 600}}),
           one_line),
       basics::general::outlined_label(
           Value(art_line(playback_state)),
           Value::map({{"color"_kw, app::styles::color_int(themes::text_secondary)}, {"size"_kw, 10}}), one_line)},
      Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "center"_kw}}));
  // The credits stay outside the lift, the opacity and the gesture wrapper, so they remain visible
  // to someone who cannot control playback.
  return column({std::move(wrapped), sized_box(std::nullopt, 2), std::move(credits)},
                Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "center"_kw}}));
}

}  // namespace

// The placeholder appears only when both parts are missing. With one present, the other gets its
// own fallback: no name and artist "Ana" gives "Unknown Track | Ana".
std::string track_line(const Value& playback_state) {
  const Value name = playback_state.get("current-song-name"_kw);
  const Value artist = playback_state.get("current-song-artist"_kw);
  if (!name.truthy() && !artist.truthy()) return "<song title> | <artist>";
  return (name.truthy() ? text_of(name) : "Unknown Track") + " | " +
         (artist.truthy() ? text_of(artist) : "Unknown Artist");
}

// Without an artist the line reads "Art: <artist name>", so it is never empty and the column keeps
// both its lines.
std::string art_line(const Value& playback_state) {
  const Value artist = playback_state.get("current-image-artist"_kw);
  return "Art: " + (artist.truthy() ? text_of(artist) : std::string("<artist name>"));
}

// Either signal is enough, so the row counts as transitioning until the flag is off and the
// loading action is not a transition one.
bool is_playback_transitioning(const Value& transitioning, const Value& loading_action) {
  return transitioning.truthy() || queries::is_playback_transition_loading_action(loading_action);
}

Element desktop_playback_controls(const Value& authority) {
  // The callback reads these by position: style 0, playback state 1, paused 2, transition flag 3,
  // loading action 4, frame fill 5, credits 6. Inserting an entry shifts every index after it.
  return watch_levels({[] {
                         return queries::subscribe_to_ui_value("ui/visual-style"_kw, "fancy"_kw,
                                                               "desktop-playback-controls-visual-style"_kw);
                       },
                       [] { return queries::subscribe_to_session_playback_state(); },
                       [] { return queries::is_subscribe_to_effective_session_paused(); },
                       [] {
                         return queries::subscribe_to_ui_value("ui/playback-transitioning?"_kw, false,
                                                               "desktop-playback-controls-transition"_kw);
                       },
                       [] {
                         return queries::subscribe_to_ui_value("ui/loading-action"_kw, Value(),
                                                               "desktop-playback-controls-loading"_kw);
                       },
                       [] {
                         return queries::subscribe_to_ui_value("ui/frame-fill"_kw, "glass"_kw,
                                                               "desktop-playback-controls-frame-fill"_kw);
                       },
                       [] { return queries::subscribe_to_song_credits(); }},
                      [authority](RenderNode&, const std::vector<Value>& v) {
                        // Both syncs come before controls, which asks for the accent colour and
                        // the fancy style without being passed either value.
                        visual_style::sync(v[0]);
                        visual_style::sync_frame_fill(v[5]);
                        // The credits name the song heard, which a hand-off may not have left yet.
                        return controls(authority, merge(v[1], v[6]), v[2], is_playback_transitioning(v[3], v[4]));
                      });
}

}  // namespace zorva::ui::features::session
