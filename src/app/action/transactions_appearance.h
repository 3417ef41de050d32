// The device-wide appearance settings put into effect: the visual style (which also follows the
// signed-in user through their record and the backend), cinematic mode and the frame values of
// the UI entity. Loop thread only.
//
// (1) Appearance changes that follow the user are written in this order: the UI entity and the
//     painter's cells, the device preferences, the user's record, then the backend intent, whose
//     result is not examined.
// (2) Work a screen asks for while it builds is deferred to after the next drawn frame, and of
//     several such writes before that frame only the latest is made.
// (3) The process cells (users whose style was uploaded or offered, the style last scheduled)
//     live as long as the process; sign-out does not clear them.
// (4) Nothing here clamps a frame metric.
#pragma once

#include <functional>

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::state::transactions {

// Start-up, after the device speech settings: the stored style (missing → :fancy) into the
// painter and :ui/visual-style; the preference is not rewritten. Completes with the style.
async::Task<Value> restore_visual_style();
// Start-up, after the style: the stored frame values in one transaction (the painter's fill
// cell is left to the screens). Completes with the map written.
async::Task<Value> restore_frame_metrics();

// The `set_` operations write the UI entity only (set_frame_fill also the painter's fill cell);
// the controls call them while a value is dragged. Each returns the transaction report unless
// said otherwise.
Value set_visual_style(const Value& style);                      // normalized
Value set_cinematic_mode(const Value& on);                       // unchanged; never saved
Value set_frame_metric(const Value& attr, const Value& number);  // as a double; TypeError for a non-number
// The fill, then :ui/frame-slate?, in two transactions, then the painter's fill cell; returns
// the normalized fill.
Value set_frame_fill(const Value& fill);
Value set_frame_slate(const Value& slate);    // true exactly when the value is true
Value set_frame_outer_line(const Value& on);  // unchanged
// A keyword or its text; only the border palette's colours are written. Returns the keyword
// written, or nil (and writes nothing) for any other colour.
Value set_frame_border_color(const Value& color);

// The painter, :ui/visual-style and the device preference; for a signed-in user also the user's
// record and the backend (awaited, its result and failures ignored). Completes with the
// normalized style.
async::Task<Value> persist_visual_style(Value style);

// The session screen's call at every build, with the signed-in user and that user's stored
// style. Without a stored style the local one is offered for upload (not awaited). A style that
// differs from the UI value goes to the painter at once and, after the next frame, to
// :ui/visual-style and the device preference, unless a later call changed it meanwhile.
void apply_user_visual_style(const Value& user_id, const Value& stored_style);

// Once per user and process, while a session is current: the device's stored style, when there
// is one, into the user's record and to the backend (result and failures ignored). The user is
// marked before the first wait, whether or not a style is stored.
async::Task<void> upload_local_visual_style(Value user_id);

// Runs `fn` once, after the frame being drawn or else the next one; never asks for a frame.
void after_frame(std::function<void()> fn);

// True when the store holds a user entity with that :user/id (false for nil, "" or no store).
bool is_user_entity(const Value& user_id);
// Sets (nil: retracts) one attribute of the user entity; the report, or nil (nothing written)
// when there is no such entity.
Value store_user_attr(const Value& user_id, const Value& attr, const Value& value);

}  // namespace zorva::app::state::transactions
