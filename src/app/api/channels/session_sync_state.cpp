#include <memory>
#include <utility>

#include "app/api/auth/generation.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"

namespace zorva::api::channels::session_sync {

namespace {

std::unique_ptr<Cells>& cells_slot() {
  // Never destroyed at exit: its timers and completions belong to loops that are gone by then.
  static auto* slot = new std::unique_ptr<Cells>(std::make_unique<Cells>());
  return *slot;
}

}  // namespace

Cells& cells() { return *cells_slot(); }

Value StreamRecord::send(const std::string& text) const {
  if (!connection) return Value();
  return connection->send(Value(text));
}

void StreamRecord::close() const {
  if (connection) connection->close();
}

bool is_current_connection_attempt(std::int64_t token, std::int64_t reconnect_generation,
                                   std::int64_t auth_generation) {
  const Cells& c = cells();
  return token == c.connection_token && reconnect_generation == c.reconnect_generation &&
         app::auth::generation::is_current(Value(auth_generation));
}

bool is_session_stream_authenticated() {
  const Cells& c = cells();
  return c.session_stream && c.session_stream->authenticated;
}

void reset_for_testing() {
  auto fresh = std::make_unique<Cells>();
  // The counters keep growing, so nothing of an earlier run can pass for a current attempt.
  fresh->connection_token = cells().connection_token + 1;
  fresh->reconnect_generation = cells().reconnect_generation + 1;
  std::unique_ptr<Cells> old = std::exchange(cells_slot(), std::move(fresh));
  old.reset();
  session_list_changed_handler_slot().reset();
  session_inactivity_closed_handler_slot().reset();
  authentication_refused_handler_slot().reset();
  authenticated_handler_slot().reset();
  stream_lost_handler_slot().reset();
  session_sync_observer_slot().reset();
  heartbeat_fields_provider_slot().reset();
}

}  // namespace zorva::api::channels::session_sync
