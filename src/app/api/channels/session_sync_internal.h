// The session stream's module state, shared by its source files and read by tests. Loop thread
// only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/api/channels/session_sync.h"
#include "app/api/transport/websocket.h"
#include "core/async_future.h"
#include "core/value.h"

namespace zorva::api::channels::session_sync {

// The record of an open (or opening) socket: the transport's connection and what the attempt
// captured. Replaced as a whole, except that the acknowledgement sets `authenticated`.
struct StreamRecord {
  std::shared_ptr<transport::websocket::Connection> connection;
  std::string url;  // as handed to the transport, without the credentials
  std::int64_t connection_token = 0;
  std::int64_t auth_generation = 0;
  bool authenticated = false;

  // The transport's send: true when the socket took the frame, false when writing failed, nil when
  // the socket is already closed.
  Value send(const std::string& text) const;
  // Closes the socket; only the first call has an effect.
  void close() const;
};

// A received message waiting for its turn; `run` handles it when its attempt is still current.
struct InboxEntry {
  Value message;
  std::int64_t connection_token = 0;
  std::int64_t reconnect_generation = 0;
  std::int64_t auth_generation = 0;
  std::function<async::Future<void>()> run;
};

// A later session sync of the same session, no older, waits in the inbox behind `message` (a
// session sync): it carries the whole session, so `message` need not be applied.
bool is_superseded_in_inbox(const Value& message);

struct Cells {
  std::shared_ptr<StreamRecord> session_stream;
  bool connect_wanted = false;
  std::int64_t connection_token = 0;
  std::int64_t reconnect_generation = 0;
  std::int64_t reconnect_attempt = 0;
  bool reconnect_scheduled = false;
  // The pending reconnect; replacing it cancels the one before, so at most one is ever armed.
  async::Timer reconnect_timer;
  async::Completer<bool> authenticated;

  std::deque<InboxEntry> inbox;
  bool draining_inbox = false;

  async::Timer heartbeat_timer;
  // When something last arrived on the held record's socket (or it was made), and the check that
  // watches that silence.
  async::TimePoint last_heard{};
  async::Timer silence_timer;

  // The auth-session credential in force when the stream was last acknowledged; a refusal of it
  // means the backend lost the auth session (see renew_refused_auth_session).
  Value accepted_credential;

  // Resolved by the first placement; renewed only by a disconnect.
  async::Completer<bool> placed;
  // Asset ids a hydration is fetching right now.
  std::set<std::string, std::less<>> priority_asset_ids;
  // Asset ids of the newest hydrated snapshot whose fetch failed: how often in a row, and when
  // they may be asked for again.
  struct FailedAsset {
    int failures = 0;
    async::TimePoint retry_at{};
  };
  std::map<std::string, FailedAsset, std::less<>> failed_assets;
  // The newest snapshot a hydration ran for, and the timer that fetches its failed assets again.
  Value named_snapshot;
  async::Timer asset_retry_timer;
};

Cells& cells();

// The heartbeat on a given record; see send_heartbeat().
Value send_heartbeat(const std::shared_ptr<StreamRecord>& record);
// Cancels the timer, then sends one last heartbeat on `record` (nil when it sends nothing).
Value stop_heartbeat(const std::shared_ptr<StreamRecord>& record);

// The backend refused the stream's credentials. When it had accepted this credential before, it
// no longer knows the auth session (it started afresh): a new one is opened and the stream
// connected again with it, once per accepted credential. A credential never accepted is left
// alone: a new one would be refused the same way. When no new one is opened the refusal stands and
// goes to the authentication-refused handler.
async::Task<void> renew_refused_auth_session();

// The default provider's fields.
Value default_heartbeat_fields();

// Back to the start of the process: no record, no pending reconnect, empty inbox, fresh
// completions, and every slot of this stream at its default.
void reset_for_testing();

}  // namespace zorva::api::channels::session_sync
