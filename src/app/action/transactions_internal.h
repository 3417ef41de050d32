// Helpers shared by the write-side operations of the UI entity, sessions and scenes.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "app/data/action_result.h"
#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::state::transactions::internal {

// {:success false :error {:code :no-active-session :message message}}.
Value no_active_session(std::string_view message);
// The text form of a value (nil as "") without Unicode white space at either end.
std::string trimmed_text(const Value& v);
// Unicode lower and upper case.
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// A text or keyword that is neither nil nor empty.
bool is_present_id(const Value& id);
// The message of the exception being handled, for results that stand in for raised errors.
std::string current_error_text();
// A vector of the elements of a sequential value or set (a vector as it is; nil gives []).
Value as_vector(const Value& v);

// The keyword of the name.
inline Value kw(std::string_view name) { return Value::keyword(name); }
// The lookup ref [:scene/id id].
Value scene_ref(const Value& scene_id);
// The lookup ref [:session/id id].
Value session_ref(const Value& session_id);
// The value, or "" for nil.
Value text_or_empty(const Value& v);
// Prefix of the trigger ids of a scene's working copy in the scene builder.
inline constexpr std::string_view kWorkingCopyPrefix = "scene-builder-draft/";

// Starts and awaits the operation and hands back its error instead of raising it (nullptr on
// success), so that the clean-up steps after a request all run whatever fails among them.
async::Task<std::exception_ptr> caught(std::function<async::Future<void>()> start);

struct TrackChangeOptions {
  bool bracket = true;               // false: submit without opening a track change
  bool location_transition = false;  // handed to prepare_track_change
  bool settle = true;                // settle the transient action once the change is closed
};
// Submits inside a track change: opens it, awaits `submit` (which builds its payload only once
// the change is open), closes the change whatever happened, settles the transient action, then
// raises the first error of the submission or of the closing.
async::Task<Value> submit_in_track_change(std::function<async::Task<Value>()> submit, TrackChangeOptions options);

}  // namespace zorva::app::state::transactions::internal
