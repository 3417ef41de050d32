// The write side of the UI entity: generic writes of its :ui/* attributes, the named setters
// that the listening actions, screens and session actions call, and the composite write that
// marks a user signed in.
//
// Every operation is one transaction through the transaction entry and returns its report. The
// entry's value rule applies: nil (or an empty vector, list or map) retracts the attribute, since
// the UI entity always exists; false, 0 and "" are stored. Without a connection the entry raises
// "Connection is not initialized." and nothing here catches it. Loop thread only.
#pragma once

#include "core/value.h"

namespace zorva::app::state::transactions {

// {:db/id <ui-ref> attr value} in one transaction.
Value set_ui_value(const Value& attr, const Value& value);
// All of the map's attributes in one transaction, after normalize_ui_values.
Value set_ui_many(const Value& values);
// The map with the pseudo key :ui/api-state ({:loading-action :error :diagnostic}, each optional)
// expanded into :ui/loading-action, :ui/api-error-message and :ui/api-diagnostic, which replace
// any value given for them; a key missing from the state gives nil and so retracts. A nil or false
// :ui/api-state leaves the map as it is. Pure.
Value normalize_ui_values(const Value& values);
// The text to show for an error value: a text as it is, a map's :message (nil without one), nil
// for nil, the printed form of anything else. Pure.
Value api_error_message(const Value& error);

Value set_listening(const Value& on);
Value set_listening_transitioning(const Value& on);
Value set_listening_error(const Value& message);
Value clear_listening_error();
// The input runtime's snapshot, stored as the value itself.
Value set_listening_readiness(const Value& snapshot);
// :scene-builder, :transcript-history, :admin-metrics, or nil for the session screen.
Value set_fullscreen_view(const Value& view);
Value close_fullscreen_view();
// 0 Mood, 1 Location, 2 Scene, 3 Session, 4 Settings.
Value set_context_tab(const Value& tab);
// :chooser, :join-input or :active.
Value set_session_stage(const Value& stage);
Value set_ui_stream_friendly_mode(const Value& on);
Value clear_current_user_email();
Value clear_current_user_id();
// Opens an account's time on the device in one transaction: signed in, wanting to listen, the
// identity stored, and the loading stage and API state (loading action, error, diagnostic) gone.
Value publish_signed_in(const Value& user_id, const Value& email);

}  // namespace zorva::app::state::transactions
