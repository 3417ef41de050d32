/*
 * Reads the paused state from a map that the caller passes in, and keeps the web playback switch
 * as one process-wide flag that starts false and is only cleared here.
 */
#include "app/data/session_platform.h"

namespace zorva::app::session::platform {
namespace {

bool& web_playback_enabled() {
  static bool enabled = false;
  return enabled;
}

}  // namespace

bool is_effective_session_paused(const Value& playback_state) {
  if (!playback_state.is_map()) return false;
  const Value* paused = playback_state.find("session-playback/is-paused"_kw);
  return paused && paused->is_bool() && paused->as_bool();
}

bool is_web_playback_enabled() { return web_playback_enabled(); }

void reset_web_playback() { web_playback_enabled() = false; }

}  // namespace zorva::app::session::platform
