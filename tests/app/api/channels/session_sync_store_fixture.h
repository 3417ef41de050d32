// The session stream into the store against the development backend's hosted sessions over
// loopback in fake time: a fresh store and stream state for each test, and reads of what the store
// holds of a session.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries_live_transcripts.h"
#include "app/sync/sync_queue_internal.h"
#include "core/edn.h"
#include "support/dev_backend_fixture.h"

namespace zorva::api::channels::session_sync {

// Gives each test a newly initialised store and cleared stream and reconcile state, then lets it
// read the store by pulling attributes. A test signs in, connects through connect_authenticated(),
// changes a hosted session through sessions() and polls the stored_ helpers until the change
// shows. The stream, the reconcile queue and the live transcripts keep state outside the fixture,
// which is why SetUp and TearDown clear it explicitly.
class SessionSyncStoreTest : public zorva::testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    reset_for_testing();
    app::sync::reconcile::reset_for_testing();
    app::state::connection::init(app::state::db::default_conn_config());
    app::state::queries::publish_live_user_transcripts(Value());
    app::state::queries::publish_remote_live_transcripts(Value());
  }
  void TearDown() override {
    disconnect_session_stream();
    reset_for_testing();
    app::sync::reconcile::reset_for_testing();
    DevBackendTest::TearDown();
  }

  devbackend::SessionServer& sessions() { return backend().sessions(); }

  static Value ui(const char* attr) {
    const Value a = Value::keyword(attr);
    return app::state::db_api::pull(app::state::connection::db(), Value::vector({a}), app::state::db::ui_ref()).get(a);
  }
  // An Error from the pull reads as nil, so a test can poll for a session the store does not hold
  // yet. An Error from reading the pattern would look the same, so a mistyped pattern may show up
  // as a poll that does not end.
  static Value stored(const std::string& session_id, const char* pattern) {
    try {
      return app::state::db_api::pull(app::state::connection::db(), edn::read(pattern),
                                      Value::vector({"session/id"_kw, session_id}));
    } catch (const Error&) {
      return Value();
    }
  }
  static Value stored_version(const std::string& session_id) {
    return stored(session_id, "[:session/version]").get("session/version"_kw);
  }
  static Value stored_song(const std::string& session_id) {
    return stored(session_id, "[{:session-playback/current-song-asset [:asset/id]}]")
        .get("session-playback/current-song-asset"_kw)
        .get("asset/id"_kw);
  }
  static std::size_t stored_transcripts(const std::string& session_id) {
    return stored(session_id, "[{:session/transcripts [:session-transcript/id]}]")
        .get("session/transcripts"_kw)
        .count();
  }
  std::vector<devbackend::RecordedRequest> asset_requests() { return backend().requests_to("/v1/assets/by-ids"); }

  void connect_authenticated() {
    ASSERT_EQ(await<Value>(connect_session_stream()), Value::map({{"success"_kw, true}}));
    pump_until([] { return is_session_stream_authenticated(); });
  }
  // An empty inbox is not enough, since the last message may have been taken out and still be in
  // work; the draining flag covers that. The first settle lets arrivals reach the inbox, the last
  // one lets follow-up work run.
  void settle_inbox() {
    settle();
    pump_until([] { return cells().inbox.empty() && !cells().draining_inbox; });
    settle();
  }
};

}  // namespace zorva::api::channels::session_sync
