// Helpers shared by the write-side operations of the UI entity, sessions and scenes.
#pragma once

#include <string>
#include <string_view>

#include "app/data/action_result.h"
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

}  // namespace zorva::app::state::transactions::internal

namespace zorva::app::state::transactions::internal {
// A vector of the elements of a sequential value or set (a vector as it is; nil gives []).
Value as_vector(const Value& v);
}  // namespace zorva::app::state::transactions::internal

#include <exception>
#include <functional>

#include "core/async_future.h"

namespace zorva::app::state::transactions::internal {
// Starts and awaits the operation and hands back its error instead of raising it (nullptr on
// success), so that the clean-up steps after a request all run whatever fails among them.
async::Task<std::exception_ptr> caught(std::function<async::Future<void>()> start);
}  // namespace zorva::app::state::transactions::internal
