// The frame of each location: the frames a user remembers per location (device preferences, the
// user's record and the backend, kept in step), the one style override that stands for every
// location, and installing the frame of the session's location into the frame UI values. Loop
// thread only.
//
// Whose frames: applying uses the session host's frames and override; remembering, the override
// switch and the reset read and write the signed-in user's.
//
// (1) An install changes only the frame UI values and the painter's fill cell, never the device
//     preferences or a record.
// (2) Installs that a screen asks for while it builds run after the next drawn frame, and only
//     while the applied frame scope still equals the scope they were scheduled for; a scope is
//     [tag, location name, frames source] or [tag, :location-style-override, override text], so
//     an install happens once per change of location, frames text or override text (and once
//     more after the scope has been emptied by the override switch or a reset).
// (3) A stored frame replaces the location's built-in values key by key; its fill counts only
//     when it was chosen explicitly (:fill-set? true).
// (4) The process cells (applied scope, active override text, users whose frames were published
//     or offered) live as long as the process.
#pragma once

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::state::transactions {

// The frame the UI values describe now: {:border :outer :fill :inset :inner :opacity
// :outer-line? :step :gap}, defaults for absent values; no :fill-set?.
Value current_location_frame();
// The UI values a frame sets: only for its keys with a non-nil value.
Value frame_ui(const Value& frame);

// The user's :user/location-frames and :user/location-style-override texts; nil without a user
// entity or a value.
Value location_frames_raw(const Value& user_id);
Value location_style_override_raw(const Value& user_id);
// The parsed record value when there is one, else the frames remembered on this device.
async::Task<Value> known_location_frames(Value user_id);
// The device's remembered frames of the built-in locations (in the table's order) that read as
// maps, by location name.
async::Task<Value> local_location_frames(Value user_id);

// Remembers the current frame for the session's location (device, record, backend), or updates
// the override when the user has one on. An explicitly chosen fill is kept for the location until
// a new fill is chosen. Nothing without a signed-in user or a session location.
async::Task<void> remember_location_frame(bool fill_chosen);

// The commit operations of the frame controls: the UI value(s), the device preference(s), then
// remember_location_frame.
async::Task<Value> persist_frame_metric(Value attr, Value number);  // completes with the double
async::Task<Value> persist_frame_fill(Value fill);                  // with the normalized fill
async::Task<Value> persist_frame_outer_line(Value on);              // with the boolean stored
// With the palette keyword; with nil (and nothing written or remembered) for another colour.
async::Task<Value> persist_frame_border_color(Value color);

// The normalized frames as EDN text into the user's record and to the backend.
async::Task<void> publish_location_frames(Value user_id, Value frames);
// Switches the signed-in user's override on (the current frame, fill chosen) or off ("{}"):
// record and backend. Without a signed-in user nothing is written. Completes with `on`.
async::Task<Value> persist_location_style_override(Value on);
// Forgets the session location's frame (device, record, backend) and installs its built-in
// frame with the default glass opacity; with the override on, switches it off and applies the
// user's stored frame instead.
async::Task<void> reset_current_location_frame();

// The frame to install for the location: see (3).
Value location_frame_with_override(const Value& location_name, const Value& frame);
// Writes the frame's UI values in one transaction (and the painter's fill when it sets one);
// without :opacity in `frame` the opacity returns to 18.0 when reset_opacity, else stays.
// Returns true, or nil when there was nothing to write.
Value install_location_frame(const Value& location_name, const Value& frame, bool reset_opacity);
Value install_location_style_override(const Value& override_frame);
// Schedule an install after the next frame (see (2)); true when one was scheduled, else nil.
// Locations without a built-in style are never scheduled from frames.
Value schedule_location_frame(const Value& location_name, const Value& frame, const Value& frames_source);
Value schedule_location_style_override(const Value& override_text);

// Works out the frame of the location and schedules its install. The shorter forms take the
// current session's host as the user and no frames text or override text; a nil frames text is
// read from the user's record, a nil override text is the active one.
void apply_location_frame(const Value& location);
void apply_location_frame(const Value& location, const Value& frames_text);
void apply_location_frame(const Value& location, const Value& user_id, const Value& frames_text);
void apply_location_frame(const Value& location, const Value& user_id, const Value& frames_text,
                          const Value& override_text);
// The session screen's call at every build, with the host's frames and override texts: makes the
// override text the active one and applies. When the host has neither override nor frames, a
// frame remembered on this device is installed as soon as it is read (while the location's
// palette scope still stands), and the device's frames are offered for upload.
async::Task<void> apply_user_location_frame(Value user_id, Value location, Value frames_text, Value override_text);
// Once per user and process, while a session is current and no frames text was given: publishes
// the device's frames when there are some and the user's record still has none.
async::Task<void> upload_local_frames_if_needed(Value user_id, Value frames_text);

}  // namespace zorva::app::state::transactions
