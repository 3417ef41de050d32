/*
 * Treats a session as paused only on a stored boolean true, so missing or malformed playback state
 * means not paused.
 */
#include "app/session/platform.h"

namespace zorva::app::session::platform {

bool is_effective_session_paused(const Value& playback_state) {
  if (!playback_state.is_map()) return false;
  const Value* paused = playback_state.find("session-playback/is-paused"_kw);
  return paused && paused->is_bool() && paused->as_bool();
}

}  // namespace zorva::app::session::platform
